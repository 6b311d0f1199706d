/*
 * Wraps std::u16string (CUzoStringW) and std::string (CUzoStringA) behind int positions and
 * counts, each member forwarding to one template in the anonymous namespace so both classes behave
 * alike. Negative or past-the-end positions give -1, an empty string or no change rather than an
 * exception, and a null text pointer counts as empty or is ignored. GetBuffer and ReleaseBuffer
 * are used as a pair: the caller writes through the buffer, then ReleaseBuffer fixes the length.
 */
#include "uzo/UzoString.h"

#include <cstring>

namespace {

template <class S>
int FindIn(const S& s, const typename S::value_type* text, int start) {
  // start may equal the size, so in "ab" a search from 2 still runs and finds only the empty text.
  if (text == nullptr || start < 0 || static_cast<size_t>(start) > s.size()) return -1;
  size_t at = s.find(text, static_cast<size_t>(start));
  return at == S::npos ? -1 : static_cast<int>(at);
}

template <class S>
int FindCh(const S& s, typename S::value_type ch, int start) {
  // Unlike FindIn, start equal to the size is -1, as no character lies there.
  if (start < 0 || static_cast<size_t>(start) >= s.size()) return -1;
  size_t at = s.find(ch, static_cast<size_t>(start));
  return at == S::npos ? -1 : static_cast<int>(at);
}

template <class S>
S MidOf(const S& s, int first, int count) {
  // A negative first counts as 0, and substr stops at the end, so "abcdef" with first 4 and count
  // 10 gives "ef".
  if (first < 0) first = 0;
  if (static_cast<size_t>(first) >= s.size()) return S();
  size_t n = count < 0 ? S::npos : static_cast<size_t>(count);
  return s.substr(static_cast<size_t>(first), n);
}

template <class S>
int DeleteIn(S& s, int index, int count) {
  if (index >= 0 && count > 0 && static_cast<size_t>(index) < s.size()) {
    // erase stops at the end, so "abcdef" with index 4 and count 10 becomes "abcd" and 4 is
    // returned.
    s.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  }
  return static_cast<int>(s.size());
}

template <class S>
void TrimIn(S& s, typename S::value_type ch) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ch) ++b;
  while (e > b && s[e - 1] == ch) --e;
  // Only ch is stripped, from both ends, so "--a-b--" with '-' becomes "a-b"; a string made only
  // of ch becomes empty.
  s = s.substr(b, e - b);
}

template <class S>
void LowerIn(S& s) {
  for (auto& c : s) {
    // Only ASCII A to Z change; every other unit is left as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c - 'A' + 'a');
  }
}

template <class S>
typename S::value_type* BufferOf(S& s, int minLength) {
  // The string only grows here; a larger string keeps its length and contents.
  if (minLength > 0 && static_cast<size_t>(minLength) > s.size()) s.resize(static_cast<size_t>(minLength));
  return &s[0];
}

template <class S>
void ReleaseIn(S& s, int newLength) {
  // A newLength from 0 to the size sets the length as given; a negative or larger value falls
  // through to the terminator search below.
  if (newLength >= 0 && static_cast<size_t>(newLength) <= s.size()) {
    s.resize(static_cast<size_t>(newLength));
    return;
  }
  size_t z = s.find(typename S::value_type(0));
  // With no zero unit, the string keeps its whole length.
  if (z != S::npos) s.resize(z);
}

}  // namespace

CUzoStringW::CUzoStringW(const char16_t* text) {
  if (text) s_ = text;
}
CUzoStringW::CUzoStringW(const char16_t* text, int length) {
  // A length of zero or less leaves the string empty, as a null text does.
  if (text && length > 0) s_.assign(text, static_cast<size_t>(length));
}
CUzoStringW::CUzoStringW(char16_t ch, int count) {
  if (count > 0) s_.assign(static_cast<size_t>(count), ch);
}
CUzoStringW& CUzoStringW::operator=(const char16_t* text) {
  if (text == nullptr) s_.clear();
  else s_ = std::u16string(text);  // a copy first: text may point into s_
  return *this;
}
CUzoStringW& CUzoStringW::operator+=(const char16_t* text) {
  // Built as a copy first, as in operator=, since text may point into s_.
  if (text) s_ += std::u16string(text);
  return *this;
}
CUzoStringW& CUzoStringW::Append(const char16_t* text, int length) {
  if (text == nullptr) return *this;
  // A negative length appends up to text's terminator.
  if (length < 0) s_ += std::u16string(text);
  else s_ += std::u16string(text, static_cast<size_t>(length));
  return *this;
}
char16_t* CUzoStringW::GetBuffer(int minLength) { return BufferOf(s_, minLength); }
void CUzoStringW::ReleaseBuffer(int newLength) { ReleaseIn(s_, newLength); }
int CUzoStringW::Find(const char16_t* text, int start) const { return FindIn(s_, text, start); }
int CUzoStringW::Find(char16_t ch, int start) const { return FindCh(s_, ch, start); }
int CUzoStringW::ReverseFind(char16_t ch) const {
  size_t at = s_.rfind(ch);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}
CUzoStringW CUzoStringW::Left(int count) const {
  // A count past the end gives the whole string, since substr stops there.
  return count <= 0 ? CUzoStringW() : CUzoStringW(s_.substr(0, static_cast<size_t>(count)));
}
CUzoStringW CUzoStringW::Mid(int first, int count) const { return CUzoStringW(MidOf(s_, first, count)); }
int CUzoStringW::Delete(int index, int count) { return DeleteIn(s_, index, count); }
CUzoStringW& CUzoStringW::Trim(char16_t ch) { TrimIn(s_, ch); return *this; }
CUzoStringW& CUzoStringW::MakeLower() { LowerIn(s_); return *this; }
// A null text compares as the empty string.
int CUzoStringW::Compare(const char16_t* text) const { return s_.compare(text ? text : u""); }

CUzoStringA::CUzoStringA(const char* text) {
  if (text) s_ = text;
}
CUzoStringA::CUzoStringA(const char* bytes, int length) {
  if (bytes && length > 0) s_.assign(bytes, static_cast<size_t>(length));
}
CUzoStringA& CUzoStringA::operator=(const char* text) {
  if (text == nullptr) s_.clear();
  else s_ = std::string(text);
  return *this;
}
CUzoStringA& CUzoStringA::operator+=(const char* text) {
  if (text) s_ += std::string(text);
  return *this;
}
CUzoStringA& CUzoStringA::Append(const char* bytes, int length) {
  if (bytes == nullptr) return *this;
  if (length < 0) s_ += std::string(bytes);
  else s_ += std::string(bytes, static_cast<size_t>(length));
  return *this;
}
char* CUzoStringA::GetBuffer(int minLength) { return BufferOf(s_, minLength); }
void CUzoStringA::ReleaseBuffer(int newLength) { ReleaseIn(s_, newLength); }
int CUzoStringA::Find(const char* text, int start) const { return FindIn(s_, text, start); }
int CUzoStringA::Find(char ch, int start) const { return FindCh(s_, ch, start); }
CUzoStringA CUzoStringA::Left(int count) const {
  return count <= 0 ? CUzoStringA() : CUzoStringA(s_.substr(0, static_cast<size_t>(count)));
}
CUzoStringA CUzoStringA::Mid(int first, int count) const { return CUzoStringA(MidOf(s_, first, count)); }
int CUzoStringA::Delete(int index, int count) { return DeleteIn(s_, index, count); }
CUzoStringA& CUzoStringA::Trim(char ch) { TrimIn(s_, ch); return *this; }
CUzoStringA& CUzoStringA::MakeLower() { LowerIn(s_); return *this; }
// Same as CUzoStringW::Compare: a null text is taken as the empty string.
int CUzoStringA::Compare(const char* text) const { return s_.compare(text ? text : ""); }
