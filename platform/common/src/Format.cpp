#include "uzo/Format.h"

#include <cstdio>
#include <cstring>

#include "win32/win32.h"

namespace uzo {
namespace {

// Widths and precisions beyond this are cut: no format of ours needs them and
// a format must not be able to ask for an unbounded buffer.
constexpr int kMaxWidth = 4096;

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = -1;
  int precision = -1;
  int narrowTo = 0;  // 16 for "h", 8 for "hh", 0 otherwise
  char conv = 0;
};

// Output sink of one character type.
template <class C>
struct Out;

template <>
struct Out<char16_t> {
  std::u16string s;
  void PutAscii(const char* p, size_t n) { s.append(p, p + n); }
  void PutText(const FormatArg& a, int precision) {
    std::u16string t;
    if (a.kind == FormatArg::kWText) {
      t = a.len == static_cast<size_t>(-1) ? std::u16string(a.ws) : std::u16string(a.ws, a.len);
    } else {
      t = a.len == static_cast<size_t>(-1) ? win32::FromUtf8(a.s) : win32::FromUtf8(a.s, a.len);
    }
    if (precision >= 0 && t.size() > static_cast<size_t>(precision)) t.resize(precision);
    pending = std::move(t);
  }
  void PutChar(uint32_t c) {
    std::u16string t;
    if (c > 0xFFFF) {
      c -= 0x10000;
      t.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      t.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      t.push_back(static_cast<char16_t>(c));
    }
    pending = std::move(t);
  }
  void PutPendingAscii(const char* p, size_t n) { pending.assign(p, p + n); }
  void Flush(const Spec& sp) {
    const size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
    const size_t pad = w > pending.size() ? w - pending.size() : 0;
    if (!sp.left) s.append(pad, u' ');
    s += pending;
    if (sp.left) s.append(pad, u' ');
    pending.clear();
  }
  std::u16string pending;
};

template <>
struct Out<char> {
  std::string s;
  void PutAscii(const char* p, size_t n) { s.append(p, n); }
  void PutText(const FormatArg& a, int precision) {
    std::string t;
    if (a.kind == FormatArg::kText) {
      t = a.len == static_cast<size_t>(-1) ? std::string(a.s) : std::string(a.s, a.len);
    } else {
      t = a.len == static_cast<size_t>(-1) ? win32::ToUtf8(a.ws) : win32::ToUtf8(a.ws, a.len);
    }
    if (precision >= 0 && t.size() > static_cast<size_t>(precision)) t.resize(precision);
    pending = std::move(t);
  }
  void PutChar(uint32_t c) {
    char16_t w[3] = {0, 0, 0};
    if (c > 0xFFFF) {
      c -= 0x10000;
      w[0] = static_cast<char16_t>(0xD800 + (c >> 10));
      w[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      w[0] = static_cast<char16_t>(c);
    }
    pending = c == 0 ? std::string(1, '\0') : win32::ToUtf8(w);
  }
  void PutPendingAscii(const char* p, size_t n) { pending.assign(p, n); }
  void Flush(const Spec& sp) {
    const size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
    const size_t pad = w > pending.size() ? w - pending.size() : 0;
    if (!sp.left) s.append(pad, ' ');
    s += pending;
    if (sp.left) s.append(pad, ' ');
    pending.clear();
  }
  std::string pending;
};

bool IsText(const FormatArg& a) { return a.kind == FormatArg::kWText || a.kind == FormatArg::kText; }
bool IsNullText(const FormatArg& a) {
  return (a.kind == FormatArg::kWText && a.ws == nullptr) || (a.kind == FormatArg::kText && a.s == nullptr);
}

// The argument's value as a signed or unsigned 64-bit number, with the
// signedness of the conversion applied at the argument's own width.
int64_t AsSigned(const FormatArg& a, int narrowTo) {
  int64_t v = 0;
  switch (a.kind) {
    case FormatArg::kInt: v = a.i; break;
    case FormatArg::kUInt:
      v = a.size == 8 ? static_cast<int64_t>(a.u)
          : a.size == 4 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(a.u)))
                        : static_cast<int64_t>(a.u);
      break;
    case FormatArg::kDouble: v = static_cast<int64_t>(a.d); break;
    case FormatArg::kPtr: v = static_cast<int64_t>(reinterpret_cast<uintptr_t>(a.p)); break;
    default: break;
  }
  if (narrowTo == 16) v = static_cast<int16_t>(v);
  if (narrowTo == 8) v = static_cast<int8_t>(v);
  return v;
}

uint64_t AsUnsigned(const FormatArg& a, int narrowTo) {
  uint64_t v = 0;
  switch (a.kind) {
    case FormatArg::kInt:
      v = a.size == 8 ? static_cast<uint64_t>(a.i) : static_cast<uint64_t>(static_cast<uint32_t>(a.i));
      break;
    case FormatArg::kUInt: v = a.u; break;
    case FormatArg::kDouble: v = static_cast<uint64_t>(static_cast<int64_t>(a.d)); break;
    case FormatArg::kPtr: v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a.p)); break;
    default: break;
  }
  if (narrowTo == 16) v = static_cast<uint16_t>(v);
  if (narrowTo == 8) v = static_cast<uint8_t>(v);
  return v;
}

// Rebuilds a C format for one number with the flags of the conversion, so that
// snprintf does the padding and sign rules.
std::string CSpec(const Spec& sp, const char* length, char conv) {
  std::string f = "%";
  if (sp.left) f += '-';
  if (sp.plus) f += '+';
  if (sp.space) f += ' ';
  if (sp.alt) f += '#';
  if (sp.zero) f += '0';
  if (sp.width >= 0) f += std::to_string(sp.width);
  if (sp.precision >= 0) f += "." + std::to_string(sp.precision);
  f += length;
  f += conv;
  return f;
}

template <class C>
void EmitNumber(Out<C>& out, const Spec& sp, const FormatArg& a) {
  char buf[kMaxWidth + 512];
  int n = 0;
  switch (sp.conv) {
    case 'd':
    case 'i':
      n = std::snprintf(buf, sizeof buf, CSpec(sp, "ll", 'd').c_str(),
                        static_cast<long long>(AsSigned(a, sp.narrowTo)));
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      n = std::snprintf(buf, sizeof buf, CSpec(sp, "ll", sp.conv).c_str(),
                        static_cast<unsigned long long>(AsUnsigned(a, sp.narrowTo)));
      break;
    case 'p': {
      Spec p = sp;
      p.precision = 16;
      p.alt = false;
      n = std::snprintf(buf, sizeof buf, CSpec(p, "ll", 'X').c_str(),
                        static_cast<unsigned long long>(AsUnsigned(a, 0)));
      break;
    }
    default: {  // e E f F g G a A
      double d = a.kind == FormatArg::kDouble ? a.d
                 : a.kind == FormatArg::kInt  ? static_cast<double>(a.i)
                                              : static_cast<double>(a.u);
      n = std::snprintf(buf, sizeof buf, CSpec(sp, "", sp.conv).c_str(), d);
      break;
    }
  }
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= sizeof buf) n = sizeof buf - 1;
  out.PutAscii(buf, static_cast<size_t>(n));
}

// The arguments of one format, taken in order.
class ArgCursor {
 public:
  explicit ArgCursor(FormatArgList args) : args_(args) {}
  // The next argument, or null when none is left.
  const FormatArg* Take() { return next_ < args_.count ? &args_.args[next_++] : nullptr; }

 private:
  FormatArgList args_;
  size_t next_ = 0;
};

// Reads a width or precision at p: digits, or '*' taking it from the next
// argument (a negative width means left-aligned, a negative precision none).
// False when '*' finds no argument left.
template <class C>
bool ReadNumber(const C*& p, ArgCursor& args, Spec& sp, int* dst) {
  if (*p == C('*')) {
    ++p;
    const FormatArg* a = args.Take();
    if (a == nullptr) return false;
    int64_t v = AsSigned(*a, 0);
    if (dst == &sp.width && v < 0) {
      sp.left = true;
      v = -v;
    }
    *dst = v < 0 ? -1 : static_cast<int>(v > kMaxWidth ? kMaxWidth : v);
    return true;
  }
  int v = 0;
  bool any = false;
  while (*p >= C('0') && *p <= C('9')) {
    if (v < kMaxWidth) v = v * 10 + (*p - C('0'));
    any = true;
    ++p;
  }
  if (any) *dst = v > kMaxWidth ? kMaxWidth : v;
  return true;
}

// Reads flags, width, precision and length modifiers of a conversion, from
// behind its '%' up to the conversion character, where p is left. False
// when a '*' found no argument (the conversion is then printed as it stands).
template <class C>
bool ReadSpec(const C*& p, ArgCursor& args, Spec* sp) {
  for (;; ++p) {
    if (*p == C('-')) sp->left = true;
    else if (*p == C('+')) sp->plus = true;
    else if (*p == C(' ')) sp->space = true;
    else if (*p == C('#')) sp->alt = true;
    else if (*p == C('0')) sp->zero = true;
    else break;
  }
  bool found = ReadNumber(p, args, *sp, &sp->width);
  if (*p == C('.')) {
    ++p;
    sp->precision = 0;
    found = ReadNumber(p, args, *sp, &sp->precision) && found;
  }
  // Length modifiers: only "h"/"hh" change a value; the rest are accepted
  // because Windows formats carry them (l, ll, I64, I32, w, z, ...).
  for (bool more = true; more;) {
    switch (*p) {
      case C('h'):
        sp->narrowTo = sp->narrowTo == 16 ? 8 : 16;
        ++p;
        break;
      case C('l'): case C('L'): case C('q'): case C('j'): case C('z'): case C('t'): case C('w'):
        ++p;
        break;
      case C('I'):
        ++p;
        if ((p[0] == C('6') && p[1] == C('4')) || (p[0] == C('3') && p[1] == C('2'))) p += 2;
        break;
      default:
        more = false;
    }
  }
  return found;
}

// %s and %S, and any conversion given a text: the text (cut to the
// precision for %s), "(null)" for a null one, else the value as text.
template <class C>
void EmitText(Out<C>& out, const Spec& sp, const FormatArg& a) {
  if (IsText(a) && !IsNullText(a)) {
    out.PutText(a, sp.conv == 's' || sp.conv == 'S' ? sp.precision : -1);
  } else if (IsNullText(a)) {
    out.PutPendingAscii("(null)", 6);
  } else if (a.kind == FormatArg::kDouble) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%g", a.d);
    out.PutPendingAscii(buf, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (a.kind == FormatArg::kPtr) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.p)));
    out.PutPendingAscii(buf, n > 0 ? static_cast<size_t>(n) : 0);
  } else {
    std::string t = a.kind == FormatArg::kInt ? std::to_string(a.i) : std::to_string(a.u);
    out.PutPendingAscii(t.data(), t.size());
  }
  out.Flush(sp);
}

// %c and %C: one code point; one that cannot be encoded becomes U+FFFD.
template <class C>
void EmitChar(Out<C>& out, const Spec& sp, const FormatArg& a) {
  uint32_t c = static_cast<uint32_t>(AsUnsigned(a, 0));
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF && sizeof(C) == 1)) c = 0xFFFD;
  out.PutChar(c);
  out.Flush(sp);
}

// One conversion at p (behind its '%'), with the arguments it takes; p is
// left behind it. Conversions that cannot be carried out (unknown, without
// an argument, cut off by the end of the format) are printed as they stand.
// False when the format ended inside the conversion.
template <class C>
bool Convert(Out<C>& out, const C* start, const C*& p, ArgCursor& args) {
  Spec sp;
  const bool found = ReadSpec(p, args, &sp);
  const C conv = *p;
  if (conv == 0) {
    out.s.append(start, p);
    return false;
  }
  ++p;
  sp.conv = static_cast<char>(conv);
  if (conv >= 0x80 || std::strchr("diuoxXcCsSpeEfFgGaAn", sp.conv) == nullptr) {
    out.s.append(start, p);
    return true;
  }
  if (sp.conv == 'n') {
    args.Take();  // consumes its argument, writes nothing
    return true;
  }
  const FormatArg* a = found ? args.Take() : nullptr;
  if (a == nullptr || a->kind == FormatArg::kNone) {
    out.s.append(start, p);
    return true;
  }
  if (sp.left) sp.zero = false;
  if (sp.conv == 's' || sp.conv == 'S' || IsText(*a)) {
    EmitText(out, sp, *a);
  } else if (sp.conv == 'c' || sp.conv == 'C') {
    EmitChar(out, sp, *a);
  } else {
    EmitNumber(out, sp, *a);
  }
  return true;
}

template <class C>
std::basic_string<C> Run(const C* fmt, FormatArgList list) {
  Out<C> out;
  if (fmt == nullptr) return {};
  ArgCursor args(list);
  const C* p = fmt;
  while (*p) {
    if (*p != C('%')) {
      const C* q = p;
      while (*q && *q != C('%')) ++q;
      out.s.append(p, q);
      p = q;
      continue;
    }
    const C* start = p++;
    if (*p == C('%')) {
      out.s.push_back(C('%'));
      ++p;
      continue;
    }
    if (!Convert(out, start, p, args)) break;
  }
  return std::move(out.s);
}

}  // namespace

std::u16string VFormatW(const char16_t* fmt, FormatArgList args) { return Run<char16_t>(fmt, args); }
std::string VFormatA(const char* fmt, FormatArgList args) { return Run<char>(fmt, args); }

}  // namespace uzo
