// The frame type table: every named type sits in the range of its kind and no two types of one
// direction share a number, so a type added in the wrong place or twice is caught here.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "wire/FrameTypes.h"

namespace wire {
namespace {

struct Named {
    const char* name;
    uint8_t type;
};

void expectDistinctOfKind(const std::vector<Named>& table, FrameKind kind) {
    std::set<uint8_t> seen;
    for (const Named& n : table) {
        EXPECT_EQ(frameKind(n.type), kind) << n.name;
        EXPECT_TRUE(seen.insert(n.type).second) << n.name << " reuses type " << int(n.type);
    }
}

TEST(FrameTypes, EachDirectionsTypesAreDistinctAndInTheirRange) {
    expectDistinctOfKind({{"JoinRequest", uplink::JoinRequest},
                          {"LeaveNotice", uplink::LeaveNotice},
                          {"ChatMessage", uplink::ChatMessage},
                          {"PresentRequest", uplink::PresentRequest},
                          {"PresentEnd", uplink::PresentEnd}},
                         FrameKind::Text);
    expectDistinctOfKind({{"JoinAccepted", downlink::JoinAccepted},
                          {"JoinRefused", downlink::JoinRefused},
                          {"ParticipantList", downlink::ParticipantList},
                          {"ParticipantJoined", downlink::ParticipantJoined},
                          {"ParticipantLeft", downlink::ParticipantLeft},
                          {"ChatMessage", downlink::ChatMessage},
                          {"ChatHistory", downlink::ChatHistory},
                          {"PresentGranted", downlink::PresentGranted},
                          {"PresentDenied", downlink::PresentDenied},
                          {"PresenterChanged", downlink::PresenterChanged},
                          {"PresentEnd", downlink::PresentEnd},
                          {"skipped", kSkippedFrameType}},
                         FrameKind::Text);
    expectDistinctOfKind({{"RemoteInput", binary::RemoteInput},
                          {"ShareMiddle", binary::ShareMiddle},
                          {"ShareInit", binary::ShareInit},
                          {"ShareLast", binary::ShareLast},
                          {"Audio", binary::Audio},
                          {"ShareFirst", binary::ShareFirst},
                          {"Video", binary::Video}},
                         FrameKind::Binary);
}

TEST(FrameTypes, OnlyTheFourSharingTypesFeedTheViewerStream) {
    int share = 0;
    for (int t = 0; t < 256; ++t) share += binary::isShare(static_cast<uint8_t>(t)) ? 1 : 0;
    EXPECT_EQ(share, 4);
    for (uint8_t t : {binary::ShareFirst, binary::ShareMiddle, binary::ShareLast, binary::ShareInit})
        EXPECT_TRUE(binary::isShare(t)) << int(t);
    for (uint8_t t : {binary::RemoteInput, binary::Audio, binary::Video, kKeepAliveType})
        EXPECT_FALSE(binary::isShare(t)) << int(t);
}

}  // namespace
}  // namespace wire
