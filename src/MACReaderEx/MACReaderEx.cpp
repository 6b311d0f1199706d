/*
 * Lists the machine's network adapters and their hardware addresses from one of three sources,
 * then narrows the list to at most one record. ReadAdapterInfo walks getifaddrs, ReadLinkTool runs
 * the ip tool and parses its one-line-per-link output, and ReadNetBios asks the kernel through
 * ioctls on a datagram socket. Each source fills m_adapters and hands it to RunFilters: virtual
 * adapters go first, then adapters by IPv4 address, then ChoiceFilter keeps the smallest address.
 * A source counts as succeeding once its system calls work, even if it finds no adapter, so
 * kMethodAny moves on only when a source cannot run.
 */
#include "MACReaderEx/MACReaderEx.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "MACReaderEx/ChildOutput.h"
#include "Util/LogHelper.h"
#include "uzo/UzoLog.h"

namespace {

// The link tool: a fixed program at fixed places, never looked up in PATH.
const char* const kLinkToolPaths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
// argv[0] is the name the tool sees. "-o" puts each link on one line, which ParseLinkList relies
// on.
const char* const kLinkToolArgs[] = {"ip", "-o", "link", "show", nullptr};
constexpr int kLinkToolTimeoutMs = 5000;
// Output past this cap is cut. The cut last line has no newline, so ParseLinkList skips it.
constexpr size_t kLinkToolMaxBytes = 1 << 20;
// Adapter numbers of the adapter-status source: at most this many adapters.
constexpr size_t kMaxAdapterNumbers = 255;

// dest needs keep + 1 bytes. Longer text is truncated, and the copy is always zero-terminated.
void CopyText(char* dest, size_t keep, const char* text, size_t length) {
  size_t n = std::min(keep, length);
  std::memcpy(dest, text, n);
  dest[n] = '\0';
}

// Lowers ASCII only, so the UTF-8 bytes of the Chinese keywords in IsWireless match unchanged.
std::string Lower(const char* text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool Contains(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// ---- filters ---------------------------------------------------------------

bool IsVirtual(const MACAdapterInfo& a) {
  // A record counts as virtual by its description, by either of two fixed leading byte patterns,
  // by an all-zero address, or by its address bytes containing RAS as text.
  std::string d = Lower(a.description);
  if (Contains(d, "vmware") || Contains(d, "ppp/slip")) return true;
  static const uint8_t kDest[] = {0x44, 0x45, 0x53, 0x54};
  static const uint8_t kPrefix[] = {0x00, 0x53, 0x45};
  if (std::memcmp(a.mac, kDest, sizeof kDest) == 0) return true;
  if (std::memcmp(a.mac, kPrefix, sizeof kPrefix) == 0) return true;
  static const uint8_t kZero[8] = {};
  if (std::memcmp(a.mac, kZero, sizeof kZero) == 0) return true;
  // The address bytes read as text of at most 8 characters.
  const char* bytes = reinterpret_cast<const char*>(a.mac);
  // strnlen is bounded by the size of mac, so an address with no zero byte is read whole and never
  // past its end.
  std::string asText(bytes, strnlen(bytes, sizeof a.mac));
  return Contains(asText, "RAS");
}

void VirtualFilter(std::vector<MACAdapterInfo>* list) {
  // A single record is never dropped. If every record looks virtual, the list stays as it was
  // rather than becoming empty.
  if (list->size() < 2) return;
  std::vector<MACAdapterInfo> kept;
  for (const MACAdapterInfo& a : *list) {
    if (!IsVirtual(a)) kept.push_back(a);
  }
  if (!kept.empty()) list->swap(kept);
}

// Keeps, from the last record to the first, those with an address that
// passes; false (list unchanged) when none does.
template <class Passes>
bool KeepReversed(std::vector<MACAdapterInfo>* list, Passes passes) {
  std::vector<MACAdapterInfo> kept;
  // Walking backwards reverses the order that reaches ChoiceFilter, where the earlier of two equal
  // addresses wins.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (std::any_of(it->addresses.begin(), it->addresses.end(), passes)) kept.push_back(*it);
  }
  if (kept.empty()) return false;
  list->swap(kept);
  return true;
}

void AddressFilter(std::vector<MACAdapterInfo>* list) {
  if (list->size() < 2) return;
  if (KeepReversed(list, [](const std::string& ip) {
        return ip != "127.0.0.1" && ip != "0.0.0.0" && ip.compare(0, 4, "169.") != 0;
      })) {
    return;
  }
  if (KeepReversed(list, [](const std::string& ip) { return ip != "127.0.0.1" && ip != "0.0.0.0"; })) return;
  if (KeepReversed(list, [](const std::string& ip) { return ip != "0.0.0.0"; })) return;
  // When every test rejects all records, all are kept, but reversed like the other outcomes.
  std::reverse(list->begin(), list->end());
}

bool IsWireless(const MACAdapterInfo& a) {
  // Descriptions here are UTF-8, so the two Chinese words are in UTF-8.
  static const char* const kKeywords[] = {"usb",       "wifi",         "wi-fi", "wireless", "无线", "bluetooth",
                                          "蓝牙", "cdma", "ev-do", " 3g ",     "gmcc"};
  std::string d = Lower(a.description);
  for (const char* k : kKeywords) {
    if (Contains(d, k)) return true;
  }
  return false;
}

void ChoiceFilter(std::vector<MACAdapterInfo>* list, bool skipWireless) {
  if (list->size() < 2) return;
  // Candidates point into *list, which stays unchanged until the chosen record is copied out.
  std::vector<const MACAdapterInfo*> candidates;
  if (skipWireless) {
    for (const MACAdapterInfo& a : *list) {
      if (!IsWireless(a)) candidates.push_back(&a);
    }
  }
  // Every record is a candidate when skipping wireless was not asked for or left none.
  if (candidates.empty()) {
    for (const MACAdapterInfo& a : *list) candidates.push_back(&a);
  }
  const MACAdapterInfo* best = candidates[0];
  for (const MACAdapterInfo* c : candidates) {
    // memcmp compares unsigned bytes, so the lowest address in byte order wins. On equal addresses
    // the earlier candidate stays.
    if (std::memcmp(c->mac, best->mac, sizeof c->mac) < 0) best = c;
  }
  // The copy comes first, because assign overwrites the record that best points to.
  MACAdapterInfo chosen = *best;
  list->assign(1, chosen);
}

// ---- the link tool's output ---------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff" at the start of text (17 characters, followed by the
// end or a blank).
bool ParseEtherAddress(const std::string& text, size_t at, uint8_t mac[6]) {
  const size_t kLength = 17;
  // at may equal the text's size. At least 17 characters must follow it, and anything after them
  // must start with a blank, so a longer hex run is rejected.
  if (at > text.size() || text.size() - at < kLength) return false;
  if (text.size() - at > kLength && text[at + kLength] != ' ') return false;
  for (int i = 0; i < 6; ++i) {
    size_t p = at + static_cast<size_t>(i) * 3;
    int hi = HexDigit(text[p]);
    int lo = HexDigit(text[p + 1]);
    // Each of the first five pairs must be followed by a colon. For "aa:...", mac[0] = 10 * 16 +
    // 10 = 170.
    if (hi < 0 || lo < 0 || (i < 5 && text[p + 2] != ':')) return false;
    mac[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

// Only lines ended by a newline are read. The name runs from the first ": " to the next colon,
// without any "@" part: "3: veth1@if2: <...> link/ether 0a:00:00:00:00:01" gives veth1. Lines
// without link/ether are skipped.
std::vector<MACAdapterInfo> CMACReaderEx::ParseLinkList(const std::string& text) {
  std::vector<MACAdapterInfo> records;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    // "<index>: <name>[@<peer>]: <flags> ... link/ether <address> ..."
    size_t nameStart = line.find(": ");
    if (nameStart == std::string::npos) continue;
    nameStart += 2;
    size_t nameEnd = line.find(':', nameStart);
    if (nameEnd == std::string::npos) continue;
    std::string name = line.substr(nameStart, nameEnd - nameStart);
    name = name.substr(0, name.find('@'));
    size_t link = line.find(" link/ether ", nameEnd);
    if (name.empty() || link == std::string::npos) continue;
    MACAdapterInfo a;
    if (!ParseEtherAddress(line, link + std::strlen(" link/ether "), a.mac)) continue;
    // The interface name stands in as description, so IsVirtual and IsWireless test names here.
    CopyText(a.description, 128, name.data(), name.size());
    // An empty address text passes every AddressFilter test, so records from this source are never
    // dropped there.
    a.addresses.push_back(std::string());
    records.push_back(a);
  }
  return records;
}

void CMACReaderEx::RunFilters(std::vector<MACAdapterInfo>* list, uint32_t flags) {
  VirtualFilter(list);
  if ((flags & kSkipAddressFilter) == 0) AddressFilter(list);
  ChoiceFilter(list, (flags & kSkipWireless) != 0);
}

BOOL CMACReaderEx::GetMac(uint32_t method, uint32_t flags) {
  // Each read, and each fallback under kMethodAny, starts from an empty list.
  m_adapters.clear();
  BOOL ok = FALSE;
  switch (method) {
    case kMethodAny:
      if (ReadAdapterInfo(flags)) return TRUE;
      m_adapters.clear();
      if (ReadLinkTool(flags)) return TRUE;
      m_adapters.clear();
      ok = ReadNetBios(flags);
      break;
    case kMethodAdapterInfo:
      ok = ReadAdapterInfo(flags);
      break;
    case kMethodNetBios:
      ok = ReadNetBios(flags);
      break;
    case kMethodLinkTool:
      ok = ReadLinkTool(flags);
      break;
    default:
      UzoAssert(u"FALSE", VORNIC_FILE_W, __LINE__);
      return FALSE;
  }
  if (!ok) m_adapters.clear();
  return ok;
}

BOOL CMACReaderEx::ReadAdapterInfo(uint32_t flags) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return FALSE;
  std::vector<MACAdapterInfo> found;
  std::vector<std::string> names;
  for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    // Only packet-family entries carry a hardware address. Each non-loopback one becomes a record,
    // with names kept at the same index.
    if (i->ifa_addr == nullptr || i->ifa_name == nullptr || i->ifa_addr->sa_family != AF_PACKET) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    MACAdapterInfo a;
    size_t length = std::min<size_t>(ll->sll_halen, sizeof a.mac);
    std::memcpy(a.mac, ll->sll_addr, length);
    size_t nameLength = strnlen(i->ifa_name, IF_NAMESIZE);
    CopyText(a.name, 256, i->ifa_name, nameLength);
    CopyText(a.description, 128, i->ifa_name, nameLength);
    a.type = ll->sll_hatype;
    found.push_back(a);
    names.emplace_back(i->ifa_name, nameLength);
  }
  for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_name == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    // An address label ("eth0:1") belongs to its interface.
    std::string name(i->ifa_name, strnlen(i->ifa_name, IF_NAMESIZE));
    // Cutting at the colon lets a label's address reach its interface's record.
    name = name.substr(0, name.find(':'));
    auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) continue;
    char text[INET_ADDRSTRLEN] = {};
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    found[static_cast<size_t>(at - names.begin())].addresses.push_back(text);
  }
  freeifaddrs(all);
  for (MACAdapterInfo& a : found) {
    if (a.addresses.empty()) a.addresses.push_back("0.0.0.0");
  }
  m_adapters.swap(found);
  RunFilters(&m_adapters, flags);
  return TRUE;
}

BOOL CMACReaderEx::ReadLinkTool(uint32_t flags) {
  const char* tool = nullptr;
  for (const char* path : kLinkToolPaths) {
    // The first of the fixed paths that is executable is used.
    if (access(path, X_OK) == 0) {
      tool = path;
      break;
    }
  }
  if (tool == nullptr) return FALSE;
  std::string output;
  // Output is parsed whether it is complete or cut; only a failure to start counts as failure.
  if (RunProgramForOutput(tool, kLinkToolArgs, kLinkToolTimeoutMs, kLinkToolMaxBytes, &output) ==
      ChildOutputResult::kNotStarted) {
    return FALSE;
  }
  m_adapters = ParseLinkList(output);
  RunFilters(&m_adapters, flags);
  return TRUE;
}

BOOL CMACReaderEx::ReadNetBios(uint32_t flags) {
  // The adapters bound to the network (those with an IPv4 address), as the
  // kernel lists them to SIOCGIFCONF on a datagram socket; at most as many
  // as an adapter-number list holds.
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return FALSE;
  // The buffer holds 255 requests; SIOCGIFCONF sets ifc_len to the bytes it filled.
  std::vector<ifreq> requests(kMaxAdapterNumbers);
  ifconf list{};
  list.ifc_len = static_cast<int>(requests.size() * sizeof(ifreq));
  list.ifc_req = requests.data();
  if (ioctl(sock, SIOCGIFCONF, &list) != 0) {
    close(sock);
    return FALSE;
  }
  std::vector<std::string> names;
  const size_t count = static_cast<size_t>(list.ifc_len) / sizeof(ifreq);
  for (size_t i = 0; i < count && i < requests.size(); ++i) {
    // An address label ("eth0:1") stands for its adapter; each adapter once.
    std::string name(requests[i].ifr_name, strnlen(requests[i].ifr_name, IFNAMSIZ));
    name = name.substr(0, name.find(':'));
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // One record for every adapter that answers with an Ethernet-type
  // hardware address; one that does not is skipped.
  for (const std::string& name : names) {
    MACAdapterInfo a;
    if (!ReadAdapterStatus(sock, name, a.mac)) continue;
    a.addresses.push_back(std::string());
    m_adapters.push_back(a);
  }
  close(sock);
  RunFilters(&m_adapters, flags);
  return TRUE;
}

BOOL CMACReaderEx::ReadAdapterStatus(int sock, const std::string& name, uint8_t* mac) {
  if (mac == nullptr) {
    UzoAssert(u"pstMac", VORNIC_FILE_W, __LINE__);
    return FALSE;
  }
  ifreq request{};
  // At most one byte less than the field is copied, so the zero from the value-initialised request
  // ends the name.
  std::memcpy(request.ifr_name, name.data(), std::min(name.size(), sizeof request.ifr_name - 1));
  // The adapter is still there (its flags read), then its address.
  if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) return FALSE;
  // Only ARPHRD_ETHER addresses are taken; their first 6 bytes are copied out.
  if (ioctl(sock, SIOCGIFHWADDR, &request) != 0 || request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return FALSE;
  std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
  return TRUE;
}
