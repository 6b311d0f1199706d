#include "Util/MemStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "win32/win32.h"

CMemStream::CMemStream() = default;

CMemStream::CMemStream(void* data, int length) { Attach(data, length); }

CMemStream::~CMemStream() {
  if (owns_) std::free(buffer_);
}

void CMemStream::Attach(void* data, int length) {
  if (owns_) std::free(buffer_);
  owns_ = 0;
  if (data == nullptr || length < 0) length = 0;
  buffer_ = static_cast<uint8_t*>(data);
  position_ = 0;
  length_ = capacity_ = length;
  error_ = false;
}

void CMemStream::Free() {
  if (!owns_) return;
  std::free(buffer_);
  buffer_ = nullptr;
  position_ = length_ = capacity_ = 0;
}

void CMemStream::Reset() {
  if (buffer_ && capacity_ > 0) std::memset(buffer_, 0, static_cast<size_t>(capacity_));
  position_ = 0;
}

void CMemStream::SetLength(int n) {
  if (n < 0) n = 0;
  length_ = n > capacity_ ? capacity_ : n;
}

void CMemStream::Seek(int offset, int origin) {
  long long target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = static_cast<long long>(position_) + offset; break;
    case 2: target = static_cast<long long>(length_) - offset; break;
    default: return;
  }
  if (target < 0) target = 0;
  if (target > length_) target = length_;
  position_ = static_cast<int>(target);
}

bool CMemStream::Reserve(int n) {
  if (n < 0 || n > INT_MAX - position_) return false;
  const int need = position_ + n;
  if (need <= capacity_) return true;
  if (!owns_) return false;
  // Smallest multiple of the step that holds need, without overflowing.
  const long long grown = (static_cast<long long>(need) + kGrowStep - 1) / kGrowStep * kGrowStep;
  if (grown > INT_MAX) return false;
  auto* fresh = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(grown), 1));
  if (fresh == nullptr) return false;
  if (buffer_ && length_ > 0) std::memcpy(fresh, buffer_, static_cast<size_t>(length_));
  std::free(buffer_);
  buffer_ = fresh;
  capacity_ = static_cast<int>(grown);
  return true;
}

void CMemStream::Put(const void* data, int n) {
  if (n > 0) std::memcpy(buffer_ + position_, data, static_cast<size_t>(n));
  position_ += n;
  if (position_ > length_) length_ = position_;
}

CMemStream& CMemStream::WriteU32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteBytes(bytes, 4);
}

CMemStream& CMemStream::Write8(const void* value8) {
  uint64_t zero = 0;
  return WriteBytes(value8 ? value8 : &zero, 8);
}

CMemStream& CMemStream::WriteBytes(const void* data, int count) {
  if (count == 0) return *this;
  if (data == nullptr || !Reserve(count)) {
    error_ = true;
    return *this;
  }
  Put(data, count);
  return *this;
}

CMemStream& CMemStream::WriteString(const char16_t* text) {
  std::string utf8;
  const int n = WideToUtf8(text, utf8);
  // The count and the bytes go in together or not at all: a count whose bytes
  // are missing would make every later field of the frame misread.
  if (static_cast<uint32_t>(n) > kMaxTextBytes || !Reserve(2 + n)) {
    error_ = true;
    return *this;
  }
  const uint8_t count[2] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  Put(count, 2);
  Put(utf8.data(), n);
  return *this;
}

int CMemStream::Read(void* dest, int count) {
  if (dest == nullptr || count <= 0) return 0;
  const int n = count < GetRemaining() ? count : GetRemaining();
  if (n <= 0) return 0;
  std::memcpy(dest, buffer_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

CMemStream& CMemStream::ReadU32(uint32_t* dest) {
  if (dest == nullptr) {
    error_ = true;
    return *this;
  }
  uint8_t bytes[4];
  std::memcpy(bytes, dest, 4);
  const int got = Read(bytes, 4);
  if (got < 4) error_ = true;
  *dest = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
          (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
  return *this;
}

CMemStream& CMemStream::Read8(void* dest8) {
  if (dest8 == nullptr || Read(dest8, 8) < 8) error_ = true;
  return *this;
}

CMemStream& CMemStream::ReadStringEx(CUzoStringW& text, int kind) {
  int count = 0;
  if (kind == 0) {
    uint8_t c[2] = {0, 0};
    if (Read(c, 2) < 2) error_ = true;
    count = (c[0] << 8) | c[1];
  } else if (kind == 1) {
    uint8_t c = 0;
    if (Read(&c, 1) < 1) error_ = true;
    count = c;
  } else {
    text.Empty();
    return *this;
  }
  if (count == 0) {
    text.Empty();
    return *this;
  }
  std::string bytes(static_cast<size_t>(count) + 1, '\0');
  const int got = Read(&bytes[0], count);
  if (got < count) error_ = true;
  std::u16string wide;
  Utf8ToWide(bytes.data(), got, wide);
  text = CUzoStringW(wide);
  return *this;
}

int CMemStream::WideToUtf8(const char16_t* text, std::string& out) {
  if (text == nullptr) return 0;
  out = win32::ToUtf8(text);
  return static_cast<int>(out.size());
}

int CMemStream::Utf8ToWide(const char* bytes, int length, std::u16string& out) {
  if (bytes == nullptr || length <= 0) {
    out.clear();
    return 0;
  }
  const void* zero = std::memchr(bytes, 0, static_cast<size_t>(length));
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : static_cast<size_t>(length);
  out = win32::FromUtf8(bytes, n);
  return static_cast<int>(out.size());
}
