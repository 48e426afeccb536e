// marivolte-docrenderer: the client's document renderer. It runs LibreOfficeKit in a process
// of its own, so that a document that crashes or hangs the office takes only this process
// down, and answers one request at a time on the socket it is given (RendererProtocol.h).
// LibreOffice's callbacks arrive on its own thread and only collect invalidated areas under a
// lock; everything else runs on the main thread. The process ends with _exit: LibreOffice
// may abort while tearing itself down, and nothing of value is left to save.
#define LOK_USE_UNSTABLE_API
#include <LibreOfficeKit/LibreOfficeKit.hxx>
#include <LibreOfficeKit/LibreOfficeKitInit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "client/documents/FileUrl.h"
#include "client/documents/RendererProtocol.h"

namespace {

const char* kUsage =
    "usage: marivolte-docrenderer --fd N --profile DIR\n"
    "       marivolte-docrenderer --profile DIR --convert IN OUT FORMAT [IN OUT FORMAT ...]\n"
    "\n"
    "Renders and edits documents with LibreOfficeKit for the Marivolte client, which starts it\n"
    "with a socket as descriptor N. --convert loads each IN and saves it as OUT in FORMAT\n"
    "(pptx, docx, xlsx, odg, ...). DIR is the LibreOffice user profile folder.\n"
    "MARIVOLTE_LO_PROGRAM overrides the office folder (/usr/lib/libreoffice/program).\n";

constexpr std::size_t kMaxPendingRects = 256;

struct Pending {
    std::mutex mutex;
    std::vector<docproto::Rect> rects;
    bool everything = false;
};

void onCallback(int type, const char* payload, void* data) {
    auto* p = static_cast<Pending*>(data);
    std::lock_guard lock(p->mutex);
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

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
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
            (void)kind;
            if (!r.ok() || !target) return error("bad load request");
            doc_.reset();
            const std::string url = factory ? *target : documents::fileUrl(absolute(*target));
            doc_.reset(office_.documentLoad(url.c_str()));
            if (!doc_) {
                char* e = office_.getError();
                std::string text = e ? e : "the document could not be loaded";
                std::free(e);
                return error(text);
            }
            doc_->initializeForRendering(nullptr);
            doc_->registerCallback(onCallback, &pending_);
            if (doc_->getDocumentType() == LOK_DOCTYPE_PRESENTATION) doc_->setPart(0);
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
    int status = 0;
    if (converting) {
        for (std::size_t i = 0; i < convert.size(); i += 3) {
            const std::string in = documents::fileUrl(absolute(convert[i]));
            const std::string out = documents::fileUrl(absolute(convert[i + 1]));
            std::unique_ptr<lok::Document> doc(office->documentLoad(in.c_str()));
            if (!doc || !doc->saveAs(out.c_str(), convert[i + 2].c_str())) {
                std::fprintf(stderr, "marivolte-docrenderer: cannot convert %s\n", convert[i].c_str());
                status = 1;
            }
        }
    } else {
        status = Renderer(*office, fd).serve();
    }
    std::fflush(nullptr);
    _exit(status);
}
