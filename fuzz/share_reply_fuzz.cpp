// Replies of the HTTP batch share: any bytes a web server can send are read
// into a result object without crashing, throwing or leaking, and the code
// handed on is the one the result object holds (or -1 when it has none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Model/VideoShareModel/VideoShareHttpHelper.h"
#include "uzo/UzoComPtr.h"
#include "uzo/UzoData.h"
#include "uzo/UzoLog.h"

namespace {

void DropRecord(const UzoLogEntry&, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    UzoLog_SetSink(&DropRecord, nullptr);
    return true;
  }();
  (void)quiet;

  const std::string text(reinterpret_cast<const char*>(data), size);
  CUzoComPtr<IUzoData> result(Util::Data::CreateUzoData());
  const int32_t code = vornic::share::ReadShareReply(text, result.Get());
  uint32_t stored = 0;
  const bool hasCode = result->GetDWord(u"code", &stored) == UZO_OK;
  if (hasCode ? static_cast<int32_t>(stored) != code : code != -1) std::abort();
  return 0;
}
