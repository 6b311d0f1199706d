// Helpers of the event and service-request type tests: a printed form of an
// object's fields, and the bytes of a stream.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "AppBase/FriendRecords.h"
#include "AppBase/GameRoomTypes.h"
#include "AppBase/ShareFriendTypes.h"
#include "Util/MemStream.h"
#include "support/hex.h"
#include "win32/win32.h"

namespace types_test {

// The stream's valid bytes as text ("00 01 ff").
inline std::string StreamHex(const CMemStream& s) {
  return vornic_test::Hex(s.GetBuffer(), s.GetLength());
}

// "u32,u32,'text'": fields in order, integers in decimal, texts as UTF-8.
struct Printer {
  std::ostringstream out;
  bool first = true;
  void Sep() {
    if (!first) out << ',';
    first = false;
  }
  void operator()(uint32_t v) {
    Sep();
    out << v;
  }
  void operator()(const CUzoStringW& t) {
    Sep();
    out << '\'' << win32::ToUtf8(t.GetString()) << '\'';
  }
};

inline std::string DescribeItem(const FriendItem& i) {
  return "{" + std::to_string(i.nKind) + "," + std::to_string(i.u64Id) + ",'" + win32::ToUtf8(i.strName) + "','" +
         win32::ToUtf8(i.strName2) + "'}";
}

inline std::string DescribeItems(const std::vector<FriendItem>& items) {
  std::string s = "[";
  for (const FriendItem& i : items) s += DescribeItem(i);
  return s + "]";
}

inline std::string DescribeGroups(const FriendGroupMap& groups) {
  std::string s = "{";
  for (const auto& g : groups) {
    s += std::to_string(g.first) + ":" + std::to_string(g.second.dwGroupID) + ",'" +
         win32::ToUtf8(g.second.strText) + "','" + win32::ToUtf8(g.second.strGroupName) + "'" +
         DescribeItems(g.second.vctItems) + ";";
  }
  return s + "}";
}

template <class T, class = void>
struct HasFields : std::false_type {};
template <class T>
struct HasFields<T, std::void_t<decltype(std::declval<T&>().Fields(std::declval<Printer&>()))>> : std::true_type {};
template <class T, class = void>
struct HasItems : std::false_type {};
template <class T>
struct HasItems<T, std::void_t<decltype(std::declval<T&>().vctItems)>> : std::true_type {};
template <class T, class = void>
struct HasGroups : std::false_type {};
template <class T>
struct HasGroups<T, std::void_t<decltype(std::declval<T&>().mapGroups)>> : std::true_type {};

// The fields of any of the 49 types, in order ("" for a type without).
template <class T>
std::string Describe(T& o) {
  if constexpr (HasFields<T>::value) {
    Printer p;
    o.Fields(p);
    return p.out.str();
  } else if constexpr (HasItems<T>::value) {
    return DescribeItems(o.vctItems);
  } else if constexpr (HasGroups<T>::value) {
    return DescribeGroups(o.mapGroups);
  } else {
    return "";
  }
}

}  // namespace types_test
