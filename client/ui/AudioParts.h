// AudioParts: the client's audio as the controller sees it (the audio manager on the sound
// backend that MARIVOLTE_AUDIO names), and what the user sees of it: the engine's message
// boxes, and a speaker mark on each member whose voice is playing. Made before the
// controller and destroyed after it; the manager sends through the controller once
// setSender has been called. The AudioNotices calls come from the engine's threads and are
// handed to the user-interface thread; everything else runs there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QListWidget>

#include "client/media/audio/AudioNotices.h"
#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"

namespace audio {
class AudioConfManager;
}

namespace ui {

class AudioParts : public QObject, public audio::AudioNotices {
    Q_OBJECT
public:
    // The tunnel id of a participant number, as the members list keys its items.
    using IdOf = std::function<std::optional<std::u16string>(uint16_t)>;

    AudioParts();
    ~AudioParts() override;

    audio::AudioConfManager* manager() const { return manager_.get(); }
    void setSender(session::DataSender* sender);
    // The members list whose items (tunnel id in Qt::UserRole) get the speaker mark.
    void attach(QListWidget* members, IdOf idOf);

    // AudioNotices: any thread.
    void audioMessage(std::string_view text, std::string_view caption, bool errorIcon) override;
    void speakingChanged(uint16_t participant, bool speaking) override;

    bool speaking(uint16_t participant) const { return speaking_.count(participant) != 0; }
    static QIcon speakingIcon();

signals:
    void messageBoxShown(const QString& caption, const QString& text);

private:
    void refreshMarks();

    class Forwarder;
    std::unique_ptr<Forwarder> forwarder_;
    std::unique_ptr<audio::AudioConfManager> manager_;
    QPointer<QListWidget> members_;
    IdOf idOf_;
    std::set<uint16_t> speaking_;
};

}  // namespace ui
