// Feeds arbitrary bytes to the field splitter and to the message reassembly, split at
// fuzzer-chosen points across two "connections", and checks the invariants that the
// lobby relies on.
#include "lobby/Framing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  TFields fields = SplitFields(input);
  std::size_t total = 0;
  for (const auto& field : fields)
    total += field.size();
  if (total > input.size())
    std::abort();
  if (!fields.empty() && EndsWithTerminator(input) != (fields.back() == kTerminatorField))
    std::abort();

  // Two connections with their own carry-over, fed alternately in pieces.
  std::string carry[2];
  std::size_t at = 0;
  int turn = 0;
  std::size_t step = size > 0 ? (data[0] % 13) + 1 : 1;
  while (at < input.size()) {
    std::string_view piece = input.substr(at, step);
    at += piece.size();
    AssembleMessages(carry[turn], piece, [&](std::string_view line) {
      // Every dispatched line is complete and holds no line end or NUL.
      if (!EndsWithTerminator(line) || line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        std::abort();
      return true;
    });
    if (carry[turn].find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      std::abort();
    turn ^= 1;
    step = (step * 7 + 3) % 29 + 1;
  }
  return 0;
}
