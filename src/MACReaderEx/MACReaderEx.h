// CMACReaderEx: finds the hardware (MAC) address of the machine's main
// network adapter, for the machine identifier.
//
// GetMac reads the adapters from one source, filters out virtual, dial-up,
// unaddressed and (on request) wireless ones, and leaves at most one record:
// the adapter with the smallest MAC address among those that pass. Sources:
// - the system's adapter list (getifaddrs): every interface with a link-layer
//   address except the loopback one, with its IPv4 addresses ("0.0.0.0" when
//   it has none, as the system's adapter information reports such adapters);
// - the link list printed by the system tool ("ip -o link show"), run as a
//   fixed program without a shell and bounded in time and size: every
//   Ethernet-type link, with one empty address;
// - adapter status, by another road than the adapter list: the adapters
//   bound to the network (those with an IPv4 address, from the SIOCGIFCONF
//   ioctl on a datagram socket), each asked for its hardware address
//   (SIOCGIFHWADDR); every one with an Ethernet-type address, with one
//   empty address text. It fails only when the socket or the list cannot
//   be had.
// A source succeeds once it has run to its end, also when it found nothing.
//
// One reader is used by one thread at a time; it keeps nothing between calls
// but its last result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/win32.h"

// One adapter. A fresh record is all zero.
struct MACAdapterInfo {
  uint8_t mac[8];          // bytes beyond the address's length are zero
  char name[260];          // at most 256 characters kept
  char description[132];   // at most 128 characters kept; the filters read it
  std::vector<std::string> addresses;  // IPv4 address texts, in the system's order
  uint32_t type;           // link type as the system reports it; 0 from the tool

  MACAdapterInfo() : mac{}, name{}, description{}, type(0) {}
};

class CMACReaderEx {
 public:
  // GetMac methods.
  static constexpr uint32_t kMethodAny = 0;          // the sources in turn
  static constexpr uint32_t kMethodAdapterInfo = 1;
  static constexpr uint32_t kMethodNetBios = 2;       // adapter status
  static constexpr uint32_t kMethodLinkTool = 3;
  // GetMac flags.
  static constexpr uint32_t kSkipAddressFilter = 1;
  static constexpr uint32_t kSkipWireless = 2;

  CMACReaderEx() = default;
  virtual ~CMACReaderEx() = default;
  CMACReaderEx(const CMACReaderEx&) = delete;
  CMACReaderEx& operator=(const CMACReaderEx&) = delete;

  // Fills the adapter list from the method's source; method 0 tries the
  // adapter list, then the link tool, then adapter status, each only after the one
  // before failed. TRUE with one record, or with none when the source that
  // succeeded found no adapter; FALSE with an empty list when every source
  // tried failed, or for an unknown method (reported as an assertion).
  BOOL GetMac(uint32_t method, uint32_t flags);

  const std::vector<MACAdapterInfo>& GetAdapterList() const { return m_adapters; }

  // The filter chain every source runs on what it collected: the virtual
  // filter, the address filter unless kSkipAddressFilter, then the choice
  // filter (its keyword list only with kSkipWireless).
  static void RunFilters(std::vector<MACAdapterInfo>* list, uint32_t flags);
  // Records from the output of "ip -o link show": one per line that has a
  // "link/ether" address of six valid hexadecimal pairs. Text after the last
  // line end is ignored; nothing outside the text is read.
  static std::vector<MACAdapterInfo> ParseLinkList(const std::string& text);

 private:
  BOOL ReadAdapterInfo(uint32_t flags);
  BOOL ReadLinkTool(uint32_t flags);
  BOOL ReadNetBios(uint32_t flags);
  // The first six bytes of the named adapter's hardware address into mac;
  // FALSE when the adapter is gone or its address is not Ethernet-type, and
  // (as an assertion) without a destination.
  static BOOL ReadAdapterStatus(int sock, const std::string& name, uint8_t* mac);

  std::vector<MACAdapterInfo> m_adapters;
};
