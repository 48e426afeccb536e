// The two control messages that grow with a conference: the ParticipantList a joiner gets
// (here 1000 members) and the ChatHistory (the 101 lines the relay keeps), built into a
// payload and read back from its text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "wire/ControlMessages.h"
#include "wire/Utf.h"

namespace {

std::vector<wire::ParticipantInfo> members(std::size_t count) {
    std::vector<wire::ParticipantInfo> list;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        list.push_back({wire::widen(std::to_string(1000000 + i * 37) + ":127.0.0.1"),
                        wire::widen("Participant " + n + " & guest"), wire::widen(n)});
    }
    return list;
}

// Senders cycle through seven names by i % 7, and every message carries quotes, < and >, so each
// line needs entity encoding.
std::vector<wire::ChatLine> chat(std::size_t count) {
    std::vector<wire::ChatLine> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back({wire::widen("Participant " + std::to_string(i % 7)),
                         wire::widen("Line " + std::to_string(i) +
                                     ": shall we look at \"slide 4\" <again> before the break?")});
    return lines;
}

// The member list is made before the timed loop, so only building is measured; bytes sums the
// payload sizes to report output throughput.
void BM_BuildParticipantList(benchmark::State& state) {
    const auto list = members(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const wire::Bytes payload = wire::buildParticipantList(list);
        bytes += payload.size();
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BuildParticipantList)->Arg(100)->Arg(1000);

// The payload is built and turned into text once, so each iteration times only the reader. A wrong
// member count marks the run as failed rather than letting a broken reader look fast.
void BM_ReadParticipantList(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::u16string text = wire::utf16leToText(wire::buildParticipantList(members(count)));
    for (auto _ : state) {
        const auto list = wire::readParticipantList(text);
        if (list.size() != count) state.SkipWithError("wrong member count");
        benchmark::DoNotOptimize(list.data());
    }
    // Input throughput counts two bytes per UTF-16 code unit, the size of the payload the text
    // came from.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_ReadParticipantList)->Arg(100)->Arg(1000);

// Same as the list build, but with a fixed history of 101 lines.
void BM_BuildChatHistory101(benchmark::State& state) {
    const auto lines = chat(101);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const wire::Bytes payload = wire::buildChatHistory(lines);
        bytes += payload.size();
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BuildChatHistory101);

void BM_ReadChatHistory101(benchmark::State& state) {
    const std::u16string text = wire::utf16leToText(wire::buildChatHistory(chat(101)));
    for (auto _ : state) {
        const auto lines = wire::readChatHistory(text);
        if (lines.size() != 101) state.SkipWithError("wrong line count");
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_ReadChatHistory101);

}  // namespace
