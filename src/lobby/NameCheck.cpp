#include "lobby/NameCheck.h"

#include "framing/Framing.h"

#include <string>

namespace {
constexpr std::string_view kServerSender = "Admin";
}

bool IsSafeUserName(std::string_view name) {
  // The empty name stands as an empty field, which clients cannot tell from a missing one.
  if (name.empty() || name == kServerSender)
    return false;
  // Byte by byte, second bytes of double-byte characters included: a client that reads
  // the name with other rules must not find a separator in it either.
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == ',' || byte == '"')
      return false;
  }
  // The round trip catches what is left, such as a last byte that is a lead byte and
  // so swallows the comma that follows the name.
  std::string written(name);
  written.push_back(',');
  TFields fields = SplitFields(written);
  return fields.size() == 1 && fields[0] == name;
}
