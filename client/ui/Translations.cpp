/*
 * Picks a string table from the user's ordered list of languages and loads it. chooseTranslation
 * makes the decision; installTranslations loads the program's table from the resources and Qt's
 * own table from Qt's translations folder into the application. English needs no table, so an
 * empty choice installs nothing.
 */
#include "client/ui/Translations.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

// Reads each language in order, treating _ as -, and stops at the first English or Chinese one;
// other languages are skipped. For Chinese, the first Traditional or Simplified script or region
// tag after the language decides, and with none of these tags the result is Simplified. Example:
// "zh-Hant-CN" gives zh_TW at Hant, before CN is read; "zh-SG" gives zh_CN.
QString chooseTranslation(const QStringList& uiLanguages) {
    for (QString lang : uiLanguages) {
        lang.replace(u'_', u'-');
        const QStringList parts = lang.split(u'-', Qt::SkipEmptyParts);
        if (parts.isEmpty()) continue;
        const QString language = parts.front().toLower();
        if (language == QLatin1String("en")) return {};
        if (language != QLatin1String("zh")) continue;
        // Traditional script, or the regions that write it.
        for (const QString& p : parts.mid(1)) {
            const QString t = p.toLower();
            if (t == QLatin1String("hant") || t == QLatin1String("tw") || t == QLatin1String("hk") ||
                t == QLatin1String("mo"))
                return QStringLiteral("zh_TW");
            if (t == QLatin1String("hans")) return QStringLiteral("zh_CN");
        }
        return QStringLiteral("zh_CN");
    }
    return {};
}

// Each table is installed only if it loads, and both translators are children of app, so they live
// as long as it does. The choice is returned even if neither table loaded.
QString installTranslations(QCoreApplication& app, const QLocale& locale) {
    const QString choice = chooseTranslation(locale.uiLanguages());
    if (choice.isEmpty()) return choice;
    auto* own = new QTranslator(&app);
    if (own->load(QStringLiteral(":/i18n/marivolte_") + choice)) app.installTranslator(own);
    auto* qt = new QTranslator(&app);
    if (qt->load(QStringLiteral("qtbase_") + choice, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
    return choice;
}

}  // namespace ui
