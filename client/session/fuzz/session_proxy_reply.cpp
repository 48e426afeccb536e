// Fuzz target: what a proxy (or anything posing as one) sends back to a CONNECT, and the
// TCP table text that proxy discovery reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/session/ProxyDialogue.h"
#include "client/session/ProxyDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const session::ConnectReply reply = session::parseConnectReply(text);
    if (reply.status.size() > 3) __builtin_trap();
    if (reply.realm && reply.status != "407") __builtin_trap();
    (void)session::parseTcpTable(text);
    (void)session::base64(text);
    return 0;
}
