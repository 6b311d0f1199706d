// The base library's UTF-8 and GBK conversions and the Win32 layer's UTF-8
// conversions over any bytes: nothing is read outside the input, and text
// converted from any bytes converts to UTF-8 and back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uzo/Convert.h"
#include "win32/win32.h"

using namespace Util::Convert;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);

  CUzoStringW fromUtf8 = Utf8ToWS(bytes, length);
  CUzoStringW fromGbk = GBKToUnicode(bytes, length);
  CUzoStringA gbk = UnicodeToGBK(fromGbk.GetString(), fromGbk.GetLength());
  (void)gbk;

  // Wide text from any bytes: lone surrogates included.
  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i + 1 < size; i += 2) wide[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  CUzoStringA utf8 = Utf8FromWS(wide.data(), static_cast<int>(wide.size()));
  CUzoStringW back = Utf8ToWS(utf8.GetString(), utf8.GetLength());
  (void)back;

  // Text that came out of a conversion is well-formed: it survives a round
  // trip through UTF-8 exactly.
  for (const CUzoStringW* text : {&fromUtf8, &fromGbk}) {
    std::string once = win32::ToUtf8(text->GetString(), static_cast<size_t>(text->GetLength()));
    std::u16string again = win32::FromUtf8(once.data(), once.size());
    if (again != std::u16string(text->GetString(), static_cast<size_t>(text->GetLength()))) abort();
  }
  std::u16string layer = win32::FromUtf8(bytes, size);
  (void)win32::ToUtf8(layer.data(), layer.size());
  return 0;
}
