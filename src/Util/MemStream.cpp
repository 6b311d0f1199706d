#include "Util/MemStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/win32.h"

CMemStream::CMemStream() = default;

CMemStream::CMemStream(void* data, int length) { Attach(data, length); }

CMemStream::~CMemStream() {
  if (m_nOwns) std::free(m_pBuffer);
}

void CMemStream::Attach(void* data, int length) {
  if (m_nOwns) std::free(m_pBuffer);
  m_nOwns = 0;
  if (data == nullptr || length < 0) length = 0;
  m_pBuffer = static_cast<uint8_t*>(data);
  m_nPosition = 0;
  m_nLength = m_nCapacity = length;
  m_bError = false;
}

void CMemStream::Free() {
  if (!m_nOwns) return;
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
  m_nPosition = m_nLength = m_nCapacity = 0;
}

void CMemStream::Reset() {
  if (m_pBuffer && m_nCapacity > 0) std::memset(m_pBuffer, 0, static_cast<size_t>(m_nCapacity));
  m_nPosition = 0;
}

void CMemStream::SetLength(int n) {
  if (n < 0) n = 0;
  m_nLength = n > m_nCapacity ? m_nCapacity : n;
}

void CMemStream::Seek(int offset, int origin) {
  long long target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = static_cast<long long>(m_nPosition) + offset; break;
    case 2: target = static_cast<long long>(m_nLength) - offset; break;
    default: return;
  }
  if (target < 0) target = 0;
  if (target > m_nLength) target = m_nLength;
  m_nPosition = static_cast<int>(target);
}

bool CMemStream::Reserve(int n) {
  if (n < 0 || n > INT_MAX - m_nPosition) return false;
  const int need = m_nPosition + n;
  if (need <= m_nCapacity) return true;
  if (!m_nOwns) return false;
  // The smallest multiple of the step that holds need, without overflowing.
  const long long grown = (static_cast<long long>(need) + kGrowStep - 1) / kGrowStep * kGrowStep;
  if (grown > INT_MAX) return false;
  auto* fresh = static_cast<uint8_t*>(std::realloc(m_pBuffer, static_cast<size_t>(grown)));
  if (fresh == nullptr) return false;
  // The written bytes are kept; everything after them is zero, as in a
  // freshly allocated buffer.
  std::memset(fresh + m_nLength, 0, static_cast<size_t>(grown - m_nLength));
  m_pBuffer = fresh;
  m_nCapacity = static_cast<int>(grown);
  return true;
}

void CMemStream::Put(const void* data, int n) {
  if (n > 0) std::memcpy(m_pBuffer + m_nPosition, data, static_cast<size_t>(n));
  m_nPosition += n;
  if (m_nPosition > m_nLength) m_nLength = m_nPosition;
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
    m_bError = true;
    return *this;
  }
  Put(data, count);
  return *this;
}

CMemStream& CMemStream::WriteString(const char16_t* text) {
  // Texts are mostly ASCII: the leading ASCII run is measured and copied
  // here, only what follows it goes through the full conversion.
  size_t units = 0;
  size_t ascii = 0;
  if (text != nullptr) {
    while (text[ascii] != 0 && text[ascii] < 0x80) ++ascii;
    units = ascii + std::char_traits<char16_t>::length(text + ascii);
  }
  const size_t n = ascii + win32::Utf8Length(text + ascii, units - ascii);
  // The count and the bytes go in together or not at all: a count whose bytes
  // are missing would make every later field of the frame misread.
  if (n > kMaxTextBytes || !Reserve(2 + static_cast<int>(n))) {
    m_bError = true;
    return *this;
  }
  const uint8_t count[2] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  Put(count, 2);
  // Converted straight into the room just made.
  uint8_t* out = m_pBuffer + m_nPosition;
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<uint8_t>(text[i]);
  if (ascii < units) win32::EncodeUtf8(text + ascii, units - ascii, reinterpret_cast<char*>(out + ascii));
  m_nPosition += static_cast<int>(n);
  if (m_nPosition > m_nLength) m_nLength = m_nPosition;
  return *this;
}

int CMemStream::Read(void* dest, int count) {
  if (dest == nullptr || count <= 0) return 0;
  const int n = count < GetRemaining() ? count : GetRemaining();
  if (n <= 0) return 0;
  std::memcpy(dest, m_pBuffer + m_nPosition, static_cast<size_t>(n));
  m_nPosition += n;
  return n;
}

CMemStream& CMemStream::ReadU32(uint32_t* dest) {
  if (dest == nullptr) {
    m_bError = true;
    return *this;
  }
  uint8_t bytes[4];
  std::memcpy(bytes, dest, 4);
  const int got = Read(bytes, 4);
  if (got < 4) m_bError = true;
  *dest = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
          (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
  return *this;
}

CMemStream& CMemStream::Read8(void* dest8) {
  if (dest8 == nullptr || Read(dest8, 8) < 8) m_bError = true;
  return *this;
}

CMemStream& CMemStream::ReadStringEx(CUzoStringW& text, int kind) {
  int count = 0;
  if (kind == 0) {
    uint8_t c[2] = {0, 0};
    if (Read(c, 2) < 2) m_bError = true;
    count = (c[0] << 8) | c[1];
  } else if (kind == 1) {
    uint8_t c = 0;
    if (Read(&c, 1) < 1) m_bError = true;
    count = c;
  } else {
    text.Empty();
    return *this;
  }
  if (count == 0) {
    text.Empty();
    return *this;
  }
  const int got = count < GetRemaining() ? count : GetRemaining();
  if (got < count) m_bError = true;
  const char* bytes = reinterpret_cast<const char*>(m_pBuffer + m_nPosition);
  m_nPosition += got;
  // The text ends at its first zero byte, if any. The leading ASCII run is
  // found and widened here; only what follows goes through the decoder.
  const auto* u = reinterpret_cast<const uint8_t*>(bytes);
  const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
  size_t ascii = 0;
  while (ascii < length && static_cast<uint8_t>(u[ascii] - 1) < 0x7F) ++ascii;
  size_t n = ascii;
  if (ascii < length && u[ascii] != 0) {
    const void* zero = std::memchr(u + ascii, 0, length - ascii);
    n = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - u) : length;
  }
  if (n == 0) {
    text.Empty();
    return *this;
  }
  // Decoded straight into the text's own buffer (never more units than
  // bytes), which a text read again and again keeps.
  char16_t* out = text.GetBuffer(static_cast<int>(n));
  for (size_t i = 0; i < ascii; ++i) out[i] = u[i];
  const size_t units = ascii + (n > ascii ? win32::DecodeUtf8(bytes + ascii, n - ascii, out + ascii) : 0);
  text.ReleaseBuffer(static_cast<int>(units));
  // Ill-formed UTF-8 comes back as U+FFFD, three bytes for each bad byte: a
  // text that would no longer fit a count when written again is flagged, so
  // that nothing is accepted that cannot be re-sent or answered.
  if (units > kMaxTextBytes / 3 && win32::Utf8Length(text.GetString(), units) > kMaxTextBytes) m_bError = true;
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
