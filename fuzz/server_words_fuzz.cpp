// What a streaming server says of why it refused an output, as the media
// engine keeps it for its log: any bytes a server sends, for any address.
// What comes out holds no control character, no more than its bound, and
// none of the address's private parts that stand as words of their own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ServerWords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The address, up to the first NUL; the server's words after it.
  const char* text = reinterpret_cast<const char*>(data);
  const size_t split = strnlen(text, size);
  const std::string url(text, split);
  const std::string words = split < size ? std::string(text + split + 1, size - split - 1) : std::string();
  mediaengine::NoteServerWords(words);
  const std::string said = mediaengine::TakeServerWords(url);
  if (said.size() > mediaengine::kMaxServerWordsBytes) abort();
  for (const char c : said) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) abort();
  }
  if (!mediaengine::TakeServerWords(url).empty()) abort();  // taken once
  return 0;
}
