// The members list marks who is being heard; engine failures become message boxes on the
// user-interface thread (Qt's offscreen platform, the virtual sound device).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "client/media/audio/AudioConfManager.h"
#include "client/ui/AudioParts.h"

// fontconfig keeps its caches for the life of the process; Qt never hands them back.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "audio_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("MARIVOLTE_AUDIO", "virtual::");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

void settle() {
    for (int i = 0; i < 5; ++i) app().processEvents();
}

QListWidgetItem* member(QListWidget& list, const QString& name, const QString& id) {
    auto* item = new QListWidgetItem(name);
    item->setData(Qt::UserRole, id);
    list.addItem(item);
    return item;
}

TEST(AudioParts, SpeakersAreMarkedWhileTheirStreamLives) {
    app();
    QListWidget list;
    auto* ann = member(list, "Ann", "1:127.0.0.1");
    auto* bob = member(list, "Bob", "2:127.0.0.1");
    ui::AudioParts parts;
    ASSERT_NE(parts.manager(), nullptr);
    parts.attach(&list, [](uint16_t n) -> std::optional<std::u16string> {
        if (n == 1) return u"1:127.0.0.1";
        if (n == 2) return u"2:127.0.0.1";
        return std::nullopt;
    });
    const qint64 plain = ann->icon().cacheKey();

    parts.speakingChanged(2, true);  // as from the engine's thread: queued
    EXPECT_FALSE(bob->font().bold());
    settle();
    EXPECT_TRUE(bob->font().bold());
    EXPECT_NE(bob->icon().cacheKey(), plain);
    EXPECT_FALSE(ann->font().bold());

    // A list rebuilt while Bob talks marks him again.
    list.clear();
    auto* again = member(list, "Bob", "2:127.0.0.1");
    settle();
    EXPECT_TRUE(again->font().bold());

    parts.speakingChanged(2, false);
    parts.speakingChanged(9, true);  // not a member: nothing to mark
    settle();
    EXPECT_FALSE(again->font().bold());
}

TEST(AudioParts, EngineFailuresAreShownOnTheUserInterfaceThread) {
    app();
    QListWidget list;
    ui::AudioParts parts;
    parts.attach(&list, [](uint16_t) { return std::nullopt; });
    QString caption, text;
    QObject::connect(&parts, &ui::AudioParts::messageBoxShown, [&](const QString& c, const QString& t) {
        caption = c;
        text = t;
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
    });
    parts.audioMessage("Error handling DirectSound notifications.", "Error", true);
    EXPECT_TRUE(caption.isEmpty());  // not shown on the caller's thread
    settle();
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(text, "Error handling DirectSound notifications.");
}

}  // namespace
