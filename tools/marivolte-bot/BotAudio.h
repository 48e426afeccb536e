// BotAudio: the bot's audio options. --send-audio WAV speaks the file (looping) with "Send
// Audio" on; --record-audio WAV plays what arrives into the file; both run the client's
// audio engine on the virtual sound device. Speakers are reported as lines
// "speaking number=N" and "silent number=N". Made on the main thread before the controller.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"

namespace bot {

struct AudioOptions {
    std::string sendWav;
    std::string recordWav;
    bool any() const { return !sendWav.empty() || !recordWav.empty(); }
};

// 1 when `arg` was an audio option and took `value`, 0 when it is not one, -1 when its
// value is missing (a message has been printed).
int parseAudioOption(std::string_view arg, const char* value, AudioOptions& options);

class BotAudio {
public:
    // None, after a message on standard error, when a file cannot be used.
    static std::unique_ptr<BotAudio> make(const AudioOptions& options);
    ~BotAudio();
    session::AudioConfManager* manager();
    // The controller, once it exists; packets are refused before.
    void setSender(session::DataSender* sender);
    bool sends() const;

private:
    BotAudio();
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace bot
