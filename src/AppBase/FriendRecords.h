// The friend records: the messenger friend tree (FriendGroupMap of
// FriendGroup of FriendItem) and a selection of friends and groups (an array
// of FriendItem).
//
// All three are plain values: copying one copies every field, texts and
// members included, so a copy never shares members with its source.
// Between processes an item travels as nKind, u64Id and strName2, and a
// group as dwGroupID, strGroupName and its members (ShareFriendTypes.h);
// strName and strText stay behind.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "uzo/UzoString.h"

// One friend or messenger group in a list or a selection.
struct FriendItem {
  int32_t nKind = -1;     // 0: a messenger group; 1: a friend
  uint64_t u64Id = 0;     // the friend's user id, or the group number in the low 32 bits
  CUzoStringW strName;    // first text of a host's share item; the friend lists leave it empty
  CUzoStringW strName2;   // the group's or friend's name as the server or the host gives it
};

// One group of the friend tree.
struct FriendGroup {
  // The group id; the messenger groups are filed under 0xFFFFFFFF, after
  // every friend group. Starts at 0, so a group never holds an undefined id.
  uint32_t dwGroupID = 0;
  CUzoStringW strText;       // first text, copied into the host's group row
  CUzoStringW strGroupName;  // the group's name
  std::vector<FriendItem> vctItems;  // the members, in order
};

// The friend tree: group id to group, walked in ascending id order. The key
// of every entry equals its group's dwGroupID.
typedef std::map<uint32_t, FriendGroup> FriendGroupMap;
