/*
 * Builds the audio manager and marks speaking members in the members list. The manager sends
 * through a Forwarder, so it can exist before any real sender: until setSender stores one, every
 * send returns false. The engine's threads reach this object through audioMessage and
 * speakingChanged, which queue their work to the user-interface thread. There the message box is
 * shown, or speaking_ is updated and refreshMarks recomputes each item's mark. refreshMarks also
 * runs whenever rows are inserted, so a replaced members list gets its marks again.
 */
#include "client/ui/AudioParts.h"

#include <atomic>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "client/media/audio/AudioConfManager.h"
#include "client/session/Trace.h"
#include "client/ui/Icons.h"

namespace ui {

class AudioParts::Forwarder : public session::DataSender {
public:
    // Null until setSender; every send loads it atomically, so the engine's threads see a new
    // target without a lock.
    std::atomic<session::DataSender*> target{nullptr};
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
        // With no target the packet is dropped and false is returned.
        return t && t->sendAudioData(p, d);
    }
    bool sendVideoData(uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
        return t && t->sendVideoData(p, d);
    }
    bool sendTypedData(uint8_t type, uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
        return t && t->sendTypedData(type, p, d);
    }
};

// forwarder_ is declared before manager_, so it exists when the manager is handed a reference to
// it; the manager gets this object for its notices.
AudioParts::AudioParts()
    : forwarder_(std::make_unique<Forwarder>()),
      manager_(std::make_unique<audio::AudioConfManager>(*forwarder_, audio::AudioConfManager::systemFromEnvironment(),
                                                         this)) {}

AudioParts::~AudioParts() {
    // The engine's threads report here: they end first.
    manager_.reset();
}

// A send that has already loaded the old target still uses it, so the old sender must outlive such
// calls.
void AudioParts::setSender(session::DataSender* sender) { forwarder_->target = sender; }

void AudioParts::attach(QListWidget* members, IdOf idOf) {
    members_ = members;
    idOf_ = std::move(idOf);
    // Items made after a speaker started (a members list that is replaced) get the mark too.
    connect(members->model(), &QAbstractItemModel::rowsInserted, this, &AudioParts::refreshMarks);
    // Marks speakers already known before the list was attached.
    refreshMarks();
}

void AudioParts::audioMessage(std::string_view text, std::string_view caption, bool errorIcon) {
    // text and caption are views owned by the caller, so they are copied into QStrings before the
    // call is queued to run later on the user-interface thread.
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
         caption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), errorIcon] {
            session::trace("AudioParts::messageBox " + caption.toStdString() + ": " + text.toStdString());
            // Parented to the members list's window, or to none before attach.
            QMessageBox box(errorIcon ? QMessageBox::Critical : QMessageBox::Warning, caption, text, QMessageBox::Ok,
                            members_ ? members_->window() : nullptr);
            box.button(QMessageBox::Ok)->setText(tr("OK"));
            // Emitted before exec, which blocks in its own event loop until the user closes the
            // box.
            emit messageBoxShown(caption, text);
            box.exec();
        },
        Qt::QueuedConnection);
}

// Queued like audioMessage, so speaking_ is only touched on the user-interface thread.
void AudioParts::speakingChanged(uint16_t participant, bool speaking) {
    QMetaObject::invokeMethod(
        this,
        [this, participant, speaking] {
            if (speaking) speaking_.insert(participant);
            else speaking_.erase(participant);
            session::trace("AudioParts::speaking " + std::to_string(participant) + (speaking ? " on" : " off"));
            refreshMarks();
        },
        Qt::QueuedConnection);
}

// Recomputes from scratch: speaking numbers become tunnel ids (numbers with no id are skipped),
// and each item is matched by the id in its Qt::UserRole.
void AudioParts::refreshMarks() {
    if (!members_ || !idOf_) return;
    std::set<QString> ids;
    for (uint16_t n : speaking_)
        if (auto id = idOf_(n)) ids.insert(QString::fromStdU16String(*id));
    // Built once; the cacheKey comparison below needs this very icon to be reused.
    static const QIcon speakingMark = speakingIcon();
    // The members view keeps its own data in the first user roles (id, name, number); the
    // speaking flag and the icon it covers live well above them.
    constexpr int kSpeakingRole = Qt::UserRole + 16;
    constexpr int kCoveredIconRole = Qt::UserRole + 17;
    for (int i = 0; i < members_->count(); ++i) {
        QListWidgetItem* item = members_->item(i);
        const bool on = ids.count(item->data(Qt::UserRole).toString()) != 0;
        // Skipping items whose flag already matches keeps a repeated on from saving the speaker
        // mark itself as the covered icon.
        if (item->data(kSpeakingRole).toBool() == on) continue;
        item->setData(kSpeakingRole, on);
        if (on) {
            item->setData(kCoveredIconRole, item->icon());
            item->setIcon(speakingMark);
        } else if (item->icon().cacheKey() == speakingMark.cacheKey()) {
            // Give back the mark it covered (the presenter's, say), unless the view replaced it meanwhile.
            const QVariant covered = item->data(kCoveredIconRole);
            // If nothing was saved, the plain member icon is used.
            item->setIcon(covered.isValid() ? covered.value<QIcon>() : memberIcon());
        }
        QFont font = item->font();
        font.setBold(on);
        item->setFont(font);
    }
}

// Each size is drawn on the same 16-unit grid, scaled, so all three pixmaps share one drawing.
QIcon AudioParts::speakingIcon() {
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        // A loudspeaker with two sound waves, in green.
        const QColor green(0x1f, 0x8a, 0x3c);
        QPainterPath cone;
        cone.moveTo(1.5, 6);
        cone.lineTo(4.5, 6);
        cone.lineTo(8.5, 2.5);
        cone.lineTo(8.5, 13.5);
        cone.lineTo(4.5, 10);
        cone.lineTo(1.5, 10);
        cone.closeSubpath();
        p.fillPath(cone, green);
        p.setPen(QPen(green, 1.4, Qt::SolidLine, Qt::RoundCap));
        // Arc angles are in sixteenths of a degree: starting at -60° and sweeping 120°, each wave
        // opens to the right of the cone.
        p.drawArc(QRectF(7, 5, 5, 6), -60 * 16, 120 * 16);
        p.drawArc(QRectF(7, 2.5, 8, 11), -60 * 16, 120 * 16);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace ui
