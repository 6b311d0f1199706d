// The network-adapter reader's parser of "ip -o link show" output, over any
// text a changed or hostile tool could print.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MACReaderEx/MACReaderEx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<MACAdapterInfo> list = CMACReaderEx::ParseLinkList(text);
  CMACReaderEx::RunFilters(&list, 0);
  return 0;
}
