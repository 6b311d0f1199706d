/*
 * Checks the friend records: the default values of a new FriendItem and FriendGroup, that copying
 * a group gives the copy its own member list, and that a FriendGroupMap walks its keys in
 * ascending order and replaces a group assigned to an existing key.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AppBase/FriendRecords.h"
#include "types_test_util.h"

namespace {

using types_test::DescribeGroups;
using types_test::DescribeItem;

TEST(FriendRecords, NewRecordsHoldTheirDefaults) {
  const FriendItem item;
  // The described fields run nKind, u64Id, strName, strName2, so a new item has kind -1 and id 0.
  EXPECT_EQ(DescribeItem(item), "{-1,0,'',''}");
  const FriendGroup group;
  EXPECT_EQ(group.dwGroupID, 0u);
  EXPECT_TRUE(group.strText.IsEmpty());
  EXPECT_TRUE(group.strGroupName.IsEmpty());
  EXPECT_TRUE(group.vctItems.empty());
}

TEST(FriendRecords, CopyOfAGroupOwnsItsMembers) {
  FriendGroup source;
  source.dwGroupID = 4;
  source.strText = u"t";
  source.strGroupName = u"g";
  FriendItem member;
  member.nKind = 1;
  member.u64Id = 77;
  member.strName = u"n";
  member.strName2 = u"m";
  source.vctItems.push_back(member);

  FriendGroup copy = source;
  // Renaming and adding members in the copy must leave the source with one unchanged member.
  copy.vctItems[0].strName2 = u"changed";
  copy.vctItems.push_back(FriendItem());
  EXPECT_EQ(source.vctItems.size(), 1u);
  EXPECT_EQ(DescribeItem(source.vctItems[0]), "{1,77,'n','m'}");
  EXPECT_EQ(DescribeItem(copy.vctItems[0]), "{1,77,'n','changed'}");
}

TEST(FriendRecords, TreeWalksAscendingWithMessengerGroupsLastAndReplacesById) {
  FriendGroupMap tree;
  // The keys go in out of order so that the walk order is visible: 0, 12, then 4294967295.
  for (uint32_t id : {0xFFFFFFFFu, 12u, 0u}) {
    FriendGroup g;
    g.dwGroupID = id;
    tree[id] = g;
  }
  FriendGroup replacement;
  replacement.dwGroupID = 12;
  replacement.strGroupName = u"new";
  // Assigning to key 12 again keeps three entries, with the new name under 12.
  tree[12] = replacement;
  EXPECT_EQ(DescribeGroups(tree), "{0:0,'',''[];12:12,'','new'[];4294967295:4294967295,'',''[];}");
}

}  // namespace
