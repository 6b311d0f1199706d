// The base library's strings: CUzoStringW holds UTF-16 text, CUzoStringA
// 8-bit text (UTF-8 or GBK bytes). Both have value semantics, may hold zero
// characters inside, and always keep a terminating zero after their content.
#pragma once

#include <cstddef>
#include <string>

#include "uzo/Format.h"
#include "uzo/UzoApi.h"

class UZO_API CUzoStringW {
 public:
  CUzoStringW() = default;
  CUzoStringW(const char16_t* text);  // null reads as empty
  CUzoStringW(const char16_t* text, int length);
  CUzoStringW(char16_t ch, int count = 1);
  CUzoStringW(const std::u16string& text) : s_(text) {}
  CUzoStringW(const CUzoStringW&) = default;
  CUzoStringW(CUzoStringW&&) noexcept = default;
  CUzoStringW& operator=(const CUzoStringW&) = default;
  CUzoStringW& operator=(CUzoStringW&&) noexcept = default;
  CUzoStringW& operator=(const char16_t* text);

  CUzoStringW& operator+=(const CUzoStringW& other) { s_ += other.s_; return *this; }
  CUzoStringW& operator+=(const char16_t* text);
  CUzoStringW& operator+=(char16_t ch) { s_ += ch; return *this; }
  CUzoStringW& Append(const char16_t* text, int length = -1);

  // Replaces the content with the formatted text (see uzo/Format.h).
  template <size_t N, class... A>
  void Format(char16_t (&fmt)[N], const A&... args) = delete;  // never a writable array
  template <size_t N, class... A>
  void Format(const char16_t (&fmt)[N], const A&... args) {
    s_ = uzo::VFormatW(fmt, uzo::FormatArgs<A...>(args...).list());
  }

  // Writable access to the content. With minLength > current length the
  // content is first extended with zeros; ReleaseBuffer then sets the length
  // to the first zero (or to newLength when given).
  char16_t* GetBuffer(int minLength = 0);
  void ReleaseBuffer(int newLength = -1);

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }

  // Index of the first match at or after start, or -1.
  int Find(const char16_t* text, int start = 0) const;
  int Find(char16_t ch, int start = 0) const;
  int ReverseFind(char16_t ch) const;
  CUzoStringW Left(int count) const;
  CUzoStringW Mid(int first, int count = -1) const;
  // Removes count characters at index; returns the new length.
  int Delete(int index, int count = 1);
  // Removes the character from both ends, as often as it stands there.
  CUzoStringW& Trim(char16_t ch);
  CUzoStringW& MakeLower();  // ASCII letters
  // 0 when equal, <0 or >0 by UTF-16 code unit order.
  int Compare(const char16_t* text) const;

  const char16_t* GetString() const { return s_.c_str(); }
  operator const char16_t*() const { return s_.c_str(); }
  const std::u16string& str() const { return s_; }

  friend bool operator<(const CUzoStringW& a, const CUzoStringW& b) { return a.s_ < b.s_; }
  friend bool operator==(const CUzoStringW& a, const CUzoStringW& b) { return a.s_ == b.s_; }
  friend bool operator!=(const CUzoStringW& a, const CUzoStringW& b) { return a.s_ != b.s_; }
  friend CUzoStringW operator+(const CUzoStringW& a, const CUzoStringW& b) { return CUzoStringW(a.s_ + b.s_); }
  friend CUzoStringW operator+(const CUzoStringW& a, const char16_t* b) { CUzoStringW r(a); r += b; return r; }
  friend CUzoStringW operator+(const char16_t* a, const CUzoStringW& b) { CUzoStringW r(a); r += b; return r; }
  friend CUzoStringW operator+(char16_t a, const CUzoStringW& b) { CUzoStringW r(a); r += b; return r; }
  friend CUzoStringW operator+(const CUzoStringW& a, char16_t b) { CUzoStringW r(a); r += b; return r; }

 private:
  std::u16string s_;
};

class UZO_API CUzoStringA {
 public:
  CUzoStringA() = default;
  CUzoStringA(const char* text);  // null reads as empty
  CUzoStringA(const char* bytes, int length);
  CUzoStringA(const std::string& bytes) : s_(bytes) {}
  CUzoStringA& operator=(const char* text);
  CUzoStringA& operator+=(const CUzoStringA& other) { s_ += other.s_; return *this; }
  CUzoStringA& operator+=(const char* text);
  CUzoStringA& Append(const char* bytes, int length = -1);

  template <size_t N, class... A>
  void Format(char (&fmt)[N], const A&... args) = delete;  // never a writable array
  template <size_t N, class... A>
  void Format(const char (&fmt)[N], const A&... args) {
    s_ = uzo::VFormatA(fmt, uzo::FormatArgs<A...>(args...).list());
  }

  char* GetBuffer(int minLength = 0);
  void ReleaseBuffer(int newLength = -1);
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  int Find(const char* text, int start = 0) const;
  int Find(char ch, int start = 0) const;
  CUzoStringA Left(int count) const;
  CUzoStringA Mid(int first, int count = -1) const;
  int Delete(int index, int count = 1);
  CUzoStringA& Trim(char ch);
  CUzoStringA& MakeLower();
  int Compare(const char* text) const;

  const char* GetString() const { return s_.c_str(); }
  operator const char*() const { return s_.c_str(); }
  const std::string& str() const { return s_; }

  friend bool operator<(const CUzoStringA& a, const CUzoStringA& b) { return a.s_ < b.s_; }
  friend bool operator==(const CUzoStringA& a, const CUzoStringA& b) { return a.s_ == b.s_; }
  friend bool operator!=(const CUzoStringA& a, const CUzoStringA& b) { return a.s_ != b.s_; }
  friend CUzoStringA operator+(const CUzoStringA& a, const CUzoStringA& b) { return CUzoStringA(a.s_ + b.s_); }

 private:
  std::string s_;
};

// A wide text handed to the data objects as key or value: a private copy of
// the text with a writable pointer.
class UZO_API CUzoBSTR {
 public:
  CUzoBSTR(const char16_t* text) : s_(text ? text : u"") {}
  CUzoBSTR(const CUzoStringW& text) : s_(text.str()) {}
  operator char16_t*() { return &s_[0]; }
  char16_t* Get() { return &s_[0]; }
  int Length() const { return static_cast<int>(s_.size()); }

 private:
  std::u16string s_;
};

inline uzo::FormatArg MakeFormatArg(const CUzoStringW& v) { return uzo::MakeFormatArg(v.str()); }
inline uzo::FormatArg MakeFormatArg(const CUzoStringA& v) { return uzo::MakeFormatArg(v.str()); }
