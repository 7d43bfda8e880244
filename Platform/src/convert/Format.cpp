/*
 * Expands printf-style format strings into narrow or UTF-16 text from a list of typed arguments,
 * and copies finished text into fixed buffers. Run passes literal text through and hands each
 * parsed directive to Convert, which draws on one shared argument cursor: star width first, then
 * star precision, then the value. Integers, reals and pointers are built as ASCII and meet in
 * Field, which places the padding. Characters and strings convert between the ANSI code page and
 * UTF-16 and pad themselves. Copy is a separate last step that cuts the finished text to a buffer
 * by mode.
 */
#include "platform/format.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstring>

#include "platform/codepage.h"

namespace platform {
namespace {

using format_detail::Size;
using format_detail::Directive;
namespace fd = format_detail;

// Reals print at most this many fraction digits; the rest of a longer
// precision is zeros, as the exact binary value has no more digits anyway.
constexpr int kMaxRealPrecision = 400;

// One instance serves one Run: the argument cursor is not rewound and the output is moved out at
// the end. Format and arguments are held as views, so both must outlive the object.
template <typename Char>
class Formatter {
 public:
  Formatter(std::basic_string_view<Char> format, std::span<const FormatArg> args)
      : format_(format), args_(args) {}

  std::basic_string<Char> Run() {
    out_.reserve(format_.size() + 16 * args_.size());
    for (std::size_t pos = 0; pos < format_.size();) {
      const std::size_t percent = format_.find(Char('%'), pos);
      if (percent == std::basic_string_view<Char>::npos) {
        out_.append(format_.substr(pos));
        break;
      }
      out_.append(format_.substr(pos, percent - pos));
      Directive directive;
      // ParseSpec starts just after the percent sign, and its return value is where the scan
      // resumes. It must lie beyond the percent sign, or the loop would find the same one again.
      pos = fd::ParseSpec(format_, percent + 1, directive);
      Convert(directive);
    }
    return std::move(out_);
  }

 private:
  static constexpr bool kWide = std::is_same_v<Char, char16_t>;

  // Each call uses up one argument. Null means the list has run out, which the callers turn into a
  // mismatch.
  const FormatArg* Next() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

  // A mismatch is a programming error; release builds show it as "?".
  void Mismatch() {
    // The negated string literal is false, so the assertion fails whenever it is reached and shows
    // its text.
    assert(!"format argument does not match its conversion");
    out_.push_back(Char('?'));
  }

  // Reads the argument behind a "*". A negative width means left alignment, so -8 sets kLeft and
  // gives width 8. A negative precision becomes -1, the mark for no precision given. On failure
  // value stays unchanged, though an argument of the wrong kind has been used up.
  bool TakeStar(int& value, bool isWidth, Directive& directive) {
    const FormatArg* arg = Next();
    if (!arg || !fd::IsInteger(arg->kind)) return false;
    const auto v = static_cast<int>(arg->i);
    if (isWidth && v < 0) {
      directive.flags |= fd::kLeft;
      // INT_MIN has no positive counterpart in int, so negating it would overflow.
      value = v == INT_MIN ? INT_MAX : -v;
    } else {
      value = v < 0 ? -1 : v;
    }
    return true;
  }

  // Takes the directive by value because TakeStar writes the width, precision and flags into it.
  // After a mismatch the cursor stays where it is, and later directives go on with the arguments
  // that follow.
  void Convert(Directive directive) {
    if (directive.conversion == '%') {
      out_.push_back(Char('%'));
      return;
    }
    // Leaves before any argument is taken, so the next directive still gets its own.
    if (directive.conversion == 0) return Mismatch();
    // Width must be read before precision, since that is the order in which printf callers pass
    // them.
    if (directive.widthStar && !TakeStar(directive.width, true, directive)) return Mismatch();
    if (directive.precisionStar && !TakeStar(directive.precision, false, directive)) return Mismatch();
    const FormatArg* arg = Next();
    // Integer and Real read arg.u and arg.d without looking at the kind again, so they depend on
    // this check.
    if (!arg || !fd::Accepts(directive, arg->kind, kWide)) return Mismatch();
    switch (directive.conversion) {
      case 'c':
      case 'C':
        return Character(directive, *arg);
      case 's':
      case 'S':
        return String(directive, *arg);
      case 'p':
        return Pointer(directive, *arg);
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        return Real(directive, arg->d);
      default:
        return Integer(directive, *arg);
    }
  }

  void Pad(int count, Char fill) {
    if (count > 0) out_.append(static_cast<std::size_t>(count), fill);
  }

  // Writes prefix (sign, "0x") and body into the field width.
  void Field(const Directive& directive, std::string_view prefix, std::string_view body, bool zeroPad) {
    const int length = static_cast<int>(prefix.size() + body.size());
    const int padding = directive.width > length ? directive.width - length : 0;
    // With width 8, prefix "-" and body "42" the padding is 5. It goes before the sign as blanks,
    // between sign and digits as zeros ("-0000042"), or after the digits as blanks. Left alignment
    // wins over zero padding.
    if (!(directive.flags & fd::kLeft) && !zeroPad) Pad(padding, Char(' '));
    AppendAscii(prefix);
    if (!(directive.flags & fd::kLeft) && zeroPad) Pad(padding, Char('0'));
    AppendAscii(body);
    if (directive.flags & fd::kLeft) Pad(padding, Char(' '));
  }

  // Widening each char by a cast is right only for ASCII, so text in the ANSI code page must not
  // come through here.
  void AppendAscii(std::string_view text) {
    for (char c : text) out_.push_back(static_cast<Char>(c));
  }

  void Integer(const Directive& directive, const FormatArg& arg) {
    const bool isSigned = directive.conversion == 'd' || directive.conversion == 'i';
    unsigned long long magnitude = 0;
    bool negative = false;
    const unsigned long long raw = arg.u;
    // The argument holds 64 bits, and the directive's size decides how many count. With
    // Size::Byte, 300 is cut to 44, and 200 read as signed becomes -56.
    const auto narrowed = Narrow(raw, directive.size);
    if (isSigned) {
      const long long value = SignExtend(narrowed, directive.size);
      negative = value < 0;
      // The subtraction is done unsigned because the lowest long long has magnitude 2^63, which
      // does not fit the signed type.
      magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                           : static_cast<unsigned long long>(value);
    } else {
      magnitude = narrowed;
    }
    const int base = directive.conversion == 'o' ? 8
                     : (directive.conversion == 'x' || directive.conversion == 'X') ? 16
                                                                           : 10;
    // A 64-bit value needs at most 22 digits in octal, the longest base used here, so to_chars
    // cannot run out of room and its error code is ignored.
    char digits[72];
    std::size_t n = 0;
    // An explicit precision of 0 prints no digits for the value zero; sign and padding may still
    // appear.
    if (!(directive.precision == 0 && magnitude == 0)) {
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude, base);
      (void)ec;
      n = static_cast<std::size_t>(end - digits);
      if (directive.conversion == 'X')
        for (std::size_t i = 0; i < n; ++i)
          if (digits[i] >= 'a') digits[i] = static_cast<char>(digits[i] - 32);
    }
    std::string body;
    // Precision is the least number of digits: 42 with precision 5 becomes "00042".
    if (directive.precision > static_cast<int>(n)) body.assign(directive.precision - n, '0');
    body.append(digits, n);
    // The octal mark is a leading zero, added only if the digits do not start with one already. So
    // 8 gives "010", but with precision 4 it stays "0010". Zero with precision 0 has an empty body
    // and gets its "0" here.
    if (base == 8 && (directive.flags & fd::kAlternate) && (body.empty() || body[0] != '0'))
      body.insert(body.begin(), '0');
    std::string prefix;
    if (negative) prefix = "-";
    else if (isSigned && (directive.flags & fd::kPlus)) prefix = "+";
    else if (isSigned && (directive.flags & fd::kSpace)) prefix = " ";
    if (base == 16 && (directive.flags & fd::kAlternate) && magnitude != 0)
      prefix += directive.conversion == 'X' ? "0X" : "0x";
    // A given precision switches the zero flag off, so "%08.3d" prints 42 as five blanks and
    // "042".
    const bool zeroPad = (directive.flags & fd::kZero) && directive.precision < 0;
    Field(directive, prefix, body, zeroPad);
  }

  // Sizes without a case of their own keep 32 bits.
  static unsigned long long Narrow(unsigned long long v, Size size) {
    switch (size) {
      case Size::Byte: return v & 0xFFu;
      case Size::Short: return v & 0xFFFFu;
      case Size::LongLong: return v;
      default: return v & 0xFFFFFFFFu;
    }
  }

  // Expects a value already cut by Narrow and restores its sign: 0xFF as a byte becomes -1.
  static long long SignExtend(unsigned long long v, Size size) {
    switch (size) {
      case Size::Byte: return static_cast<std::int8_t>(v);
      case Size::Short: return static_cast<std::int16_t>(v);
      case Size::LongLong: return static_cast<long long>(v);
      default: return static_cast<std::int32_t>(v);
    }
  }

  void Real(const Directive& directive, double value) {
    const bool upper = directive.conversion >= 'A' && directive.conversion <= 'Z';
    // The sign bit is read directly because a comparison with zero would miss -0.0. The digits are
    // then made from the absolute value.
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    std::string body;
    if (!std::isfinite(magnitude)) {
      body = std::isnan(magnitude) ? "nan" : "inf";
    } else {
      body = RealDigits(directive, magnitude);
    }
    if (upper)
      for (auto& c : body)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    std::string prefix;
    if (negative) prefix = "-";
    else if (directive.flags & fd::kPlus) prefix = "+";
    else if (directive.flags & fd::kSpace) prefix = " ";
    if (directive.conversion == 'a' || directive.conversion == 'A') prefix += upper ? "0X" : "0x";
    // Infinities and NaNs are padded with blanks even when the zero flag is set.
    const bool zeroPad = (directive.flags & fd::kZero) && std::isfinite(magnitude);
    Field(directive, prefix, body, zeroPad);
  }

  static std::string RealDigits(const Directive& directive, double magnitude) {
    // Setting bit 0x20 folds ASCII capitals to lower case, so each conversion is compared once.
    const char c = static_cast<char>(directive.conversion | 0x20);
    int precision = directive.precision < 0 ? 6 : directive.precision;
    int extraZeros = 0;
    // Precision beyond the cap is made up with zeros afterwards. For %g it counts significant
    // digits rather than fraction digits, so there it is only clamped below.
    if (precision > kMaxRealPrecision && c != 'g') {
      extraZeros = precision - kMaxRealPrecision;
      precision = kMaxRealPrecision;
    }
    const auto format = c == 'f'   ? std::chars_format::fixed
                        : c == 'e' ? std::chars_format::scientific
                        : c == 'a' ? std::chars_format::hex
                                   : std::chars_format::general;
    if (c == 'g' && precision == 0) precision = 1;
    if (c == 'g' && precision > kMaxRealPrecision) precision = kMaxRealPrecision;
    // The longest fixed output is 309 integer digits, a point and 400 fraction digits, 710
    // characters in all, which fits the 800 here.
    char buffer[400 + kMaxRealPrecision];
    // Without a precision, %a uses the overload that writes as many digits as the exact value
    // needs; the other conversions fall back to 6.
    const auto [end, ec] =
        directive.precision < 0 && c == 'a'
            ? std::to_chars(buffer, buffer + sizeof buffer, magnitude, format)
            : std::to_chars(buffer, buffer + sizeof buffer, magnitude, format, precision);
    if (ec != std::errc()) return "?";
    std::string body(buffer, end);
    if (extraZeros > 0) {
      const auto e = body.find('e');
      body.insert(e == std::string::npos ? body.size() : e, static_cast<std::size_t>(extraZeros), '0');
    }
    // The alternate flag asks for a point even without fraction digits, placed before any
    // exponent: "3e+00" becomes "3.e+00".
    if ((directive.flags & fd::kAlternate) && body.find('.') == std::string::npos) {
      const auto e = body.find_first_of("ep");
      body.insert(e == std::string::npos ? body.size() : e, 1, '.');
    }
    return body;
  }

  void Character(const Directive& directive, const FormatArg& arg) {
    Char c;
    if (fd::TakesWide(directive, kWide)) {
      c = ToOutputChar(static_cast<char16_t>(arg.u));
    } else {
      c = ToOutputChar(static_cast<char>(arg.u));
    }
    const int padding = directive.width > 1 ? directive.width - 1 : 0;
    if (!(directive.flags & fd::kLeft)) Pad(padding, Char(' '));
    out_.push_back(c);
    if (directive.flags & fd::kLeft) Pad(padding, Char(' '));
  }

  static Char ToOutputChar(char16_t c) {
    if constexpr (kWide) {
      return c;
    } else {
      // A negative result means the character has no single byte in the code page, and "?" stands
      // in for it.
      const int b = WideToAnsiByte(c);
      return b < 0 ? '?' : static_cast<char>(b);
    }
  }

  static Char ToOutputChar(char c) {
    if constexpr (kWide)
      return AnsiByteToWide(static_cast<unsigned char>(c));
    else
      return c;
  }

  void String(const Directive& directive, const FormatArg& arg) {
    // Declared outside the branches because text may be a view into it until AppendString has run.
    std::basic_string<Char> converted;
    std::basic_string_view<Char> text;
    if (arg.kind == FormatArgKind::Pointer || !arg.p) {
      // The placeholder obeys width and precision like other text, so "%.3s" prints "(nu".
      AppendString(directive, ToChars("(null)"));
      return;
    }
    // This limit counts units of the source text. Conversion can change the length, so
    // AppendString applies the precision again to the output.
    std::size_t limit = directive.precision < 0 ? FormatArg::npos : static_cast<std::size_t>(directive.precision);
    if (arg.kind == FormatArgKind::WideString) {
      std::u16string_view w = View(arg.ws, arg.length, limit);
      if constexpr (kWide) {
        text = w;
      } else {
        converted = WideToAnsi(w);
        text = converted;
      }
    } else {
      std::string_view n = View(arg.ns, arg.length, limit);
      if constexpr (kWide) {
        converted = AnsiToWide(n);
        text = converted;
      } else {
        text = n;
      }
    }
    AppendString(directive, text);
  }

  // The precision cuts without reading past it: the text need not be
  // terminated within the cut.
  template <typename C>
  static std::basic_string_view<C> View(const C* s, std::size_t length, std::size_t limit) {
    // A known length is trusted over terminators, so embedded zeros are kept; npos marks text that
    // ends at its first zero.
    if (length != FormatArg::npos) return std::basic_string_view<C>(s, std::min(length, limit));
    std::size_t n = 0;
    while (n < limit && s[n]) ++n;
    return std::basic_string_view<C>(s, n);
  }

  static std::basic_string<Char> ToChars(std::string_view ascii) {
    return std::basic_string<Char>(ascii.begin(), ascii.end());
  }

  void AppendString(const Directive& directive, std::basic_string_view<Char> text) {
    if (directive.precision >= 0 && text.size() > static_cast<std::size_t>(directive.precision))
      text = text.substr(0, directive.precision);
    const int length = static_cast<int>(text.size());
    const int padding = directive.width > length ? directive.width - length : 0;
    // The zero flag pads strings with "0" on the left, but has no effect under left alignment.
    if (!(directive.flags & fd::kLeft)) Pad(padding, Char((directive.flags & fd::kZero) ? '0' : ' '));
    out_.append(text);
    if (directive.flags & fd::kLeft) Pad(padding, Char(' '));
  }

  // Sixteen upper-case hexadecimal digits, as the Windows runtime prints %p.
  void Pointer(const Directive& directive, const FormatArg& arg) {
    char digits[17];
    const auto value = reinterpret_cast<std::uintptr_t>(arg.p);
    // Index 0 takes the top four bits through a shift by 60, which needs a 64-bit uintptr_t. No
    // terminator is written, as the view carries its length.
    for (int i = 15; i >= 0; --i) digits[15 - i] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
    Field(directive, "", std::string_view(digits, 16), false);
  }

  std::basic_string_view<Char> format_;
  std::span<const FormatArg> args_;
  std::size_t next_ = 0;
  std::basic_string<Char> out_;
};

// Returns the text length if it fits, otherwise -1. With count 4, a text of 4 fits in SnPrintf
// mode but gets no terminator. In the other case one place is kept for the terminator, so 3
// characters and a zero are written and the result is -1.
template <typename Char>
int Copy(std::basic_string_view<Char> text, Char* buffer, std::size_t count, CopyMode mode) {
  if (!buffer || count == 0) return -1;
  const bool fits = mode == CopyMode::SnPrintf ? text.size() <= count : text.size() < count;
  const std::size_t n = fits ? text.size() : (mode == CopyMode::SnPrintf ? count : count - 1);
  std::memcpy(buffer, text.data(), n * sizeof(Char));
  if (n < count) buffer[n] = 0;
  return fits ? static_cast<int>(text.size()) : -1;
}

}  // namespace

// The formatter lives only for this expression, so the views need to stay valid just for the call.
std::u16string VFormatWide(std::u16string_view format, std::span<const FormatArg> args) {
  return Formatter<char16_t>(format, args).Run();
}

std::string VFormatNarrow(std::string_view format, std::span<const FormatArg> args) {
  return Formatter<char>(format, args).Run();
}

int CopyFormatted(std::u16string_view text, char16_t* buffer, std::size_t count, CopyMode mode) {
  return Copy(text, buffer, count, mode);
}

int CopyFormatted(std::string_view text, char* buffer, std::size_t count, CopyMode mode) {
  return Copy(text, buffer, count, mode);
}

}  // namespace platform
