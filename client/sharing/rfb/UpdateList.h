// rfb::UpdateList: what one update carries: copied rects with their common offset, then
// changed rects, each list already in sending order. A plain value.
#pragma once

#include <vector>

#include "client/sharing/rfb/Rect.h"

namespace rfb {

struct UpdateList {
    std::vector<Rect> copied;
    Point copyOffset;
    std::vector<Rect> changed;
};

}  // namespace rfb
