// Derives a deny list and access lines from arbitrary bytes and checks that the matcher
// answers as the plain walk over the entries does.
//
// Input: the first byte separates the pieces of the rest; the last piece is the line,
// the others are entries, so entries can hold any byte but the chosen one. Each piece
// of the line also becomes an entry taken from inside it at an offset the input picks,
// often a second byte, and the line is tested from each of its first bytes too, which
// shifts its Shift-JIS pairing.
#include "access/DenyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const char separator = static_cast<char>(data[0]);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> entries;
  for (std::size_t at; (at = rest.find(separator)) != std::string_view::npos; rest.remove_prefix(at + 1))
    entries.emplace_back(rest.substr(0, at));
  const std::string_view line = rest;

  // Pieces of the line itself, so that most inputs come near a match.
  const std::size_t pieces = entries.size();
  for (std::size_t i = 0; i < pieces && !line.empty(); ++i) {
    const std::size_t hash = entries[i].empty() ? i : static_cast<unsigned char>(entries[i][0]) + i;
    entries.emplace_back(line.substr(hash % line.size(), 1 + hash % 5));
  }

  const TDenyList list(entries);
  for (std::size_t from = 0; from < 4 && from <= line.size(); ++from) {
    const std::string_view tail = line.substr(from);
    if (list.Denies(tail) != IsDenied(entries, tail))
      std::abort();
  }
  return 0;
}
