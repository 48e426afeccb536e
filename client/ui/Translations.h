// Chooses and installs the client's string tables: English is the source; Simplified and
// Traditional Chinese tables are compiled in and chosen from the system locale, together
// with Qt's own table for its standard dialogs. User interface thread, before any window.
#pragma once

#include <QCoreApplication>
#include <QLocale>
#include <QString>

namespace ui {

// "zh_CN", "zh_TW" or empty (English) for the user's preferred languages, in order.
QString chooseTranslation(const QStringList& uiLanguages);
// Installs the chosen tables; returns the choice.
QString installTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());

}  // namespace ui
