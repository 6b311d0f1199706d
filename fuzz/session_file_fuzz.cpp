// vornic-host's session file over any content: the reader either refuses it
// with one sentence or gives a session that holds what the file requires (a
// user id of at least 1, a first ticket and a client key), never both and
// never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  vornic_host::Session session;
  std::string error;
  const bool ok = vornic_host::ParseSession(in, "fuzzed", &session, &error);
  if (ok != error.empty()) abort();
  if (ok && (session.userId == 0 || session.ticketA.empty() || session.clientKey.empty())) abort();
  if (!ok && error.back() != '.') abort();
  return 0;
}
