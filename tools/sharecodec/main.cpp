// sharecodec: writes what a presenter would send for a screen image (init message and one
// full FramebufferUpdate), decodes such streams with the viewer's decoding core, and
// measures encoders and decoder on real screens.
#include <webp/encode.h>
#include <zlib.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "client/sharing/ClientConnection.h"
#include "client/sharing/EncoderManager.h"
#include "client/sharing/InitMessage.h"
#include "client/sharing/RgbImage.h"
#include "client/sharing/rdr/MemInStream.h"
#include "tools/sharecodec/OriginalZrle.h"
#include "tools/sharecodec/Ppm.h"
#include "version/Version.h"

namespace {

// Printed on standard output for help, and after every command-line error on standard error.
const char* usage =
    "usage:\n"
    "  sharecodec encode --encoding raw|rre|corre|hextile|zrle --colours 8|16 IN.ppm OUT.bin\n"
    "      writes the init message and one FramebufferUpdate covering the whole image\n"
    "  sharecodec decode IN.bin OUT.ppm\n"
    "      decodes a sharing stream (any number of messages) and writes the final image\n"
    "  sharecodec bench [--encoding E]... [--colours 8|16]... [--repeat N] [--threads N]\n"
    "                   [--level L] [--no-split] IN.ppm...\n"
    "      per file and encoding: ms per full-screen encode, bytes, decode ms (decodes checked\n"
    "      pixel for pixel); for comparison zstd level 3 on the raw wire pixels, WebP lossless\n"
    "      on the same pixels and zlib's default level on the raw 32-bit pixels; translation\n"
    "      throughput. --threads: encoding threads besides the caller (default: cores - 1);\n"
    "      --no-split: large rects are not cut into bands; --level: zlib level (default 6)\n"
    "  sharecodec compare [--rounds N] [--colours 8|16] [--level L] [--only original|today]\n"
    "                     IN.ppm...\n"
    "      the ZRLE encoder as it was before ranked palettes against today's, both on one\n"
    "      thread, in interleaved rounds (A B, B A, ...) on the same pixels: per file median,\n"
    "      quartiles and extremes of the full-screen encode time (wall and thread CPU), the\n"
    "      per-round ratio today / original, bytes, and both decodes checked pixel for pixel\n"
    "      (default 31 rounds, 16 bits);\n"
    "      --level: today's zlib level (default 6); --only: times one of them alone, for a\n"
    "      profiler\n"
    "  sharecodec threads [--rounds N] [--colours 8|16] [--level L] IN.ppm...\n"
    "      today's ZRLE encoder on one core without the pool, on one core with a one-thread\n"
    "      pool and on two cores with it (caller pinned to CPU 0, the pool's thread to CPU 0\n"
    "      or 1), the large rect cut into bands or left whole with its deflating spread over\n"
    "      the pool (as links below 5 Mbps do) in interleaved rounds: wall ms, process CPU ms\n"
    "      and the CPU ms of the busier thread (the wall time two free cores would give) per\n"
    "      full screen, median and quartiles\n"
"  sharecodec --help\n";

// Encoding names mapped to their RFB encoding numbers, which are passed to selectEncoding.
const std::map<std::string, int> encodings = {
    {"raw", 0}, {"rre", 2}, {"corre", 4}, {"hextile", 5}, {"zrle", 16}};

using Clock = std::chrono::steady_clock;
// Milliseconds elapsed on the steady clock since t.
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A bad command line: the message and the usage on standard error, exit status 2.
int usageError(const std::string& message) {
    std::fprintf(stderr, "sharecodec: %s\n%s", message.c_str(), usage);
    return 2;
}

// A run-time failure: the message goes to standard error and the exit status is 1.
int fail(const std::string& message) {
    std::fprintf(stderr, "sharecodec: %s\n", message.c_str());
    return 1;
}

// Views the PPM pixels as 4 bytes per pixel with a row stride of width * 4, matching the rgb888
// local format that setUp sets.
rfb::ImageView viewOf(const PpmImage& img) {
    return {reinterpret_cast<const std::uint8_t*>(img.pixels.data()), img.width, img.height, img.width * 4, 4};
}

// The presenter's stream for one screen: init message and a full update.
bool encodeScreen(const PpmImage& img, int colours, EncoderManager& mgr,
                  std::vector<std::uint8_t>& out) {
    // out is replaced by the init message, so each call yields one complete stream. The update is
    // then appended, covering the whole image as a single changed rectangle. Always returns true.
    const rfb::PixelFormat wire = rfb::PixelFormat::forDepth(colours);
    out = rfb::initMessage(img.width, img.height, wire, u"QVWP");
    rfb::UpdateList list;
    list.changed.push_back({0, 0, img.width, img.height});
    mgr.buildUpdate(list, viewOf(img), out);
    return true;
}

// The local format is 32-bit rgb888 at the image size and the wire format has the requested depth.
// Returns false when the format or the encoding is refused.
bool setUp(EncoderManager& mgr, const PpmImage& img, int encoding, int colours) {
    mgr.setLocalFormat(rfb::PixelFormat::rgb888(), img.width, img.height);
    return mgr.setRequestedFormat(rfb::PixelFormat::forDepth(colours)) && mgr.selectEncoding(encoding);
}

struct Printer : ViewerEvents {
    // The decoder's messages may end in newlines; these are dropped so each warning prints as one
    // line.
    void warning(std::string_view w) override {
        std::string text(w);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::fprintf(stderr, "sharecodec: warning: %s\n", text.c_str());
    }
};

// Runs the decoding core over a whole buffer, reporting warnings and reading on as the
// viewer's loop does.
void decodeStream(const std::vector<std::uint8_t>& bytes, RgbImage& image, ViewerEvents* events) {
    // The image's size comes from the stream's init message.
    ClientConnection conn(image, events);
    rdr::MemInStream in(bytes);
    // A failed message is reported as a warning when events is given, and decoding goes on with
    // the bytes that remain until the buffer is consumed.
    while (in.remaining() > 0) {
        try {
            conn.readMessage(in);
        } catch (const Exception& e) {
            if (events) events->warning(e.what());
        } catch (const rdr::Exception& e) {
            if (events) events->warning(e.what());
        }
    }
}

// Returns the part after the last slash, or the whole path when there is none.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Expected viewer colour of a 24-bit source pixel sent in wire format pf.
std::uint32_t throughWire(std::uint32_t rgb, const rfb::PixelFormat& pf) {
    // Each 8-bit component is rounded to the wire's levels, then expanded back with truncation.
    // For example, red 200 with redMax 31 gives (6200 + 127) / 255 = 24, then 24 * 255 / 31 = 197.
    auto comp = [](std::uint32_t v, std::uint32_t max) { return ((v * max + 127) / 255) * 255 / max; };
    return comp(rgb >> 16 & 255, pf.redMax) << 16 | comp(rgb >> 8 & 255, pf.greenMax) << 8 |
           comp(rgb & 255, pf.blueMax);
}

// CPU time of the whole process, all threads included, in milliseconds.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Sorted samples: median, quartiles and extremes as "median [p25 .. p75] (min .. max)".
struct Spread {
    double median, p25, p75, min, max;
};
// Sorts its own copy. Quantiles interpolate linearly between neighbouring samples; for example,
// four samples give the median as the mean of the second and third. v must not be empty.
Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        const double pos = q * static_cast<double>(v.size() - 1);
        const auto i = static_cast<std::size_t>(pos);
        const double f = pos - static_cast<double>(i);
        // At the top quantile pos lands on the last index, which has no neighbour to interpolate
        // with.
        return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
    };
    return {at(0.5), at(0.25), at(0.75), v.front(), v.back()};
}
std::string show(const Spread& s) {
    char text[128];
    std::snprintf(text, sizeof text, "%7.2f [%6.2f .. %6.2f] (%6.2f .. %6.2f)", s.median, s.p25, s.p75, s.min, s.max);
    return text;
}

// The options compare and threads share.
struct RoundOptions {
    int rounds = 31;
    int depth = 16;
    // -1 leaves the encoder's compression as it is; only a level from 1 to 9 is passed on.
    int level = -1;
    std::string only;  // compare: time one side alone (for a profiler)
    std::vector<std::string> files;
};
// Parses from argv[2] on and returns 0 on success, otherwise usageError's exit status. --only is
// accepted only when compare is true; elsewhere it counts as an unknown option.
int parseRounds(int argc, char** argv, RoundOptions& o, bool compare) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which the range check rejects.
            o.rounds = std::atoi(argv[++i]);
            if (o.rounds < 1 || o.rounds > 100000) return usageError("--rounds needs a positive count");
        } else if (a == "--colours" && i + 1 < argc) {
            const std::string c = argv[++i];
            if (c != "8" && c != "16") return usageError("--colours must be 8 or 16");
            o.depth = std::stoi(c);
        } else if (compare && a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
            if (o.only != "original" && o.only != "today") return usageError("--only must be original or today");
        } else if (a == "--level" && i + 1 < argc) {
            o.level = std::atoi(argv[++i]);
            if (o.level < 1 || o.level > 9) return usageError("--level must be 1..9");
        } else if (a.rfind("--", 0) == 0) {
            return usageError("unknown option " + a);
        } else {
            o.files.push_back(a);
        }
    }
    if (o.files.empty()) return usageError("needs at least one IN.ppm");
    return 0;
}

bool decodesExactly(const std::vector<std::uint8_t>& stream, const PpmImage& img, int depth);

// CPU time of the calling thread only, so work done on pool threads is not counted.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Times the first-seen-palette encoder against EncoderManager's ZRLE at the same depth, both on
// the calling thread. Per file it prints one row for each encoder, with update bytes and
// exactness, and a row of today / original ratios.
int cmdCompare(int argc, char** argv) {
    RoundOptions o;
    if (int rc = parseRounds(argc, argv, o, true)) return rc;
    std::printf("%-14s %-9s %10s %6s  %-44s  %s\n", "file", "encoder", "bytes", "exact",
                "wall ms: median [p25 .. p75] (min .. max)", "cpu ms: median [p25 .. p75] (min .. max)");
    struct Sample {
        double wall, cpu;
    };
    for (const auto& path : o.files) {
        PpmImage img;
        if (auto err = readPpm(path, img); !err.empty()) return fail(err);
        const std::string name = baseName(path);
        const rfb::PixelFormat wire = rfb::PixelFormat::forDepth(o.depth);
        OriginalZrle original;
        if (!original.select(rfb::PixelFormat::rgb888(), wire)) return fail("encoder set-up failed");
        EncoderManager mgr;
        // No encoding threads, so today's encoder runs on the caller like the original, and thread
        // CPU time covers all its work.
        mgr.setEncodeThreads(0);
        // The level applies to today's encoder only.
        if (o.level > 0) mgr.setCompression(o.level, 0);
        // 16 is the ZRLE encoding number.
        if (!setUp(mgr, img, 16, o.depth)) return fail("encoder set-up failed");
        std::vector<std::uint8_t> a, b;
        auto runOriginal = [&] {
            // a is rebuilt on every run, so it holds one init message and one update when it is
            // checked after the rounds.
            a = rfb::initMessage(img.width, img.height, wire, u"QVWP");
            const double c = threadCpuMs();
            const auto t = Clock::now();
            original.encodeScreen(viewOf(img), a);
            return Sample{msSince(t), threadCpuMs() - c};
        };
        auto runToday = [&] {
            const double c = threadCpuMs();
            const auto t = Clock::now();
            encodeScreen(img, o.depth, mgr, b);
            return Sample{msSince(t), threadCpuMs() - c};
        };
        // One untimed run each, so the first timed round does not pay for first-use set-up.
        runOriginal();  // warm-up of both
        runToday();
        // With --only just one side runs; its stream is not checked, so the bytes and exact
        // columns stay empty.
        if (!o.only.empty()) {
            std::vector<double> w, c;
            for (int r = 0; r < o.rounds; ++r) {
                const Sample x = o.only == "original" ? runOriginal() : runToday();
                w.push_back(x.wall);
                c.push_back(x.cpu);
            }
            std::printf("%-14s %-9s %10s %6s  %-44s  %s\n", name.c_str(), o.only.c_str(), "", "",
                        show(spreadOf(w)).c_str(), show(spreadOf(c)).c_str());
            continue;
        }
        std::vector<double> wa, ca, wb, cb, wr, cr;
        for (int r = 0; r < o.rounds; ++r) {
            Sample x, y;
            // The order alternates each round so neither encoder always runs first.
            if (r % 2 == 0) {
                x = runOriginal();
                y = runToday();
            } else {
                y = runToday();
                x = runOriginal();
            }
            wa.push_back(x.wall);
            ca.push_back(x.cpu);
            wb.push_back(y.wall);
            cb.push_back(y.cpu);
            // Per-round ratio of today to original: below 1 means today's encoder was faster in
            // that round.
            wr.push_back(y.wall / x.wall);
            cr.push_back(y.cpu / x.cpu);
        }
        // Subtracted so the bytes column counts only the update, not the init message before it.
        const std::size_t head = rfb::initHeaderSize + 8;
        std::printf("%-14s %-9s %10zu %6s  %-44s  %s\n", name.c_str(), "original", a.size() - head,
                    decodesExactly(a, img, o.depth) ? "yes" : "NO", show(spreadOf(wa)).c_str(), show(spreadOf(ca)).c_str());
        std::printf("%-14s %-9s %10zu %6s  %-44s  %s\n", name.c_str(), "today", b.size() - head,
                    decodesExactly(b, img, o.depth) ? "yes" : "NO", show(spreadOf(wb)).c_str(), show(spreadOf(cb)).c_str());
        std::printf("%-14s %-9s %10s %6s  %-44s  %s\n", name.c_str(), "ratio", "", "", show(spreadOf(wr)).c_str(),
                    show(spreadOf(cr)).c_str());
    }
    return 0;
}

// Binds the calling thread (and the threads it starts from now on) to one CPU.
bool pinTo(int cpu) {
    // Sets the affinity of the calling thread only; returns false when the system refuses it.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Times EncoderManager's ZRLE in four modes, each with its own manager and stream. Per mode it
// prints wall time, process CPU time and the busier thread's CPU time.
int cmdThreads(int argc, char** argv) {
    RoundOptions o;
    if (int rc = parseRounds(argc, argv, o, false)) return rc;
    // Counts the online CPUs; the two-core modes need CPU 1.
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) return fail("threads needs two CPUs");
    std::printf("%-14s %-17s %10s %6s  %-44s  %-44s  %s\n", "file", "mode", "bytes", "exact",
                "wall ms: median [p25 .. p75] (min .. max)", "cpu ms: median [p25 .. p75] (min .. max)",
                "longest thread's cpu ms: median [p25 .. p75] (min .. max)");
    for (const auto& path : o.files) {
        PpmImage img;
        if (auto err = readPpm(path, img); !err.empty()) return fail(err);
        const std::string name = baseName(path);
        // The caller always runs on CPU 0. A pool's worker keeps the CPU its creator had
        // when the pool was made (on the first update): CPU 0 for the pool on one core,
        // CPU 1 for the pool on two. So each mode gets exactly the cores it names, whatever
        // else the machine runs.
        struct Mode {
            Mode(const char* n, int w, int c, bool b) : name(n), workers(w), workerCpu(c), bands(b) {}
            const char* name;
            int workers;
            int workerCpu;
            bool bands;
            EncoderManager mgr;
            std::vector<std::uint8_t> out;
            std::vector<double> wall, cpu, longest;
        };
        // Each mode gives a name, the encode threads, the CPU the caller is pinned to while the
        // pool is made, and band splitting. The first mode has no pool, so its CPU matters only
        // for its warm-up.
        Mode modes[] = {Mode("one core", 0, 0, true), Mode("one core, bands", 1, 0, true),
                        Mode("two cores, bands", 1, 1, true), Mode("two cores, spread", 1, 1, false)};
        for (Mode& m : modes) {
            m.mgr.setEncodeThreads(m.workers);
            m.mgr.setBandSplitting(m.bands);
            if (o.level > 0) m.mgr.setCompression(o.level, 0);
            if (!setUp(m.mgr, img, 16, o.depth)) return fail("encoder set-up failed");
            // Pinning before the warm-up encode places the pool's thread, which is created during
            // that encode, on workerCpu.
            if (!pinTo(m.workerCpu)) return fail("cannot set the CPU affinity");
            encodeScreen(img, o.depth, m.mgr, m.out);  // makes the pool; warm-up
        }
        // From here the caller stays on CPU 0 for all timed rounds.
        if (!pinTo(0)) return fail("cannot set the CPU affinity");
        constexpr int n = static_cast<int>(std::size(modes));
        for (int r = 0; r < o.rounds; ++r) {
            for (int k = 0; k < n; ++k) {
                // In round r, mode r mod 4 runs first, so each mode leads in turn.
                Mode& m = modes[(r + k) % n];  // each mode first in turn
                const double c = cpuMs(), own = threadCpuMs();
                const auto t = Clock::now();
                encodeScreen(img, o.depth, m.mgr, m.out);
                m.wall.push_back(msSince(t));
                const double total = cpuMs() - c, caller = threadCpuMs() - own;
                m.cpu.push_back(total);
                // total - caller is the CPU time of the other threads, here the single pool
                // thread. The larger of the two approximates the wall time that two free cores
                // would give.
                m.longest.push_back(std::max(caller, total - caller));
            }
        }
        const std::size_t head = rfb::initHeaderSize + 8;
        for (Mode& m : modes)
            std::printf("%-14s %-17s %10zu %6s  %-44s  %-44s  %s\n", name.c_str(), m.name, m.out.size() - head,
                        decodesExactly(m.out, img, o.depth) ? "yes" : "NO", show(spreadOf(m.wall)).c_str(),
                        show(spreadOf(m.cpu)).c_str(), show(spreadOf(m.longest)).c_str());
    }
    return 0;
}

// Both --encoding and --colours are required; an option left out stays empty and fails its check
// below.
int cmdEncode(int argc, char** argv) {
    std::string encodingName, colours;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--encoding" && i + 1 < argc) encodingName = argv[++i];
        else if (a == "--colours" && i + 1 < argc) colours = argv[++i];
        else if (a.rfind("--", 0) == 0) return usageError("unknown option " + a);
        else files.push_back(a);
    }
    // encodings.count rejects unknown names as well as a missing --encoding.
    if (!encodings.count(encodingName)) return usageError("--encoding must be raw, rre, corre, hextile or zrle");
    if (colours != "8" && colours != "16") return usageError("--colours must be 8 or 16");
    if (files.size() != 2) return usageError("encode needs IN.ppm and OUT.bin");
    PpmImage img;
    if (auto err = readPpm(files[0], img); !err.empty()) return fail(err);
    EncoderManager mgr;
    const int depth = std::stoi(colours);
    if (!setUp(mgr, img, encodings.at(encodingName), depth)) return fail("encoder set-up failed");
    std::vector<std::uint8_t> out;
    encodeScreen(img, depth, mgr, out);
    // An existing OUT.bin is truncated and overwritten; the stream state after writing decides the
    // error.
    std::ofstream f(files[1], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!f) return fail("cannot write " + files[1]);
    return 0;
}

int cmdDecode(int argc, char** argv) {
    // Exactly the two file arguments after "decode"; decode takes no options.
    if (argc != 4) return usageError("decode needs IN.bin and OUT.ppm");
    std::ifstream f(argv[2], std::ios::binary);
    if (!f) return fail(std::string("cannot open ") + argv[2]);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    RgbImage image;
    Printer printer;
    decodeStream(bytes, image, &printer);
    // A zero size means no init message set up the framebuffer, so there is nothing to write.
    if (image.width() == 0 || image.height() == 0)
        return fail(std::string(argv[2]) + ": no init message with a usable framebuffer in the stream");
    if (auto err = writePpm(argv[3], image.width(), image.height(), image.pixels()); !err.empty()) return fail(err);
    return 0;
}

// True only when the decoded size matches the image and every pixel equals its throughWire value;
// the loop stops at the first mismatch.
bool decodesExactly(const std::vector<std::uint8_t>& stream, const PpmImage& img, int depth) {
    RgbImage image;
    decodeStream(stream, image, nullptr);
    const rfb::PixelFormat wire = rfb::PixelFormat::forDepth(depth);
    bool exact = image.width() == img.width && image.height() == img.height;
    for (std::size_t i = 0; exact && i < img.pixels.size(); ++i)
        exact = image.pixels()[i] == throughWire(img.pixels[i], wire);
    return exact;
}

// For each file, every encoding is warmed up at each depth, timed over repeated full encodes and
// decodes, and checked pixel for pixel. zstd, WebP lossless and zlib references and the
// translation speed follow.
int cmdBench(int argc, char** argv) {
    std::vector<std::string> encList, files;
    std::vector<int> depths;
    // repeat 0 means each stage uses its own default run count; threads -1 and level -1 leave the
    // manager's defaults.
    int repeat = 0, threads = -1, level = -1;
    bool split = true;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
            // Text that is not a number reads as 0 here.
            if (threads < 0 || threads > 64) return fail("--threads must be 0..64");
        } else if (a == "--level" && i + 1 < argc) {
            level = std::atoi(argv[++i]);
            if (level < 1 || level > 9) return fail("--level must be 1..9");
        } else if (a == "--no-split") {
            split = false;
        } else if (a == "--encoding" && i + 1 < argc) {
            const std::string e = argv[++i];
            if (!encodings.count(e)) return usageError("unknown encoding " + e);
            encList.push_back(e);
        } else if (a == "--colours" && i + 1 < argc) {
            const std::string c = argv[++i];
            if (c != "8" && c != "16") return usageError("--colours must be 8 or 16");
            depths.push_back(std::stoi(c));
        } else if (a == "--repeat" && i + 1 < argc) {
            char* end = nullptr;
            const char* text = argv[++i];
            const long n = std::strtol(text, &end, 10);
            // strtol with an end check rejects empty text, trailing characters and values out of
            // range.
            if (end == text || *end != '\0' || n <= 0 || n > 1000000) return usageError("--repeat needs a positive count");
            repeat = static_cast<int>(n);
        } else if (a.rfind("--", 0) == 0) {
            return usageError("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usageError("bench needs at least one IN.ppm");
    // Defaults are ZRLE and Hextile, at 16 and then 8 bits.
    if (encList.empty()) encList = {"zrle", "hextile"};
    if (depths.empty()) depths = {16, 8};

    std::printf("%-16s %-8s %4s %10s %10s %10s %6s\n", "file", "encoding", "bpp", "encode_ms", "bytes",
                "decode_ms", "exact");
    for (const auto& path : files) {
        PpmImage img;
        if (auto err = readPpm(path, img); !err.empty()) return fail(err);
        const std::string name = baseName(path);
        for (const auto& e : encList) {
            for (int depth : depths) {
                EncoderManager mgr;
                if (threads >= 0) mgr.setEncodeThreads(threads);
                mgr.setBandSplitting(split);
                if (level > 0) mgr.setCompression(level, 0);
                if (!setUp(mgr, img, encodings.at(e), depth)) return fail("encoder set-up failed");
                std::vector<std::uint8_t> out;
                // The untimed first encode sets up the manager's state, such as any pool, before
                // timing starts.
                encodeScreen(img, depth, mgr, out);  // warm-up
                const int runs = repeat ? repeat : 5;
                auto t = Clock::now();
                for (int r = 0; r < runs; ++r) encodeScreen(img, depth, mgr, out);
                const double encMs = msSince(t) / runs;
                RgbImage image;
                // This first decode is untimed; the exactness check uses the image left by the
                // last timed decode.
                decodeStream(out, image, nullptr);
                t = Clock::now();
                for (int r = 0; r < runs; ++r) decodeStream(out, image, nullptr);
                const double decMs = msSince(t) / runs;
                const rfb::PixelFormat wire = rfb::PixelFormat::forDepth(depth);
                bool exact = image.width() == img.width && image.height() == img.height;
                for (std::size_t i = 0; exact && i < img.pixels.size(); ++i)
                    exact = image.pixels()[i] == throughWire(img.pixels[i], wire);
                // Update bytes only; the init message is left out.
                const std::size_t updateBytes = out.size() - (rfb::initHeaderSize + 8);
                std::printf("%-16s %-8s %4d %10.2f %10zu %10.2f %6s\n", name.c_str(), e.c_str(), depth, encMs,
                            updateBytes, decMs, exact ? "yes" : "NO");
            }
        }
        // Reference coders on the same pixels the wire carries: zstd level 3 over the raw wire
        // pixels, WebP lossless over their colours.
        for (int depth : depths) {
            rfb::Translator tr;
            tr.select(rfb::PixelFormat::rgb888(), rfb::PixelFormat::forDepth(depth));
            // depth / 8 bytes per wire pixel: 2 at 16 bits, 1 at 8.
            std::vector<std::uint8_t> wirePixels(img.pixels.size() * static_cast<std::size_t>(depth / 8));
            tr.translate(reinterpret_cast<const std::uint8_t*>(img.pixels.data()), wirePixels.data(), img.width * 4,
                         img.width, img.height);
            std::vector<std::uint8_t> zs(ZSTD_compressBound(wirePixels.size()));
            const int runs = repeat ? repeat : 3;
            std::size_t zsLen = 0;
            auto t = Clock::now();
            // Each run compresses the same input; the size from the last run is kept and checked
            // for an error after timing.
            for (int r = 0; r < runs; ++r) zsLen = ZSTD_compress(zs.data(), zs.size(), wirePixels.data(), wirePixels.size(), 3);
            const double zsMs = msSince(t) / runs;
            if (ZSTD_isError(zsLen)) return fail(std::string("zstd: ") + ZSTD_getErrorName(zsLen));
            std::vector<std::uint8_t> back(wirePixels.size());
            const std::size_t got = ZSTD_decompress(back.data(), back.size(), zs.data(), zsLen);
            // The round trip must give back exactly the wire pixels.
            const bool zsExact = got == back.size() && back == wirePixels;
            std::printf("%-16s %-8s %4d %10.2f %10zu %10s %6s\n", name.c_str(), "zstd-3", depth, zsMs, zsLen, "-",
                        zsExact ? "yes" : "NO");

            const rfb::PixelFormat wire = rfb::PixelFormat::forDepth(depth);
            std::vector<std::uint8_t> rgb(img.pixels.size() * 3);
            for (std::size_t i = 0; i < img.pixels.size(); ++i) {
                // WebP gets the colours the viewer would show, as packed RGB bytes.
                const std::uint32_t c = throughWire(img.pixels[i], wire);
                rgb[3 * i] = static_cast<std::uint8_t>(c >> 16);
                rgb[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
                rgb[3 * i + 2] = static_cast<std::uint8_t>(c);
            }
            std::uint8_t* webp = nullptr;
            t = Clock::now();
            // Timed once, whatever --repeat says. The library allocates the output, which is freed
            // at once since only its length is used.
            const std::size_t webpLen = WebPEncodeLosslessRGB(rgb.data(), img.width, img.height, img.width * 3, &webp);
            const double webpMs = msSince(t);
            WebPFree(webp);
            if (webpLen == 0) return fail("WebP lossless encoding failed");
            std::printf("%-16s %-8s %4d %10.2f %10zu %10s %6s\n", name.c_str(), "webp-ll", depth, webpMs, webpLen, "-",
                        "-");
        }
        // For comparison: zlib's default level over the raw 32-bit pixels.
        const uLong rawSize = static_cast<uLong>(img.pixels.size() * 4);
        std::vector<Bytef> z(compressBound(rawSize));
        const int runs = repeat ? repeat : 3;
        uLongf zlen = 0;
        auto t = Clock::now();
        for (int r = 0; r < runs; ++r) {
            // zlen is both the buffer size going in and the compressed size coming out, so it is
            // reset before each run.
            zlen = static_cast<uLongf>(z.size());
            compress2(z.data(), &zlen, reinterpret_cast<const Bytef*>(img.pixels.data()), rawSize, Z_DEFAULT_COMPRESSION);
        }
        const double zMs = msSince(t) / runs;
        std::printf("%-16s %-8s %4d %10.2f %10lu %10s %6s\n", name.c_str(), "zlib-raw", 32, zMs,
                    static_cast<unsigned long>(zlen), "-", "-");

        // Translation throughput of a full screen, 32-bit local to each wire format.
        for (int depth : depths) {
            rfb::Translator tr;
            tr.select(rfb::PixelFormat::rgb888(), rfb::PixelFormat::forDepth(depth));
            // Two bytes per pixel hold a full screen at both 16 and 8 bits.
            std::vector<std::uint8_t> dst(img.pixels.size() * 2);
            const int n = repeat ? repeat : 10;
            t = Clock::now();
            for (int r = 0; r < n; ++r)
                tr.translate(reinterpret_cast<const std::uint8_t*>(img.pixels.data()), dst.data(), img.width * 4,
                             img.width, img.height);
            const double ms = msSince(t) / n;
            // Pixels per ms divided by 1000 give Mpixel/s; for example, 2073600 pixels in 4 ms
            // give 518.4.
            std::printf("%-16s translate 32->%-2d %7.2f ms/screen %8.1f Mpixel/s\n", name.c_str(), depth, ms,
                        img.pixels.size() / ms / 1000.0);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A version request is answered before anything else.
    if (marivolte::versionRequested(argc, argv, "sharecodec")) return 0;
    if (argc < 2) return usageError("no command");
    const std::string cmd = argv[1];
    // Exceptions from the commands, such as those from std::stoi or allocation, end the run with a
    // message and status 1.
    try {
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (cmd == "encode") return cmdEncode(argc, argv);
        if (cmd == "decode") return cmdDecode(argc, argv);
        if (cmd == "bench") return cmdBench(argc, argv);
        if (cmd == "compare") return cmdCompare(argc, argv);
        if (cmd == "threads") return cmdThreads(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return usageError("unknown command " + cmd);
}
