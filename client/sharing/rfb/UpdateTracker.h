// rfb::UpdateTracker: the sink every change report goes through (changed regions and copies
// with their offset). Implementations say which thread may call them; none locks itself.
#pragma once

#include "client/sharing/rfb/Region.h"

namespace rfb {

class UpdateTracker {
public:
    virtual ~UpdateTracker() = default;
    virtual void addChanged(const Region& region) = 0;
    // dest: where the pixels went; offset: destination minus source.
    virtual void addCopied(const Region& dest, Point offset) = 0;
};

}  // namespace rfb
