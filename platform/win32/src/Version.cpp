// File version data: the ".version_info" section of an ELF file and the
// version record in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Internal.h"
#include "win32/win32_version.h"

namespace {

// Version resources are at most 64 KiB (their lengths are 16-bit).
constexpr uint64_t kMaxVersionData = 65536;
// SHT_NOBITS: a section that takes no bytes in the file, so it has nothing to read.
constexpr uint32_t kShtNobits = 8;

// Little-endian: the highest byte is taken first and shifted down, so bytes 34 12 give 0x1234.
uint64_t ReadLe(const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// A regular file opened for reading; reads go through pread.
class FileSource : public win32::ByteSource {
 public:
  explicit FileSource(LPCWSTR path) {
    if (path == nullptr) {
      error_ = ERROR_INVALID_PARAMETER;
      return;
    }
    // O_NONBLOCK: opening a FIFO nobody writes must not hang the caller;
    // anything but a regular file is refused below.
    fd_ = open(win32::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Errors are kept in error_ rather than reported, so FindVersionSection can set the last error
    // later.
    struct stat st {};
    if (fd_ < 0) {
      error_ = win32::detail::FileErrorFromErrno(errno);
    } else if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      error_ = ERROR_ACCESS_DENIED;
      close(fd_);
      fd_ = -1;
    } else {
      size_ = static_cast<uint64_t>(st.st_size);
    }
  }
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool ok() const { return fd_ >= 0; }
  DWORD error() const { return error_; }

  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    // Bounds use the size seen at open, written as n > size_ - offset so the sum cannot overflow.
    if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
    auto* at = static_cast<char*>(out);
    while (n > 0) {
      ssize_t got = pread(fd_, at, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // End of file before n bytes, e.g. a file that shrank since open, fails the whole read.
      if (got <= 0) return false;
      at += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  DWORD error_ = ERROR_SUCCESS;
};

// Finds the version section of a file: its offset and size, or false (with
// the last error set).
bool FindVersionSection(FileSource& file, uint64_t* offset, uint64_t* size) {
  if (!file.ok()) {
    SetLastError(file.error());
    return false;
  }
  // A zero-sized section or one over 64 KiB counts as having no version data.
  if (!win32::FindElfSection(file, win32::kVersionSectionName, offset, size) || *size == 0 ||
      *size > kMaxVersionData) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

namespace win32 {

bool FindElfSection(ByteSource& file, const char* name, uint64_t* offset, uint64_t* size) {
  if (name == nullptr || offset == nullptr || size == nullptr) return false;
  uint8_t header[64];
  // 52 bytes is the 32-bit ELF header; a 64-bit one is 64 and is completed below.
  if (!file.ReadAt(0, header, 52)) return false;
  if (std::memcmp(header, "\x7f" "ELF", 4) != 0 || header[5] != 1 /* little-endian */) return false;
  const bool wide = header[4] == 2;
  if (!wide && header[4] != 1) return false;
  if (wide && !file.ReadAt(52, header + 52, 12)) return false;
  // Field offsets of the file header and of a section header, 32- or 64-bit.
  const uint64_t tableAt = wide ? ReadLe(header + 0x28, 8) : ReadLe(header + 0x20, 4);
  const size_t fields = wide ? 0x3A : 0x2E;
  const uint64_t entrySize = ReadLe(header + fields, 2);
  const uint64_t count = ReadLe(header + fields + 2, 2);
  const uint64_t namesIndex = ReadLe(header + fields + 4, 2);
  const size_t minEntry = wide ? 64 : 40;
  // Entries must be at least the standard size so each read below fits; larger entries are stepped
  // over by entrySize.
  if (entrySize < minEntry || count == 0 || namesIndex >= count) return false;

  struct Section {
    uint32_t name, type;
    uint64_t offset, size;
  };
  auto readSection = [&](uint64_t index, Section* s) {
    uint8_t e[64];
    if (!file.ReadAt(tableAt + index * entrySize, e, minEntry)) return false;
    s->name = static_cast<uint32_t>(ReadLe(e, 4));
    s->type = static_cast<uint32_t>(ReadLe(e + 4, 4));
    s->offset = wide ? ReadLe(e + 0x18, 8) : ReadLe(e + 0x10, 4);
    s->size = wide ? ReadLe(e + 0x20, 8) : ReadLe(e + 0x14, 4);
    return true;
  };
  // tableAt + index * entrySize cannot wrap: both factors are below 2^16
  // and ReadAt rejects offsets past the end of the source.
  if (tableAt > (uint64_t{1} << 62)) return false;
  Section names{};
  // The section names table must have bytes in the file to compare names against.
  if (!readSection(namesIndex, &names) || names.type == kShtNobits) return false;

  // The terminator is compared too, so a name is not matched by a longer one that begins with it.
  const size_t nameLength = std::strlen(name) + 1;
  std::string candidate(nameLength, '\0');
  for (uint64_t i = 0; i < count; ++i) {
    Section s{};
    if (!readSection(i, &s)) return false;
    // Skips an entry whose name offset lies outside the names table.
    if (s.name >= names.size || nameLength > names.size - s.name) continue;
    if (!file.ReadAt(names.offset + s.name, &candidate[0], nameLength)) continue;
    if (std::memcmp(candidate.data(), name, nameLength) != 0) continue;
    // The first section with the name decides: when it is unusable the search fails instead of
    // going on.
    if (s.type == kShtNobits || s.offset > UINT64_MAX - s.size) return false;
    // The section's bytes must exist: probe its last byte (an empty
    // section: its offset).
    uint8_t last;
    if (s.size > 0 ? !file.ReadAt(s.offset + s.size - 1, &last, 1) : !file.ReadAt(s.offset, &last, 0)) return false;
    *offset = s.offset;
    *size = s.size;
    return true;
  }
  return false;
}

// The record starts with its total length and its value length (16 bits each), then a type word
// and the UTF-16 key at offset 6; returns 0 on any mismatch.
size_t FixedFileInfoOffset(const void* record, size_t size) {
  if (record == nullptr || size < kVersionRecordValueOffset) return 0;
  const auto* r = static_cast<const uint8_t*>(record);
  const uint64_t total = ReadLe(r, 2);
  const uint64_t valueSize = ReadLe(r + 2, 2);
  if (total > size || total < kVersionRecordValueOffset + sizeof(VS_FIXEDFILEINFO)) return 0;
  if (valueSize != sizeof(VS_FIXEDFILEINFO)) return 0;
  const char key[] = "VS_VERSION_INFO";
  // sizeof key includes the terminator, so the key must be followed by a zero unit.
  for (size_t i = 0; i < sizeof key; ++i) {
    if (ReadLe(r + 6 + 2 * i, 2) != static_cast<uint8_t>(key[i])) return 0;
  }
  if (ReadLe(r + kVersionRecordValueOffset, 4) != VS_FFI_SIGNATURE) return 0;
  return kVersionRecordValueOffset;
}

}  // namespace win32

extern "C" {

DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  FileSource file(path);
  uint64_t offset = 0, size = 0;
  if (!FindVersionSection(file, &offset, &size)) return 0;
  return static_cast<DWORD>(size);
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data) {
  (void)handle;
  if (data == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FileSource file(path);
  uint64_t offset = 0, sectionSize = 0;
  if (!FindVersionSection(file, &offset, &sectionSize)) return FALSE;
  // Copies the smaller of section and buffer; the check below then requires the record's own
  // length to lie within what was copied, so a short buffer fails rather than returning a cut
  // record.
  const size_t n = static_cast<size_t>(sectionSize < size ? sectionSize : size);
  if (!file.ReadAt(offset, data, n)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (n < 2 || ReadLe(static_cast<const uint8_t*>(data), 2) > n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) return FALSE;
  // Only the root block, the fixed file info, can be queried.
  if (std::u16string(subBlock) != u"\\") return FALSE;
  // The bound comes from the block's own length field, so the block must be one that
  // GetFileVersionInfoW filled.
  const size_t total = static_cast<size_t>(ReadLe(static_cast<const uint8_t*>(block), 2));
  const size_t at = win32::FixedFileInfoOffset(block, total);
  if (at == 0) return FALSE;
  *buffer = const_cast<uint8_t*>(static_cast<const uint8_t*>(block) + at);
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

}  // extern "C"
