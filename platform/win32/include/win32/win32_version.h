// File version data: the version record a file carries, and the queries on
// it.
//
// A file's version data is one version record in an ELF section named
// ".version_info" of the file (32- or 64-bit, little-endian ELF). A record
// is laid out as a Windows version resource's root block: a 16-bit total
// length, a 16-bit value length, a 16-bit type, the UTF-16 key
// "VS_VERSION_INFO" with its terminator, two bytes of padding, then the
// fixed file information (13 little-endian 32-bit values, the first the
// signature 0xFEEF04BD); child blocks may follow within the total length.
// A file that is not such an ELF file, or has no such section, has no
// version data.
//
// Every reader here checks offsets and lengths against the bytes it was
// given before it reads them: a file or record cut short, a section outside
// its file, a wrong key or signature give "no version", never a read out of
// bounds. The functions keep no state and may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "win32/win32.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VFT_DLL 0x2u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "fixed file information is 13 double words");

extern "C" {
// The size of the file's version data (the ".version_info" section), 0 when
// it has none (ERROR_RESOURCE_TYPE_NOT_FOUND) or cannot be read. *handle,
// when given, is set to 0. Only regular files are read (a FIFO or a device
// is never opened for reading, so the call cannot block); a section larger
// than 64 KiB counts as none.
WIN32_API DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle);
// Copies at most size bytes of the file's version data into data. Fails
// when the file has none, or when the record's own total length is larger
// than what was copied (a record cut short).
WIN32_API BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
// Queries a version record. Only the root block u"\\" is answered:
// *buffer points at the record's fixed file information and *length is
// its size. The record is read no further than its own total length, which the caller must have checked against the
// bytes it holds (GetFileVersionInfoW does). Fails, leaving both outputs
// unchanged, on a wrong key, value size or signature.
WIN32_API BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
}  // extern "C"

namespace win32 {

constexpr size_t kVersionRecordSize = 92;
constexpr size_t kVersionRecordValueOffset = 40;
// The name of the ELF section that holds a file's version data.
constexpr char kVersionSectionName[] = ".version_info";

// A version record with no child blocks for version a.b.c.d (file and
// product version alike), as a file embeds it.
constexpr std::array<uint8_t, kVersionRecordSize> MakeVersionRecord(uint16_t a, uint16_t b, uint16_t c,
                                                                    uint16_t d) {
  std::array<uint8_t, kVersionRecordSize> r{};
  auto put16 = [&r](size_t at, uint32_t v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&put16](size_t at, uint32_t v) {
    put16(at, v & 0xFFFFu);
    put16(at + 2, v >> 16);
  };
  put16(0, kVersionRecordSize);
  put16(2, sizeof(VS_FIXEDFILEINFO));
  put16(4, 0);  // binary value
  const char key[] = "VS_VERSION_INFO";
  for (size_t i = 0; i < sizeof key; ++i) put16(6 + 2 * i, static_cast<uint8_t>(key[i]));
  const uint32_t ms = (uint32_t{a} << 16) | b;
  const uint32_t ls = (uint32_t{c} << 16) | d;
  const uint32_t values[13] = {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, ms, ls, ms, ls, 0x3Fu, 0, 0, VFT_DLL, 0, 0, 0};
  for (size_t i = 0; i < 13; ++i) put32(kVersionRecordValueOffset + 4 * i, values[i]);
  return r;
}

// Reads bytes of a file (or of a buffer standing for one) at an offset.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // False unless all n bytes at offset exist and were read; with n = 0,
  // false only when offset is past the end.
  virtual bool ReadAt(uint64_t offset, void* out, size_t n) = 0;
};

// Finds a section by name in an ELF file. True with the section's offset in
// the file and its size for a section with file contents whose bytes lie
// within the source (ReadAt of them succeeds); false for anything else.
WIN32_API bool FindElfSection(ByteSource& file, const char* name, uint64_t* offset, uint64_t* size);

// Where the fixed file information of a version record of size bytes
// starts (kVersionRecordValueOffset), or 0 when the record is cut short (its
// total length exceeds size or does not hold the value), or its key, value
// size or signature is wrong. Its values are little-endian 32-bit numbers.
WIN32_API size_t FixedFileInfoOffset(const void* record, size_t size);

}  // namespace win32
