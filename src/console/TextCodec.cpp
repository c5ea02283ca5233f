/*
 * Turns CP932 bytes into UTF-8 and back through two iconv descriptors opened once per codec. Pure
 * ASCII is copied without iconv; other text goes through a small buffer in rounds, each picking up
 * where iconv left the input pointer. The two directions treat bad input differently: towards
 * UTF-8 it is replaced and the conversion goes on, towards Shift-JIS it throws. Both descriptors
 * carry conversion state, so one codec must not run the same conversion on two threads at once.
 */
#include "console/TextCodec.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool IsTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

/// The length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t Utf8Length(unsigned char byte) {
  // 0x80 to 0xBF only continue a sequence, and 0xC0, 0xC1 and 0xF5 upwards never occur in valid
  // UTF-8, so all of these give 1.
  if (byte >= 0xF0 && byte <= 0xF4)
    return 4;
  if (byte >= 0xE0)
    return byte <= 0xEF ? 3 : 1;
  if (byte >= 0xC2)
    return 2;
  return 1;
}

iconv_t Open(const char* to, const char* from) {
  iconv_t descriptor = ::iconv_open(to, from);
  // iconv_open reports failure as -1 cast to the descriptor type, not as null.
  if (descriptor == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
  return descriptor;
}

}  // namespace

TTextCodec::TTextCodec() : FToUtf8(Open("UTF-8", "CP932")), FToShiftJis(Open("CP932", "UTF-8")) {}

TTextCodec::~TTextCodec() {
  ::iconv_close(FToUtf8);
  ::iconv_close(FToShiftJis);
}

std::string TTextCodec::ToUtf8(std::string_view shiftJis) {
  if (IsAscii(shiftJis))
    return std::string(shiftJis);
  ::iconv(FToUtf8, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  // A two-byte character mostly becomes three UTF-8 bytes, hence 3/2; half-width katakana go from
  // one byte to three, and the string then simply grows further.
  out.reserve(shiftJis.size() * 3 / 2 + 8);
  char buffer[1024];
  char* in = const_cast<char*>(shiftJis.data());
  std::size_t inLeft = shiftJis.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = ::iconv(FToUtf8, &in, &inLeft, &outPtr, &outLeft);
    // Saved at once, since the append below may allocate and change errno.
    int error = errno;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    // E2BIG only means that the buffer is full: its content is already appended and the next round
    // converts the rest.
    if (result != static_cast<std::size_t>(-1) || error == E2BIG)
      continue;
    // EILSEQ, or EINVAL for a lead byte at the very end: one replacement, then go on.
    // A lead byte takes its trail byte with it only when that byte could not start a
    // character of its own, so an ASCII byte after a stray lead byte still shows.
    std::size_t skip = 1;
    if (IsLeadByte(static_cast<unsigned char>(in[0])) && inLeft > 1 && static_cast<unsigned char>(in[1]) >= 0x80 &&
        IsTrailByte(static_cast<unsigned char>(in[1])))
      skip = 2;
    out.append(kReplacement);
    in += skip;
    inLeft -= skip;
    ::iconv(FToUtf8, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string TTextCodec::ToShiftJis(std::string_view utf8) {
  if (IsAscii(utf8))
    return std::string(utf8);
  ::iconv(FToShiftJis, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(utf8.size());
  char buffer[1024];
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = ::iconv(FToShiftJis, &in, &inLeft, &outPtr, &outLeft);
    int error = errno;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (result != static_cast<std::size_t>(-1) || error == E2BIG)
      continue;
    std::size_t length = Utf8Length(static_cast<unsigned char>(in[0]));
    // EINVAL means that the text ends inside a sequence, as with a final lone 0xC2. Broken input
    // has no character to name, so the exception carries U+FFFD instead of the raw bytes.
    if (error == EINVAL || length == 1 || length > inLeft)
      throw TUnencodableText("text is not UTF-8", std::string(kReplacement));
    // iconv stops in front of what it cannot convert, so the failing character still starts at in.
    throw TUnencodableText("a character cannot be held in code page 932", std::string(in, length));
  }
  return out;
}

bool EndsInLeadByte(std::string_view shiftJis) {
  auto lead = [](unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); };
  // The walk must start at the front, because a trail byte can have a lead byte's value: in 0x83
  // 0x83 the second byte belongs to the first and the result is false, while 0x83 alone gives
  // true.
  std::size_t i = 0;
  while (i < shiftJis.size()) {
    if (lead(static_cast<unsigned char>(shiftJis[i]))) {
      if (i + 1 == shiftJis.size())
        return true;
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}
