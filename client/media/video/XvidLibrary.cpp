/*
 * Runs Xvid's global initialisation at most once per process through std::call_once, keeping its
 * success so every later caller gets the first result.
 */
#include "client/media/video/XvidLibrary.h"

#include <xvid.h>

#include <mutex>

namespace media {

int xvidApiVersion() { return XVID_MAKE_VERSION(1, 0, 1); }

bool initXvid() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        xvid_gbl_init_t init{};
        init.version = xvidApiVersion();
        init.cpu_flags = 0;  // the library detects the processor
        init.debug = 0;
        ok = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
    });
    return ok;
}

}  // namespace media
