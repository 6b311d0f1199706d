/*
 * Checks how CMACReaderEx picks one main adapter. RunFilters narrows a list of MACAdapterInfo
 * records, ParseLinkList turns a link-listing text into records, and GetMac fills the reader's
 * list from a chosen source. The filter tests build their lists by hand through Make, so each rule
 * is traced on known bytes and descriptions. The reader tests compare its choice with the system's
 * own interface list read through getifaddrs. The link-tool source need only leave at most one
 * record.
 */
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "MACReaderEx/MACReaderEx.h"
#include "support/base_log_capture.h"

namespace {

using vornic_test::BaseLogCapture;

// A test's short form of an adapter: raw address bytes, a description and its address texts.
struct Adapter {
  std::vector<uint8_t> mac;
  const char* description;
  std::vector<std::string> addresses;
};

MACAdapterInfo Make(const Adapter& a) {
  MACAdapterInfo r;
  // Copies at most as many bytes as the record's address array holds, so a longer vector is cut
  // rather than overrunning it.
  std::memcpy(r.mac, a.mac.data(), std::min(a.mac.size(), sizeof r.mac));
  std::strncpy(r.description, a.description, 128);
  r.addresses = a.addresses;
  return r;
}

// The filters leave exactly one record (for a non-empty list); the case
// names it by its description.
TEST(MacFilters, ChooseTheMainAdapter) {
  struct Case {
    const char* what;
    std::vector<Adapter> adapters;
    uint32_t flags;
    const char* chosen;
  };
  const std::vector<std::string> lan{"192.168.1.5"};
  // The cases cover each rule. Adapters are ranked by routable, then link-local, then loopback
  // address, falling back to all, unless kSkipAddressFilter is set. Virtual adapters are dropped
  // unless every one is virtual. Wireless ones, recognised by description keywords in non-ASCII
  // text too, are dropped only with kSkipWireless and only while a wired one remains. Then the
  // smallest address wins, bytes compared unsigned, and with equal addresses the later input
  // record wins, as both "b" cases show.
  const Case cases[] = {
      {"a single adapter passes even when virtual",
       {{{0x00, 0x50, 0x56, 1, 2, 3}, "VMware Virtual Ethernet", lan}}, 0, "VMware Virtual Ethernet"},
      {"all virtual: the list stays and the smallest address wins",
       {{{0x00, 0x50, 0x56, 9, 9, 9}, "vmware a", lan}, {{0x00, 0x50, 0x56, 1, 1, 1}, "VMWARE b", lan}}, 0,
       "VMWARE b"},
      {"virtual ones are dropped even with smaller addresses",
       {{{0x00, 0x01, 0, 0, 0, 1}, "vmware net", lan},
        {{0x44, 0x45, 0x53, 0x54, 0, 0}, "dest", lan},
        {{0x00, 0x53, 0x45, 0, 0, 1}, "ras prefix", lan},
        {{0, 0, 0, 0, 0, 0}, "zero", lan},
        {{0x01, 'R', 'A', 'S', 0, 0}, "ras text", lan},
        {{0x00, 0x02, 0, 0, 0, 1}, "WAN (PPP/SLIP) Interface", lan},
        {{0x70, 0x10, 0, 0, 0, 1}, "real", lan}},
       0, "real"},
      {"a link-local address loses to a routable one",
       {{{0x00, 0x01, 0, 0, 0, 1}, "link-local", {"169.254.1.2"}}, {{0x00, 0x09, 0, 0, 0, 1}, "lan", lan}}, 0,
       "lan"},
      {"link-local beats unaddressed in the second pass",
       {{{0x00, 0x09, 0, 0, 0, 1}, "link-local", {"169.254.1.2"}}, {{0x00, 0x01, 0, 0, 0, 1}, "none", {"0.0.0.0"}}},
       0, "link-local"},
      {"loopback beats unaddressed in the third pass",
       {{{0x00, 0x09, 0, 0, 0, 1}, "loop", {"127.0.0.1"}}, {{0x00, 0x01, 0, 0, 0, 1}, "none", {"0.0.0.0"}}}, 0,
       "loop"},
      {"any address of an adapter counts",
       {{{0x00, 0x01, 0, 0, 0, 1}, "none", {"0.0.0.0"}}, {{0x00, 0x09, 0, 0, 0, 1}, "two", {"0.0.0.0", "10.0.0.2"}}},
       0, "two"},
      {"the smaller address wins among those that pass",
       {{{0x00, 0x1A, 0, 0, 0, 1}, "first", lan}, {{0x00, 0x0C, 0, 0, 0, 1}, "second", lan}}, 0, "second"},
      {"bytes compare unsigned",
       {{{0x80, 0x00, 0, 0, 0, 1}, "high", lan}, {{0x7F, 0xFF, 0, 0, 0, 1}, "low", lan}}, 0, "low"},
      {"no address anywhere: all kept in reverse, the first of equal addresses wins",
       {{{0x00, 0x01, 0, 0, 0, 1}, "a", {"0.0.0.0"}}, {{0x00, 0x01, 0, 0, 0, 1}, "b", {"0.0.0.0"}}}, 0, "b"},
      {"routable addresses found from the last: the first of equal addresses wins",
       {{{0x00, 0x01, 0, 0, 0, 1}, "a", lan}, {{0x00, 0x01, 0, 0, 0, 1}, "b", lan}}, 0, "b"},
      {"without the address filter an unaddressed adapter may win",
       {{{0x00, 0x01, 0, 0, 0, 1}, "none", {"0.0.0.0"}}, {{0x00, 0x09, 0, 0, 0, 1}, "lan", lan}},
       CMACReaderEx::kSkipAddressFilter, "none"},
      {"wireless is skipped only when asked",
       {{{0x00, 0x01, 0, 0, 0, 1}, "Wi-Fi 6 adapter", lan}, {{0x00, 0x09, 0, 0, 0, 1}, "wired", lan}},
       CMACReaderEx::kSkipWireless, "wired"},
      {"wireless wins by address when not asked",
       {{{0x00, 0x01, 0, 0, 0, 1}, "Wi-Fi 6 adapter", lan}, {{0x00, 0x09, 0, 0, 0, 1}, "wired", lan}}, 0,
       "Wi-Fi 6 adapter"},
      {"all wireless: the smallest address of all",
       {{{0x00, 0x09, 0, 0, 0, 1}, "USB modem", lan}, {{0x00, 0x01, 0, 0, 0, 1}, "Bluetooth PAN", lan}},
       CMACReaderEx::kSkipWireless, "Bluetooth PAN"},
      {"keywords in the descriptions' own encoding",
       {{{0x00, 0x01, 0, 0, 0, 1}, "无线网卡", lan}, {{0x00, 0x09, 0, 0, 0, 1}, "有线", lan}},
       CMACReaderEx::kSkipWireless, "有线"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MACAdapterInfo> list;
    for (const Adapter& a : c.adapters) list.push_back(Make(a));
    // RunFilters edits the list in place; every case expects exactly one record left.
    CMACReaderEx::RunFilters(&list, c.flags);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].description, c.chosen);
  }
}

// With nothing to choose from, RunFilters leaves the list empty.
TEST(MacFilters, EmptyListStaysEmpty) {
  std::vector<MACAdapterInfo> list;
  CMACReaderEx::RunFilters(&list, 0);
  EXPECT_TRUE(list.empty());
}

// Only a "link/ether" line with six full hex pairs and a line end gives a record. Loopback, the
// five-byte and non-hex addresses, link/none and the unterminated last line are skipped. Hex is
// read in either case (2b becomes 0x2B), and the "@if7" suffix is cut from the name.
TEST(LinkList, EthernetLinesBecomeRecordsAndNothingElseDoes) {
  const std::string text =
      "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group default qlen "
      "1000\\    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
      "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UP mode DEFAULT group default "
      "qlen 1000\\    link/ether 00:1A:2b:3c:4d:5e brd ff:ff:ff:ff:ff:ff\n"
      "3: veth1@if7: <BROADCAST,MULTICAST> mtu 1500 qdisc noop state DOWN\\    link/ether fe:ff:00:00:00:01 brd "
      "ff:ff:ff:ff:ff:ff link-netnsid 0\n"
      "4: bad0: <BROADCAST> mtu 1500\\    link/ether 00:11:22:33:44 brd ff:ff:ff:ff:ff:ff\n"
      "5: bad1: <BROADCAST> mtu 1500\\    link/ether 00:11:22:33:44:zz brd ff:ff:ff:ff:ff:ff\n"
      "6: tun0: <POINTOPOINT> mtu 1500\\    link/none \n"
      "7: cut0: <BROADCAST> mtu 1500\\    link/ether 00:11:22:33:44:55";  // no line end: ignored
  std::vector<MACAdapterInfo> list = CMACReaderEx::ParseLinkList(text);
  ASSERT_EQ(list.size(), 2u);
  // The record's address array is 8 bytes; the two past the parsed six are expected zero.
  const uint8_t eth0[8] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0};
  const uint8_t veth[8] = {0xFE, 0xFF, 0x00, 0x00, 0x00, 0x01, 0, 0};
  EXPECT_EQ(std::memcmp(list[0].mac, eth0, 8), 0);
  EXPECT_STREQ(list[0].description, "eth0");
  // A parsed record fills only the address and description: the name is empty and the address list
  // holds one empty text.
  EXPECT_STREQ(list[0].name, "");
  EXPECT_EQ(list[0].addresses, std::vector<std::string>{""});
  EXPECT_EQ(std::memcmp(list[1].mac, veth, 8), 0);
  EXPECT_STREQ(list[1].description, "veth1");
}

TEST(LinkList, AddressCutShortAtTheEndOfTheTextIsNotRead) {
  // Each text ends before a full address or a name, so none yields a record.
  for (const char* text : {"2: e: x link/ether \n", "2: e: x link/ether 00:11:22\n", "2: e: x link/ether 00:1\n",
                           "2: e:\n", ": \n", "\n"}) {
    EXPECT_TRUE(CMACReaderEx::ParseLinkList(text).empty()) << text;
  }
}

TEST(MacReader, UnknownMethodIsAnAssertion) {
  CMACReaderEx reader;
  BaseLogCapture log;
  // Method 4 is not one the reader knows: GetMac fails, logs one assertion and leaves the list
  // empty.
  EXPECT_FALSE(reader.GetMac(4, 0));
  EXPECT_EQ(log.Assertions(), std::vector<std::string>{"FALSE"});
  EXPECT_TRUE(reader.GetAdapterList().empty());
}

// The Ethernet-type hardware addresses of the adapters that have an IPv4
// address, as the system's interface list reports them.
std::set<std::vector<uint8_t>> AddressedEthernetAdapters() {
  // Names with an IPv4 address are collected first, since the link-layer entries for the same
  // interfaces carry no IP address.
  ifaddrs* all = nullptr;
  EXPECT_EQ(getifaddrs(&all), 0);
  std::set<std::string> addressed;
  for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) addressed.insert(i->ifa_name);
  }
  std::set<std::vector<uint8_t>> macs;
  for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET || addressed.count(i->ifa_name) == 0) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    // Keeps only Ethernet hardware types with six-byte addresses, the form the reader reports.
    if (ll->sll_hatype == ARPHRD_ETHER && ll->sll_halen == 6) macs.insert({ll->sll_addr, ll->sll_addr + 6});
  }
  freeifaddrs(all);
  return macs;
}

TEST(MacReader, AdapterStatusChoosesAnAddressedEthernetAdapter) {
  const std::set<std::vector<uint8_t>> expected = AddressedEthernetAdapters();
  CMACReaderEx reader;
  BaseLogCapture log;
  ASSERT_TRUE(reader.GetMac(CMACReaderEx::kMethodNetBios, CMACReaderEx::kSkipAddressFilter));
  EXPECT_TRUE(log.Assertions().empty());
  const auto& list = reader.GetAdapterList();
  // With no addressed Ethernet adapter the source leaves nothing; otherwise exactly one.
  ASSERT_EQ(list.size(), expected.empty() ? 0u : 1u);
  if (list.empty()) return;
  const MACAdapterInfo& a = list[0];
  EXPECT_EQ(expected.count(std::vector<uint8_t>(a.mac, a.mac + 6)), 1u);
  // This source fills only the six address bytes; the two spare ones and every other field stay
  // empty.
  EXPECT_EQ(a.mac[6] | a.mac[7], 0);
  EXPECT_EQ(a.addresses, std::vector<std::string>{""});
  EXPECT_STREQ(a.name, "");
  EXPECT_STREQ(a.description, "");
  EXPECT_EQ(a.type, 0u);
}

TEST(MacReader, EverySourceThatRunsLeavesAtMostOneAdapter) {
  for (uint32_t method : {CMACReaderEx::kMethodAny, CMACReaderEx::kMethodAdapterInfo}) {
    CMACReaderEx reader;
    EXPECT_TRUE(reader.GetMac(method, 0)) << method;  // the system's list is always readable here
    // Any non-empty list is cut to one by the filters, so each source that runs leaves zero or one
    // adapter.
    EXPECT_LE(reader.GetAdapterList().size(), 1u);
    if (!reader.GetAdapterList().empty()) {
      const MACAdapterInfo& a = reader.GetAdapterList()[0];
      EXPECT_FALSE(a.addresses.empty()) << "an adapter always has at least one address text";
    }
  }
  CMACReaderEx reader;
  // Only the list size is checked, not the result.
  reader.GetMac(CMACReaderEx::kMethodLinkTool, 0);  // fails only where the tool is missing
  EXPECT_LE(reader.GetAdapterList().size(), 1u);
}

}  // namespace
