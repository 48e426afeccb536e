// UserStore: turns a participant number (the 16-bit number that prefixes every binary
// frame) into a display name. The conference controller implements it over its participant
// store. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace session {

class UserStore {
public:
    virtual ~UserStore() = default;
    // 0 names the participant itself; a number nobody carries gives an empty name.
    virtual std::u16string userName(uint16_t /*participant*/) { return {}; }
};

}  // namespace session
