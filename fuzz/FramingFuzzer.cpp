// Feeds arbitrary bytes to the field splitter and to the message reassembly, split at
// fuzzer-chosen points across two "connections", and checks the invariants that the
// lobby relies on; then feeds the same bytes, split where the input's first bytes say, to
// the resumable line assembler and to AssembleMessages, and checks that they agree.
#include "framing/Framing.h"
#include "framing/LineAssembler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// The input's first byte says how many of the next bytes are read lengths (used in turn,
/// 0 to 31 bytes each; all 0: the stream in one read) and at which message the walk stops;
/// the rest is the stream.
void CompareWithReference(std::string_view input) {
  if (input.empty())
    return;
  const std::size_t lengthCount = static_cast<unsigned char>(input[0]) % 8 + 1;
  if (input.size() < 2 + lengthCount)
    return;
  const int stopAt = static_cast<unsigned char>(input[1]) % 8 == 0 ? static_cast<unsigned char>(input[1]) / 8 : -1;
  const std::string_view lengths = input.substr(2, lengthCount);
  const std::string_view stream = input.substr(2 + lengthCount);
  std::string carry;
  TLineAssembler assembler;
  int seen[2] = {0, 0};
  bool progress = false;
  for (unsigned char length : lengths)
    progress = progress || length % 32 != 0;
  std::size_t at = 0;
  // Every length read once (empty reads included), then on until the stream is used up.
  for (std::size_t read = 0; read < lengthCount || (progress && at < stream.size()); ++read) {
    const std::size_t length = progress ? static_cast<unsigned char>(lengths[read % lengthCount]) % 32 : stream.size();
    const std::string_view piece = stream.substr(at, length);
    at += piece.size();
    std::vector<std::string> expected, actual;
    const bool finished = AssembleMessages(carry, piece, [&](std::string_view line) {
      expected.emplace_back(line);
      return seen[0]++ != stopAt;
    });
    const auto fed = assembler.Feed(piece, static_cast<std::size_t>(-1), [&](std::string_view line) {
      actual.emplace_back(line);
      return seen[1]++ != stopAt;
    });
    if (fed == TLineAssembler::TFeedResult::kOverflow || finished != (fed == TLineAssembler::TFeedResult::kDone) ||
        expected != actual || carry != assembler.Carried())
      std::abort();
  }
}

}  // namespace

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

  CompareWithReference(input);
  return 0;
}
