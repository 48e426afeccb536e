// MemberLink: what the conference logic needs of one of a participant's links, so that it
// knows links only through this (the link handlers implement it). Any thread may call it.
#pragma once

#include "relay/engine/BaseServer.h"

namespace QVN {

class MemberLink {
public:
    virtual ~MemberLink() = default;
    // The engine and the connection the link's frames travel on.
    virtual BaseServer& server() const = 0;
    virtual const ConnRef& connection() const = 0;
    // Closes the connection now.
    virtual void closeLink() = 0;
    // Closes the connection once what is queued on it has been written.
    virtual void finishLink() = 0;
};

}  // namespace QVN
