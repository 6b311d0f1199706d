// A file's version data over any file content: the input is the file. The
// ELF section finder reads only through the byte source, within the input;
// a version record found there, and the input itself taken as a record, are
// queried; a query that succeeds points at a fixed file information with
// the signature, inside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Util/PathUtil.h"
#include "win32/win32_version.h"

namespace {

class MemorySource : public win32::ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    std::memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

void Query(const uint8_t* data, size_t size) {
  void* out = nullptr;
  uint32_t length = 0;
  if (!SafeVerQueryValue(data, size, u"\\", &out, &length)) return;
  const auto* info = static_cast<const uint8_t*>(out);
  if (info < data || length != sizeof(VS_FIXEDFILEINFO) || info + length > data + size) abort();
  const uint32_t signature = info[0] | (info[1] << 8) | (info[2] << 16) | (uint32_t{info[3]} << 24);
  if (signature != VS_FFI_SIGNATURE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource file(data, size);
  uint64_t offset = 0, length = 0;
  if (win32::FindElfSection(file, win32::kVersionSectionName, &offset, &length)) {
    if (offset > size || length > size - offset) abort();
    // The section alone, in a buffer of its own size.
    std::vector<uint8_t> section(data + offset, data + offset + length);
    Query(section.data(), section.size());
  }
  Query(data, size);
  return 0;
}
