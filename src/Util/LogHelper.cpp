#include "Util/LogHelper.h"



void LogWriteV(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
               const char16_t* fmt, uzo::FormatArgList args) {
  const tagLogObj rec = UzoLog_MakeRecord(level, line, file, function);
  UzoLog_DoUzoLogVW(&rec, tag, fmt, args);
}

void LogWriteText(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
                  const char16_t* text) {
  LogWriteV(file, line, function, level, tag, u"%s",
            uzo::FormatArgs<const char16_t*>(text).list());
}

namespace vornic::log {

std::u16string QualifiedName(const char* pretty) {
  if (pretty == nullptr) return u"";
  std::string s = pretty;
  // clang writes an anonymous namespace as "(anonymous namespace)", gcc as
  // "{anonymous}"; the log gives gcc's form, which holds no '(' or blank.
  static constexpr char kClangAnonymous[] = "(anonymous namespace)";
  for (size_t at = s.find(kClangAnonymous); at != std::string::npos; at = s.find(kClangAnonymous, at)) {
    s.replace(at, sizeof kClangAnonymous - 1, "{anonymous}");
  }
  // The name ends at the '(' that opens the parameter list: the first one at
  // template depth 0 that does not belong to "operator()".
  int depth = 0;
  size_t end = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == '(' && depth == 0) {
      if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && i + 1 < s.size() && s[i + 1] == ')') {
        ++i;
        continue;
      }
      end = i;
      break;
    }
  }
  if (end == std::string::npos) end = s.size();
  // It starts after the last blank at depth 0 before that (the return type).
  size_t begin = 0;
  depth = 0;
  for (size_t i = end; i-- > 0;) {
    char c = s[i];
    if (c == '>') ++depth;
    else if (c == '<' && depth > 0) --depth;
    else if (c == ' ' && depth == 0) {
      begin = i + 1;
      break;
    }
  }
  std::string name = s.substr(begin, end - begin);
  while (!name.empty() && (name[0] == '*' || name[0] == '&')) name.erase(0, 1);
  return std::u16string(name.begin(), name.end());
}

}  // namespace vornic::log
