// nsIMarivolte: the plug-in's scriptable interface, as the page's script sees it through the
// browser's scripting bridge: run(server, cname, csid, uname), the four wide strings of the
// launch, always returning 0. Shared by the plug-in and its hosts.
#pragma once

#include "launchers/plugin/NpApi.h"

namespace np {

inline constexpr nsIID NS_IMARIVOLTE_IID = {0xA3B890A7, 0x4CEB, 0x490F, {0x93, 0xA8, 0x83, 0xD6, 0x75, 0x99, 0x6F, 0xA0}};

// The MIME description a browser reads from a plug-in on this platform.
inline constexpr const char* kMimeDescription = "application/x-qvvm-vazo20:vazo:Quorventis Marivolte for Mozilla";
inline constexpr const char* kPluginName = "Quorventis Marivolte for Mozilla";
inline constexpr const char* kPluginDescription = "Quorventis Marivolte for Mozilla";

class nsIMarivolte : public nsISupports {
public:
    // A null string is the empty text.
    virtual nsresult Run(const char16_t* server, const char16_t* cname, const char16_t* csid,
                         const char16_t* uname) = 0;

protected:
    ~nsIMarivolte() = default;
};

}  // namespace np
