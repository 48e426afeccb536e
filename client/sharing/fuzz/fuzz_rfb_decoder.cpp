// Fuzz target: the viewer's decoding core over arbitrary sharing streams. Whatever the bytes,
// the decoder must neither touch memory outside its buffers nor allocate without bound; it
// reports warnings and reads on, as the viewer's loop does.
#include <cstddef>
#include <cstdint>

#include "client/sharing/ClientConnection.h"
#include "client/sharing/RgbImage.h"
#include "client/sharing/rdr/MemInStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RgbImage image;
    ClientConnection::Limits limits;
    limits.maxPixels = 1 << 16;  // keeps each input fast; the checks are the same
    limits.maxCutTextChars = 4096;
    ClientConnection conn(image, nullptr, limits);
    rdr::MemInStream in({data, size});
    while (in.remaining() > 0) {
        try {
            conn.readMessage(in);
        } catch (const Exception&) {
        } catch (const rdr::Exception&) {
        }
    }
    return 0;
}
