/*
 * Tests ParticipantStore: members keyed by id with a number used for name lookup. The cases cover
 * add, remove, and wholesale replacement, and what add returns for an id already held.
 */
#include <gtest/gtest.h>

#include "client/session/ParticipantStore.h"

using namespace session;
using wire::ParticipantInfo;

// replaceAll discards every earlier member, including Dan added after the removal. Within the new
// list the two 3:c records collapse into one.
TEST(ParticipantStore, AFullListAfterJoinsAndLeavesHoldsExactlyTheListed) {
    ParticipantStore s;
    s.add({u"1:a", u"Ann", u"1"});
    s.add({u"2:b", u"Bob", u"2"});
    s.remove(u"1:a");
    s.add({u"4:d", u"Dan", u"4"});
    const ParticipantInfo list[] = {{u"3:c", u"Cy", u"3"}, {u"2:b", u"Bob", u"2"}, {u"3:c", u"Cyd", u"5"}};
    s.replaceAll(list);
    const auto members = s.members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].id, u"2:b");
    EXPECT_EQ(members[1].name, u"Cyd");  // a later record with the same id wins
    // Number 4 belonged to Dan, who is absent from the replacing list, so no name is found for it.
    EXPECT_FALSE(s.nameOf(4));
}

TEST(ParticipantStore, RemovingAnUnknownIdChangesNothing) {
    ParticipantStore s;
    s.add({u"1:a", u"Ann", u"1"});
    // remove answers false for an id it does not hold and leaves the size unchanged.
    EXPECT_FALSE(s.remove(u"9:z"));
    EXPECT_EQ(s.size(), 1u);
}

TEST(ParticipantStore, NameLookupByNumber) {
    ParticipantStore s;
    s.add({u"1:a", u"Ann", u"1"});
    s.add({u"2:b", u"Ann", u"2"});  // same name twice: two members
    s.add({u"3:c", u"Max", u"40000"});
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.nameOf(2), u"Ann");
    EXPECT_EQ(s.nameOf(40000), u"Max");  // numbers above 32767 are not negative
    EXPECT_FALSE(s.nameOf(7));
}

// add answers empty for a new id and the replaced record for a known one. The replacement also
// drops the old number, so 1 no longer resolves.
TEST(ParticipantStore, ARepeatedIdReturnsTheRecordItReplaces) {
    ParticipantStore s;
    EXPECT_FALSE(s.add({u"1:a", u"Ann", u"1"}));
    const auto previous = s.add({u"1:a", u"Anna", u"3"});
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->name, u"Ann");
    EXPECT_EQ(s.nameOf(3), u"Anna");
    EXPECT_FALSE(s.nameOf(1));
}
