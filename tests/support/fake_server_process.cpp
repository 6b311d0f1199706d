#include "support/fake_server_process.h"

#include "fakelive/ReadyLine.h"

namespace vornic_test {
namespace {

PeerProcess::Options WithArguments(const std::vector<std::string>& arguments) {
  PeerProcess::Options options;
  options.arguments = arguments;
  return options;
}

// The port of "127.0.0.1:<port>"; 0 for anything else.
uint16_t LoopbackPort(const std::string& address) {
  const std::string host = "127.0.0.1:";
  if (address.compare(0, host.size(), host) != 0) return 0;
  const std::string digits = address.substr(host.size());
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long port = std::stoul(digits);
  return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

// The addresses in the words of a ready line after "ready". A port counts
// only as "127.0.0.1:" and a number from 1 to 65535; a missing word leaves
// its fields 0 or empty.
FakeServerAddresses ParseFakeServerReady(const std::string& words) {
  const fakelive::ReadyAddresses read = fakelive::ParseReadyLine(words);
  FakeServerAddresses out;
  out.proxy = read.proxy;
  out.proxyPort = LoopbackPort(read.proxy);
  out.roomPort = LoopbackPort(read.room);
  out.share = read.share;
  return out;
}

}  // namespace

FakeServerProcess::FakeServerProcess(const std::vector<std::string>& arguments)
    : process_("fake-live-server", WithArguments(arguments)),
      ready_(process_.Expect("ready")),
      addresses_(ParseFakeServerReady(ready_)) {}

FakeServerProcess::~FakeServerProcess() { Kill(); }

}  // namespace vornic_test
