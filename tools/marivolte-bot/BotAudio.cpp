/*
 * Parses the two audio options and builds the client's audio conference manager on a virtual sound
 * system opened with the given WAV files. The manager's outgoing packets go through a Forwarder
 * whose target is the controller, set later with setSender. Its notices become lines on standard
 * output. All members sit in Parts behind one pointer, and make is the only way to build a
 * BotAudio.
 */
#include "tools/marivolte-bot/BotAudio.h"

#include <atomic>
#include <cstdio>

#include "client/media/audio/AudioConfManager.h"
#include "platform/sound/VirtualSound.h"

namespace bot {

// The option name picks which string receives the value. Any other name returns 0 without looking
// at the value. A null or empty value counts as missing and gives -1.
int parseAudioOption(std::string_view arg, const char* value, AudioOptions& options) {
    // For example, "--record-audio" with "out.wav" sets recordWav and returns 1, while
    // "--send-audio" with "" prints a message and returns -1.
    std::string* target = arg == "--send-audio" ? &options.sendWav : arg == "--record-audio" ? &options.recordWav : nullptr;
    if (!target) return 0;
    if (!value || !*value) {
        std::fprintf(stderr, "marivolte-bot: %.*s needs a WAV file\n", static_cast<int>(arg.size()), arg.data());
        return -1;
    }
    *target = value;
    return 1;
}

namespace {

// The text and its newline go out in one fwrite and are flushed at once, so a process reading the
// bot's output through a pipe sees each notice as soon as it happens.
void line(const std::string& text) {
    const std::string out = text + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// The target is atomic because setSender runs on the main thread while the audio engine may
// already be sending. Until a target is set, each send returns false, so packets are refused
// rather than queued.
class Forwarder : public session::DataSender {
public:
    std::atomic<session::DataSender*> target{nullptr};
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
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

class Notices : public audio::AudioNotices {
public:
    // The boolean argument is ignored. Only the caption and the text make up the line.
    void audioMessage(std::string_view text, std::string_view caption, bool) override {
        line("message text=" + std::string(caption) + ": " + std::string(text));
    }
    void speakingChanged(uint16_t participant, bool speaking) override {
        line(std::string(speaking ? "speaking" : "silent") + " number=" + std::to_string(participant));
    }
};

}  // namespace

// Members are destroyed in reverse order, so the manager goes first, while the forwarder and the
// notices it holds references to still exist.
struct BotAudio::Parts {
    Forwarder forwarder;
    Notices notices;
    bool sends = false;
    std::unique_ptr<audio::AudioConfManager> manager;
};

BotAudio::BotAudio() : parts_(std::make_unique<Parts>()) {}
BotAudio::~BotAudio() = default;

// The sound system is opened before anything else. If it fails, its error is printed and null is
// returned, with no BotAudio built.
std::unique_ptr<BotAudio> BotAudio::make(const AudioOptions& options) {
    std::string error;
    std::shared_ptr<sound::SoundSystem> system = sound::VirtualSoundSystem::open({options.sendWav, options.recordWav}, error);
    if (!system) {
        std::fprintf(stderr, "marivolte-bot: %s\n", error.c_str());
        return nullptr;
    }
    std::unique_ptr<BotAudio> made(new BotAudio);
    // The bot counts as sending only when a send file was given. A record file alone leaves this
    // false.
    made->parts_->sends = !options.sendWav.empty();
    made->parts_->manager = std::make_unique<audio::AudioConfManager>(made->parts_->forwarder, system, &made->parts_->notices);
    return made;
}

session::AudioConfManager* BotAudio::manager() { return parts_->manager.get(); }
void BotAudio::setSender(session::DataSender* sender) { parts_->forwarder.target = sender; }
bool BotAudio::sends() const { return parts_->sends; }

}  // namespace bot
