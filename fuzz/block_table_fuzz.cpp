// The shared-memory block table as another process may have left it: the
// input is laid over the start of the channel's 5 MiB mapping, then the
// table is read, every block looked up, and a block added. Nothing may be
// read or written outside the mapping, and a block that was added must be
// found again by the next read.
//
// The run leaves nothing behind, however it ends (libFuzzer ends by exit(),
// by _exit() or by a signal): the names of the channel's mapping and window
// are removed as soon as the channel is open, and the run keeps using both
// through what it holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppBase/IPCDataChnl.h"
#include "support/namespace_cleanup.h"

namespace {

CIPCDataChnl* OpenChannel() {
  // A namespace of the run's own, so that no other program's channel is met,
  // nor another run's (libFuzzer's -jobs runs several side by side).
  const std::string nameSpace = "fuzz-block-table." + std::to_string(getpid());
  setenv("VORNIC_TEST_NAMESPACE", nameSpace.c_str(), 1);
  auto* chnl = new CIPCDataChnl();
  if (!chnl->OpenIPC(TRUE) || chnl->GetShareMemForTesting() == nullptr) abort();
  vornic_test::RemoveNamespace(nameSpace);
  return chnl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CIPCDataChnl* const chnl = OpenChannel();
  BYTE* view = chnl->GetShareMemForTesting();
  if (view == nullptr) abort();
  std::memset(view, 0, CIPCDataChnl::kShareMemSize);
  // The server's own header fields stay (bytes 0 to 7): the table begins at 8.
  const size_t n = size < CIPCDataChnl::kShareMemSize - 8 ? size : CIPCDataChnl::kShareMemSize - 8;
  std::memcpy(view + 8, data, n);
  chnl->ReadMemBlock();
  for (const std::string& name : chnl->GetBlockNamesForTesting()) {
    std::u16string wide(name.begin(), name.end());
    CMemStream* stream = chnl->BeginUpdate(wide.c_str());
    if (stream != nullptr && stream->GetCapacity() > 0) {
      stream->Seek(0, 0);
      uint32_t value = 0;
      stream->ReadU32(&value);
    }
  }
  if (chnl->NewShareMem(u"FuzzAdded", 8, nullptr)) {
    chnl->ReadMemBlock();
    bool found = false;
    for (const std::string& name : chnl->GetBlockNamesForTesting()) found = found || name == "FuzzAdded";
    if (!found) abort();  // a block added where no reader finds it
  }
  return 0;
}
