// Private-profile (INI) files.
//
// A file is read whole (at most kMaxFileSize bytes; a larger one reads as
// missing) into lines of UTF-8 text. Lines are "[section]" headers,
// "key=value" entries, ';' comments, blank lines, or anything else, which is
// ignored when reading and kept as it is when writing. The first section of a
// name, and the first key of a name in it, win. Writing rewrites only the
// lines it changes; the other lines keep their bytes. The new text goes to a
// temporary file in the same folder, which is renamed over the old one, so a
// reader sees either the old file or the new one. One lock serialises every
// access of this process, so that two writers never lose each other's change.
//
// A write is refused unless what it writes reads back as written: the file
// must stay within what the reader accepts, and names and values must not
// hold line breaks, text with blanks at its ends, a value wrapped in one pair
// of quotes (the reader strips them), or lone UTF-16 surrogates (stored as
// U+FFFD).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "Internal.h"
#include "win32/ThreadSafety.h"

namespace {

constexpr size_t kMaxFileSize = 1u << 20;

// Serialises every read and rewrite of a settings file by this process.
vornic::Mutex g_profileLock;

enum class Encoding { kUtf8, kUtf8WithMark, kUtf16Le };

struct Document {
  Encoding encoding = Encoding::kUtf8;
  std::string newline = "\n";
  std::vector<std::string> lines;  // UTF-8, without line ends
};

enum class LoadResult { kLoaded, kMissing, kUnreadable };

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Line {
  enum Kind { kOther, kSection, kBadSection, kKey } kind = kOther;
  std::string name;
  std::string value;
};

Line Classify(const std::string& text) {
  Line line;
  std::string t = Trim(text);
  if (t.empty() || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t close = t.find(']');
    if (close == std::string::npos) {
      // A broken header still ends the previous section: its keys must not
      // be taken for that section's.
      line.kind = Line::kBadSection;
    } else {
      line.kind = Line::kSection;
      line.name = Trim(t.substr(1, close - 1));
    }
    return line;
  }
  size_t equals = t.find('=');
  if (equals == std::string::npos) return line;
  line.kind = Line::kKey;
  line.name = Trim(t.substr(0, equals));
  line.value = Trim(t.substr(equals + 1));
  const std::string& v = line.value;
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
    line.value = v.substr(1, v.size() - 2);
  }
  return line;
}

void Decode(const std::string& bytes, Document* doc) {
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    doc->encoding = Encoding::kUtf16Le;
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (bytes.size() % 2 != 0) wide.push_back(0xFFFD);
    text = win32::ToUtf8(wide.data(), wide.size());
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    doc->encoding = Encoding::kUtf8WithMark;
    text = bytes.substr(3);
  } else {
    doc->encoding = Encoding::kUtf8;
    text = bytes;
  }
  doc->newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // A line ends at LF, CR LF or a lone CR.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      doc->lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) doc->lines.push_back(text.substr(start));
}

std::string Encode(const Document& doc) {
  std::string text;
  for (const std::string& line : doc.lines) text += line + doc.newline;
  switch (doc.encoding) {
    case Encoding::kUtf8:
      return text;
    case Encoding::kUtf8WithMark:
      return "\xEF\xBB\xBF" + text;
    case Encoding::kUtf16Le: {
      std::u16string wide = win32::FromUtf8(text.data(), text.size());
      std::string bytes = "\xFF\xFE";
      for (char16_t c : wide) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
      }
      return bytes;
    }
  }
  return text;
}

// Reads a regular file of at most kMaxFileSize bytes. *mode receives the
// permission bits of an existing file; *error the errno of a failure.
LoadResult LoadLocked(const std::string& path, Document* doc, mode_t* mode, int* error) VORNIC_REQUIRES(g_profileLock) {
  // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return errno == ENOENT ? LoadResult::kMissing : LoadResult::kUnreadable;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxFileSize) {
    *error = EACCES;
    close(fd);
    return LoadResult::kUnreadable;
  }
  *mode = st.st_mode & 07777;
  std::string bytes;
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes.size() + static_cast<size_t>(n) > kMaxFileSize) {
      *error = n < 0 ? errno : EACCES;
      close(fd);
      return LoadResult::kUnreadable;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  Decode(bytes, doc);
  return LoadResult::kLoaded;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file through a temporary file in the same folder. A new file
// gets the default mode (0666 less the umask); an existing one keeps its own.
bool SaveLocked(const std::string& path, const std::string& bytes, bool existed, mode_t mode, int* error)
    VORNIC_REQUIRES(g_profileLock) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = errno;
    return false;
  }
  bool ok = (!existed || fchmod(fd, mode) == 0) && WriteAll(fd, bytes) && fsync(fd) == 0;
  if (!ok) *error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    *error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = errno;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

size_t FindSection(const Document& doc, const std::string& section, size_t from = 0) {
  for (size_t i = from; i < doc.lines.size(); ++i) {
    Line line = Classify(doc.lines[i]);
    if (line.kind == Line::kSection && SameName(line.name, section)) return i;
  }
  return std::string::npos;
}

// The index after the last line of the section whose header is at start.
size_t SectionEnd(const Document& doc, size_t start) {
  for (size_t i = start + 1; i < doc.lines.size(); ++i) {
    Line::Kind kind = Classify(doc.lines[i]).kind;
    if (kind == Line::kSection || kind == Line::kBadSection) return i;
  }
  return doc.lines.size();
}

bool LookupLocked(const std::string& path, const std::string& section, const std::string& key, std::string* value)
    VORNIC_REQUIRES(g_profileLock) {
  Document doc;
  mode_t mode = 0;
  int error = 0;
  if (LoadLocked(path, &doc, &mode, &error) != LoadResult::kLoaded) return false;
  size_t start = FindSection(doc, section);
  if (start == std::string::npos) return false;
  size_t end = SectionEnd(doc, start);
  for (size_t i = start + 1; i < end; ++i) {
    Line line = Classify(doc.lines[i]);
    if (line.kind == Line::kKey && SameName(line.name, key)) {
      *value = line.value;
      return true;
    }
  }
  return false;
}

// Removes, in one pass, every section of that name (key null) or every
// entry of the key in the first section of that name: removing only the
// first would bring a later one of the same name into view. False when
// nothing changed.
bool Remove(Document* doc, const std::string& section, const std::string* key) {
  std::vector<std::string>& lines = doc->lines;
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  bool inSection = false;     // inside a section of that name
  bool seenSection = false;   // its first one has been met
  bool changed = false;
  for (std::string& text : lines) {
    Line line = Classify(text);
    if (line.kind == Line::kSection || line.kind == Line::kBadSection) {
      bool named = line.kind == Line::kSection && SameName(line.name, section);
      // Entries of a key go from the first section of the name only.
      inSection = named && (key == nullptr || !seenSection);
      seenSection = seenSection || named;
    }
    bool drop = inSection && (key == nullptr || (line.kind == Line::kKey && SameName(line.name, *key)));
    if (drop) {
      changed = true;
    } else {
      kept.push_back(std::move(text));
    }
  }
  lines.swap(kept);
  return changed;
}

// Applies one write to the document; false when nothing changed.
bool Apply(Document* doc, const std::string& section, const std::string* key, const std::string* value) {
  std::vector<std::string>& lines = doc->lines;
  if (key == nullptr || value == nullptr) return Remove(doc, section, key);
  size_t start = FindSection(*doc, section);
  if (start == std::string::npos) {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    lines.push_back(*key + "=" + *value);
    return true;
  }
  size_t end = SectionEnd(*doc, start);
  size_t insertAt = start + 1;
  for (size_t i = start + 1; i < end; ++i) {
    Line line = Classify(lines[i]);
    if (line.kind == Line::kKey && SameName(line.name, *key)) {
      lines[i] = line.name + "=" + *value;  // the key keeps its spelling in the file
      return true;
    }
    if (!Trim(lines[i]).empty()) insertAt = i + 1;
  }
  lines.insert(lines.begin() + static_cast<long>(insertAt), *key + "=" + *value);
  return true;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool HasLoneSurrogate(LPCWSTR text) {
  if (text == nullptr) return false;
  for (size_t i = 0; text[i] != 0; ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// A value the reader would return otherwise than written.
bool ValueChangesOnReading(const std::string& v) {
  if (!v.empty() && (IsBlank(v.front()) || IsBlank(v.back()))) return true;
  return v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0];
}

}  // namespace

extern "C" {

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR file) {
  if (buffer == nullptr || size == 0) return 0;
  // Listing the sections or keys (a null section or key) is not supported.
  if (section == nullptr || key == nullptr) {
    buffer[0] = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string value;
  bool found = false;
  if (file != nullptr) {
    vornic::MutexLock hold(g_profileLock);
    found = LookupLocked(win32::ToNativePath(file), Trim(win32::ToUtf8(section)), Trim(win32::ToUtf8(key)), &value);
  }
  std::u16string result = found ? win32::FromUtf8(value.data(), value.size())
                                : std::u16string(defaultValue != nullptr ? defaultValue : u"");
  return win32::detail::CopyTruncated(result, buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file) {
  std::string value;
  bool found = false;
  if (section != nullptr && key != nullptr && file != nullptr) {
    vornic::MutexLock hold(g_profileLock);
    found = LookupLocked(win32::ToNativePath(file), Trim(win32::ToUtf8(section)), Trim(win32::ToUtf8(key)), &value);
  }
  if (!found || value.empty()) return static_cast<UINT>(defaultValue);
  // An optional sign, then decimal digits up to the first other character;
  // the result wraps modulo 2^32 as the Windows reader's does.
  size_t i = 0;
  bool negative = false;
  if (value[i] == '+' || value[i] == '-') negative = value[i++] == '-';
  UINT result = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    result = result * 10u + static_cast<UINT>(value[i] - '0');
  }
  return negative ? 0u - result : result;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  if (section == nullptr || file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string sectionText = Trim(win32::ToUtf8(section));
  std::string keyText = key != nullptr ? Trim(win32::ToUtf8(key)) : std::string();
  std::string valueText = value != nullptr ? win32::ToUtf8(value) : std::string();
  // Names and values that would read back as other lines (a line break, a
  // ']' in a section name, a key that starts a header or a comment or holds
  // '=') or as other text are refused rather than written.
  if (HasLineBreak(sectionText) || sectionText.find(']') != std::string::npos ||
      (key != nullptr && (HasLineBreak(keyText) || keyText.find('=') != std::string::npos ||
                          (!keyText.empty() && (keyText[0] == '[' || keyText[0] == ';')))) ||
      HasLineBreak(valueText) || ValueChangesOnReading(valueText) || HasLoneSurrogate(section) ||
      HasLoneSurrogate(key) || HasLoneSurrogate(value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win32::ToNativePath(file);
  vornic::MutexLock hold(g_profileLock);
  Document doc;
  mode_t mode = 0;
  int error = 0;
  LoadResult loaded = LoadLocked(path, &doc, &mode, &error);
  if (loaded == LoadResult::kUnreadable) {
    // Rewriting a file that could not be read would lose its contents.
    SetLastError(win32::detail::FileErrorFromErrno(error));
    return FALSE;
  }
  if (!Apply(&doc, sectionText, key != nullptr ? &keyText : nullptr, value != nullptr ? &valueText : nullptr)) {
    return TRUE;
  }
  // A file the reader would refuse would hide every key it holds.
  std::string bytes = Encode(doc);
  if (bytes.size() > kMaxFileSize) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return FALSE;
  }
  if (!SaveLocked(path, bytes, loaded == LoadResult::kLoaded, mode, &error)) {
    SetLastError(win32::detail::FileErrorFromErrno(error));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
