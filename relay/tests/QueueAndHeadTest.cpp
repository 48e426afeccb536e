// Unit tests of the request queue's overflow rule and of the Content-Length reading that ends
// a POST-bound uplink.
#include <gtest/gtest.h>

#include "relay/links/RequestParser.h"
#include "relay/meeting/TSMsgStore.h"

namespace {

TEST(TSMsgStoreTest, OverflowDropsTheOldestRequestButNeverALeave) {
    QVN::TSMsgStore<int> store;
    // 101 ordinary requests: the first is gone, 2 to 101 come out in order.
    bool dropped = false;
    for (int i = 1; i <= 101; ++i) dropped = store.addMsg(i) || dropped;
    EXPECT_TRUE(dropped);
    for (int i = 2; i <= 101; ++i) {
        auto r = store.takeMsg();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, i);
    }
    EXPECT_FALSE(store.takeMsg());

    // A leave at the front survives an overflow; the oldest ordinary request goes instead.
    store.addMsg(-1, true);
    for (int i = 1; i <= 100; ++i) store.addMsg(i);
    EXPECT_EQ(store.takeMsg(), -1);
    EXPECT_EQ(store.takeMsg(), 2);

    // Only leaves: none is dropped, the queue grows past its capacity.
    QVN::TSMsgStore<int> leaves;
    for (int i = 0; i < 150; ++i) EXPECT_FALSE(leaves.addMsg(i, true));
    EXPECT_EQ(leaves.size(), 150u);
}

TEST(ContentLengthTest, ReadsTheHeaderWithoutRegardToCaseAndRefusesBadValues) {
    struct Case {
        const char* head;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {"POST /wpsuln/1/c HTTP/1.1\r\nHost: h\r\nContent-Length: 42", 42},
        {"POST /wpsuln/1/c HTTP/1.1\r\ncontent-length:7\r\nX: y", 7},
        {"POST /wpsuln/1/c HTTP/1.1\r\nCONTENT-LENGTH: \t0 \t", 0},
        {"POST /wpsuln/1/c HTTP/1.1\r\nHost: h", std::nullopt},
        {"POST /wpsuln/1/c HTTP/1.1\r\nContent-Length: -5", std::nullopt},
        {"POST /wpsuln/1/c HTTP/1.1\r\nContent-Length: 12abc", std::nullopt},
        {"POST /wpsuln/1/c HTTP/1.1\r\nContent-Length: 99999999999999999999999", std::nullopt},
        {"POST /Content-Length: 5 HTTP/1.1", std::nullopt},  // the request line is not a header
    };
    for (const auto& c : cases) EXPECT_EQ(QVN::contentLength(c.head), c.expected) << c.head;
}

}  // namespace
