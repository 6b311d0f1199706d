#include "ServerWords.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace mediaengine {
namespace {

thread_local std::string t_words;

bool WordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The parts of an address that may carry a key: its user information and
// every piece of its path, query and fragment, split where a URL or RTMP's
// play path divides them, and the whole of each; longest first, so that a
// piece is hidden before a shorter piece inside it is looked for.
std::vector<std::string> PrivateParts(const std::string& url) {
  std::vector<std::string> parts;
  const size_t schemeEnd = url.find("://");
  const size_t authority = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const size_t authorityEnd = std::min(url.size(), url.find_first_of("/?#", authority));
  const size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  std::vector<std::string> wholes = {url.substr(authorityEnd)};
  if (at != std::string::npos && at >= authority) wholes.push_back(url.substr(authority, at - authority));
  for (const std::string& whole : wholes) {
    parts.push_back(whole);
    size_t start = 0;
    for (size_t i = 0; i <= whole.size(); ++i) {
      if (i < whole.size() && std::string("/?#&=;:").find(whole[i]) == std::string::npos) continue;
      if (i > start) parts.push_back(whole.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
  std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return parts;
}

// The text with every whole-word occurrence of part (not inside a longer
// run of letters and digits) shown as "***".
std::string Hidden(const std::string& text, const std::string& part) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    const size_t end = at + part.size();
    const bool whole = (at == 0 || !WordCharacter(text[at - 1]) || !WordCharacter(part.front())) &&
                       (end == text.size() || !WordCharacter(text[end]) || !WordCharacter(part.back()));
    if (!whole || at < from) continue;
    out += text.substr(from, at - from) + "***";
    from = end;
  }
  return out + text.substr(from);
}

}  // namespace

void NoteServerWords(const std::string& words) { t_words = words; }

std::string TakeServerWords(const std::string& url) {
  std::string words;
  words.swap(t_words);
  for (const std::string& part : PrivateParts(url)) words = Hidden(words, part);
  // Control characters (C0, DEL, and C1 in UTF-8, C2 80 to C2 9F) become
  // blanks: the words go into one log line, and a host may print them.
  for (size_t i = 0; i < words.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(words[i]);
    if (u == 0xC2 && i + 1 < words.size() && (static_cast<unsigned char>(words[i + 1]) & 0xE0) == 0x80) {
      words[i] = words[i + 1] = ' ';
    } else if (u < 0x20 || u == 0x7F) {
      words[i] = ' ';
    }
  }
  if (words.size() > kMaxServerWordsBytes) {
    size_t cut = kMaxServerWordsBytes;
    while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    words.resize(cut);
  }
  return words;
}

}  // namespace mediaengine
