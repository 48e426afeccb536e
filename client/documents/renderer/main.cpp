// marivolte-docrenderer: the client's document renderer. It runs LibreOfficeKit in a process
// of its own, so that a document that crashes or hangs the office takes only this process
// down, and answers one request at a time on the socket it is given (RendererProtocol.h).
// LibreOffice's callbacks arrive on its own thread and only collect invalidated areas under a
// lock; everything else runs on the main thread. The process ends with _exit: LibreOffice
// may abort while tearing itself down, and nothing of value is left to save.
#define LOK_USE_UNSTABLE_API
#include <LibreOfficeKit/LibreOfficeKit.hxx>
#include <LibreOfficeKit/LibreOfficeKitInit.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "client/documents/DocumentKinds.h"
#include "client/documents/FileUrl.h"
#include "client/documents/RendererProtocol.h"
#include "version/Version.h"

namespace {

const char* kUsage =
    "usage: marivolte-docrenderer --fd N --profile DIR\n"
    "       marivolte-docrenderer --profile DIR --convert IN OUT FORMAT [IN OUT FORMAT ...]\n"
    "\n"
    "Renders and edits documents with LibreOfficeKit for the Marivolte client, which starts it\n"
    "with a socket as descriptor N. --convert loads each IN and saves it as OUT in FORMAT\n"
    "(pptx, docx, xlsx, odg, ...); IN \"new:chart\" is the new chart workbook the client makes.\n"
    "DIR is the LibreOffice user profile folder.\n"
    "MARIVOLTE_LO_PROGRAM overrides the office folder (/usr/lib/libreoffice/program).\n";

constexpr std::size_t kMaxPendingRects = 256;

// The office's questions come as dialogs described in JSON. Nobody sits at this process to
// answer them, and a dialog left open stops the office (a load never returns, later requests
// time out). The import dialogs of plain text are confirmed with their defaults, so .csv and
// text files open; every other dialog (password, repair, macros, anything a key combination
// opens) is closed at once, which makes a load fail fast instead of hanging.
class DialogGuard {
public:
    void attach(lok::Office* office) { office_ = office; }

    // Called from LibreOffice's callbacks with a dialog payload.
    void onDialog(std::string_view json) {
        if (json.find("\"responses\"") == std::string_view::npos) return;  // not a new dialog
        const auto id = windowId(json);
        if (!id || !office_) return;
        const std::string name = stringField(json, "\"dialogid\": \"");
        const bool confirm = name == "TextImportCsvDialog" || name == "AsciiFilterDialog";
        if (!confirm) {
            std::lock_guard lock(mutex_);
            declined_ = stringField(json, "\"title\": \"");
            if (declined_.empty()) declined_ = name;
        }
        office_->sendDialogEvent(*id, confirm ? R"({"id":"__DIALOG__","cmd":"response","type":"dialog","data":"1"})"
                                              : R"({"id":"__DIALOG__","cmd":"close","type":"dialog"})");
    }

    // A password the load asks for: none is given, the load fails and says why.
    void onPasswordRequest(const char* url) {
        {
            std::lock_guard lock(mutex_);
            declined_ = "the file is protected by a password";
        }
        if (office_ && url) office_->setDocumentPassword(url, nullptr);
    }

    // What was declined since the last call (a dialog's title, or the password), or empty.
    std::string takeDeclined() {
        std::lock_guard lock(mutex_);
        std::string out;
        out.swap(declined_);
        return out;
    }

private:
    // The dialog's window number: the only "id" of the description that is a number.
    static std::optional<unsigned long long> windowId(std::string_view json) {
        constexpr std::string_view key = "\"id\": ";
        for (auto at = json.find(key); at != std::string_view::npos; at = json.find(key, at + 1)) {
            auto v = at + key.size();
            if (v >= json.size() || json[v] < '0' || json[v] > '9') continue;
            unsigned long long id = 0;
            for (int digits = 0; v < json.size() && json[v] >= '0' && json[v] <= '9' && digits < 19; ++v, ++digits)
                id = id * 10 + static_cast<unsigned>(json[v] - '0');
            return id;
        }
        return std::nullopt;
    }
    static std::string stringField(std::string_view json, std::string_view key) {
        const auto at = json.find(key);
        if (at == std::string_view::npos) return {};
        const auto from = at + key.size();
        const auto end = json.find('"', from);
        if (end == std::string_view::npos) return {};
        return std::string(json.substr(from, std::min<std::size_t>(end - from, 200)));
    }

    lok::Office* office_ = nullptr;
    std::mutex mutex_;
    std::string declined_;
};

DialogGuard gDialogs;

void onOfficeCallback(int type, const char* payload, void*) {
    if (type == LOK_CALLBACK_JSDIALOG && payload) gDialogs.onDialog(payload);
    if (type == LOK_CALLBACK_DOCUMENT_PASSWORD || type == LOK_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY)
        gDialogs.onPasswordRequest(payload);
}

struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<docproto::Rect> rects;
    bool everything = false;
    // A spreadsheet's cell cursor as column and row, once the view has reported it.
    std::optional<std::pair<long, long>> cell;
};

void onCallback(int type, const char* payload, void* data) {
    auto* p = static_cast<Pending*>(data);
    if (type == LOK_CALLBACK_JSDIALOG) {
        if (payload) gDialogs.onDialog(payload);
        return;
    }
    std::lock_guard lock(p->mutex);
    if (type == LOK_CALLBACK_CELL_CURSOR) {
        // "x, y, w, h, column, row" in twips, or "EMPTY".
        long x = 0, y = 0, w = 0, h = 0, column = 0, row = 0;
        if (payload && std::sscanf(payload, "%ld, %ld, %ld, %ld, %ld, %ld", &x, &y, &w, &h, &column, &row) == 6) {
            p->cell = std::make_pair(column, row);
            p->changed.notify_all();
        }
        return;
    }
    if (type == LOK_CALLBACK_DOCUMENT_SIZE_CHANGED) {
        p->everything = true;
        return;
    }
    if (type != LOK_CALLBACK_INVALIDATE_TILES) return;
    long x = 0, y = 0, w = 0, h = 0;
    if (!payload || std::strncmp(payload, "EMPTY", 5) == 0 ||
        std::sscanf(payload, "%ld, %ld, %ld, %ld", &x, &y, &w, &h) != 4 || p->rects.size() >= kMaxPendingRects) {
        p->everything = true;
        return;
    }
    auto clamp = [](long v) { return static_cast<std::int32_t>(v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
    p->rects.push_back({clamp(x), clamp(y), clamp(w), clamp(h)});
}

// Runs a command of the document; it may run at once or later, in order, on the office's thread.
void runCommand(lok::Document& doc, const std::string& command, const std::string& args) {
    doc.postUnoCommand(command.c_str(), args.empty() ? nullptr : args.c_str(), false);
}

// Waits at most 10 s until the sheet's cell cursor stands where wanted (any cell when none).
bool waitForCell(Pending& pending, std::optional<std::pair<long, long>> wanted) {
    std::unique_lock lock(pending.mutex);
    return pending.changed.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return pending.cell && (!wanted || *pending.cell == *wanted); });
}

std::string stringArg(const char* name, const std::string& value) {
    return std::string("{\"") + name + "\":{\"type\":\"string\",\"value\":\"" + value + "\"}}";
}

// What "New Graph Chart" makes: a small table and a column chart of it beside, the chart at
// the top left where the view opens.
bool addSampleChart(lok::Document& doc, Pending& pending) {
    // A command posted before the new view has shown its cell cursor is lost.
    if (!waitForCell(pending, std::nullopt)) return false;
    static const char* const kCells[][2] = {{"I1", "Region"}, {"J1", "Sales"}, {"I2", "North"}, {"J2", "10"},
                                            {"I3", "South"},  {"J3", "25"},    {"I4", "East"},  {"J4", "17"}};
    for (const auto& c : kCells) {
        runCommand(doc, ".uno:GoToCell", stringArg("ToPoint", c[0]));
        runCommand(doc, ".uno:EnterString", stringArg("StringName", c[1]));
    }
    runCommand(doc, ".uno:GoToCell", stringArg("ToPoint", "I1:J4"));
    runCommand(doc, ".uno:InsertObjectChart", "");
    // The cursor back on a cell, so that typing goes to the sheet, not the chart. The commands
    // run in order: once the cursor is there, the chart is in.
    runCommand(doc, ".uno:GoToCell", stringArg("ToPoint", "I6"));
    return waitForCell(pending, std::make_pair(8L, 5L));
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Loads a file, or makes a new document from a factory URL (a chart kind gets its sample
// chart), ready for rendering with the callback on pending. On failure why says what went
// wrong in words a user can act on.
std::unique_ptr<lok::Document> loadDocument(lok::Office& office, Pending& pending, int kind, bool factory,
                                            const std::string& target, std::string& why) {
    if (!factory) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(absolute(target), ec)) {
            why = "the file does not exist or is not a regular file: " + target;
            return nullptr;
        }
    }
    gDialogs.takeDeclined();
    const std::string url = factory ? target : documents::fileUrl(absolute(target));
    std::unique_ptr<lok::Document> doc(office.documentLoad(url.c_str()));
    const std::string declined = gDialogs.takeDeclined();
    if (!doc) {
        char* e = office.getError();
        const std::string detail = e && *e ? e : "no reason given";
        std::free(e);
        why = declined.empty()                                      ? "LibreOffice cannot open the file (" + detail + ")"
              : declined == "the file is protected by a password" ? "LibreOffice cannot open the file: " + declined
                                                                    : "LibreOffice cannot open the file without an answer to \"" + declined + "\"";
        return nullptr;
    }
    doc->initializeForRendering(nullptr);
    {
        std::lock_guard lock(pending.mutex);
        pending.cell.reset();  // the last document's
    }
    doc->registerCallback(onCallback, &pending);
    if (doc->getDocumentType() == LOK_DOCTYPE_PRESENTATION) doc->setPart(0);
    if (factory && kind == static_cast<int>(documents::Kind::chart) && doc->getDocumentType() == LOK_DOCTYPE_SPREADSHEET &&
        !addSampleChart(*doc, pending)) {
        why = "LibreOffice did not insert the chart";
        return nullptr;
    }
    return doc;
}

class Renderer {
public:
    Renderer(lok::Office& office, int fd) : office_(office), fd_(fd) {}

    int serve() {
        docproto::writeMessage(fd_, docproto::Type::ready, {});
        docproto::Message m;
        while (docproto::readMessage(fd_, m, -1)) {
            if (!handle(m)) break;
        }
        return 0;
    }

private:
    bool reply(docproto::Type t, std::span<const std::uint8_t> body) { return docproto::writeMessage(fd_, t, body); }
    bool error(const std::string& text) {
        docproto::Writer w;
        w.text(text);
        return reply(docproto::Type::error, w.body());
    }
    bool info() {
        docproto::DocInfo i;
        if (doc_) {
            i.docType = doc_->getDocumentType();
            i.parts = doc_->getParts();
            i.part = doc_->getPart();
            long w = 0, h = 0;
            doc_->getDocumentSize(&w, &h);
            i.widthTwips = static_cast<std::int32_t>(w);
            i.heightTwips = static_cast<std::int32_t>(h);
        }
        {
            std::lock_guard lock(pending_.mutex);
            if (pending_.everything) i.invalid.push_back({0, 0, -1, -1});
            else i.invalid = pending_.rects;
            pending_.rects.clear();
            pending_.everything = false;
        }
        return reply(docproto::Type::info, docproto::encodeInfo(i));
    }

    bool handle(const docproto::Message& m) {
        docproto::Reader r(m.body);
        switch (m.type) {
        case docproto::Type::load: {
            const int kind = r.i32().value_or(-1);
            const int factory = r.i32().value_or(0);
            const auto target = r.text();
            if (!r.ok() || !target) return error("bad load request");
            doc_.reset();
            std::string why;
            doc_ = loadDocument(office_, pending_, kind, factory != 0, *target, why);
            if (!doc_) return error(why);
            return info();
        }
        case docproto::Type::close:
            doc_.reset();
            return info();
        case docproto::Type::paint: {
            const int cw = r.i32().value_or(0), ch = r.i32().value_or(0);
            const int tx = r.i32().value_or(0), ty = r.i32().value_or(0);
            const int tw = r.i32().value_or(0), th = r.i32().value_or(0);
            if (!r.ok() || !doc_) return error("no document");
            if (cw <= 0 || ch <= 0 || cw > docproto::kMaxTileSide || ch > docproto::kMaxTileSide || tw <= 0 || th <= 0)
                return error("bad tile");
            docproto::Writer w;
            w.i32(cw).i32(ch);
            auto& body = w.body();
            const std::size_t at = body.size();
            body.resize(at + std::size_t(cw) * ch * 4);
            std::uint8_t* px = body.data() + at;
            doc_->paintTile(px, cw, ch, tx, ty, tw, th);
            const bool rgba = doc_->getTileMode() == LOK_TILEMODE_RGBA;
            // Premultiplied to straight colour, made opaque; the client blits it as it is.
            for (std::size_t i = 0; i < std::size_t(cw) * ch; ++i, px += 4) {
                const unsigned a = px[3];
                if (rgba) std::swap(px[0], px[2]);
                if (a != 0 && a != 255) {
                    for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::min(255u, px[c] * 255u / a));
                } else if (a == 0) {
                    px[0] = px[1] = px[2] = 255;
                }
                px[3] = 255;
            }
            return reply(docproto::Type::tile, body);
        }
        case docproto::Type::key: {
            const int type = r.i32().value_or(0), ch = r.i32().value_or(0), code = r.i32().value_or(0);
            if (r.ok() && doc_) doc_->postKeyEvent(type, ch, code);
            return info();
        }
        case docproto::Type::mouse: {
            const int type = r.i32().value_or(0), x = r.i32().value_or(0), y = r.i32().value_or(0);
            const int count = r.i32().value_or(1), buttons = r.i32().value_or(1), mods = r.i32().value_or(0);
            if (r.ok() && doc_) doc_->postMouseEvent(type, x, y, count, buttons, mods);
            return info();
        }
        case docproto::Type::setPart: {
            const int part = r.i32().value_or(0);
            if (r.ok() && doc_ && part >= 0 && part < doc_->getParts()) {
                doc_->setPart(part);
                std::lock_guard lock(pending_.mutex);
                pending_.everything = true;
            }
            return info();
        }
        case docproto::Type::poll: return info();
        default: return error("unknown request");
        }
    }

    lok::Office& office_;
    int fd_;
    Pending pending_;
    std::unique_ptr<lok::Document> doc_;
};

std::unique_ptr<lok::Office> startOffice(const std::string& profile) {
    const char* program = std::getenv("MARIVOLTE_LO_PROGRAM");
    const std::string profileUrl = documents::fileUrl(absolute(profile));
    return std::unique_ptr<lok::Office>(
        lok::lok_cpp_init(program && *program ? program : "/usr/lib/libreoffice/program", profileUrl.c_str()));
}

}  // namespace

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "marivolte-docrenderer")) return 0;
    int fd = -1;
    std::string profile;
    std::vector<std::string> convert;
    bool converting = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--fd" && i + 1 < argc) {
            fd = std::atoi(argv[++i]);
        } else if (a == "--profile" && i + 1 < argc) {
            profile = argv[++i];
        } else if (a == "--convert") {
            converting = true;
        } else if (converting) {
            convert.push_back(a);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (profile.empty() || (converting ? convert.empty() || convert.size() % 3 != 0 : fd < 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // No parent-death signal: it follows the thread that started the child, and the client
    // starts it from whichever thread opens a document. The end of the socket is the signal:
    // the kernel closes it when the client ends in any way.
    auto office = startOffice(profile);
    if (!office) {
        std::fputs("marivolte-docrenderer: LibreOfficeKit did not start\n", stderr);
        _exit(1);
    }
    gDialogs.attach(office.get());
    office->registerCallback(onOfficeCallback, nullptr);
    // Password requests come as a callback (answered with none) instead of an unanswerable
    // prompt.
    office->setOptionalFeatures(LOK_FEATURE_DOCUMENT_PASSWORD | LOK_FEATURE_DOCUMENT_PASSWORD_TO_MODIFY);
    int status = 0;
    if (converting) {
        for (std::size_t i = 0; i < convert.size(); i += 3) {
            Pending pending;
            std::string why;
            const bool chart = convert[i] == "new:chart";
            auto doc = loadDocument(*office, pending, static_cast<int>(chart ? documents::Kind::chart : documents::Kind::text),
                                    chart, chart ? "private:factory/scalc" : convert[i], why);
            const std::string out = documents::fileUrl(absolute(convert[i + 1]));
            if (!doc || !doc->saveAs(out.c_str(), convert[i + 2].c_str())) {
                std::fprintf(stderr, "marivolte-docrenderer: cannot convert %s%s%s\n", convert[i].c_str(),
                             why.empty() ? "" : ": ", why.c_str());
                status = 1;
            }
        }
    } else {
        status = Renderer(*office, fd).serve();
    }
    std::fflush(nullptr);
    _exit(status);
}
