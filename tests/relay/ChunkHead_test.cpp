/*
 * Pins down how the head of a relay chunk is read: ChunkFirstLine cuts it at the first line end or
 * NUL, and IsConnectChunk looks for the connect word in field 1 of that line, counting from 0.
 * Both tests walk a table whose last column is the reason shown on failure.
 */
#include "relay/ChunkHead.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(ChunkHead, FirstLineEndsAtCrLfOrNul) {
  const struct {
    // Rows with a NUL inside need the s suffix. A plain literal would stop at the NUL, and
    // "A,B\0rest" would become the same test as "A,B".
    std::string Chunk;
    std::string Expected;
    const char* Why;
  } cases[] = {
      {"A,ServerDuelConnect\r\nrest", "A,ServerDuelConnect", "CR LF"},
      {"A,B\nrest", "A,B", "LF alone"},
      {"A,B\rrest", "A,B", "CR alone"},
      {"A,B\0rest"s, "A,B", "NUL"},
      {"A,B", "A,B", "no line end: the whole chunk"},
      {"\r\nA,B", "", "a leading line break leaves an empty first line"},
      {"\x82\x0d"s, "\x82", "the line end is found byte by byte, even after a lead byte"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(ChunkFirstLine(row.Chunk), row.Expected);
  }
}

TEST(ChunkHead, ConnectWordIsFieldOneOfTheFirstLineAsALobbyLineSplits) {
  const struct {
    // The NUL row gives its length by hand: 2 bytes for "A,", 17 for the word, 1 for the NUL and 1
    // for the x make 21.
    std::string Line;
    bool Expected;
    const char* Why;
  } cases[] = {
      {"A,ServerDuelConnect", true, "plain"},
      {"  A , ServerDuelConnect ,x", true, "blanks around commas"},
      {"A ServerDuelConnect", true, "a blank separates fields too"},
      {"A,\"ServerDuelConnect\"", true, "quoted"},
      {"A,\"ServerDuelConnectX", true, "an unclosed quote loses its last byte"},
      {"A,\"ServerDuelConnect", false, "an unclosed quote loses the word's last byte"},
      {",ServerDuelConnect", true, "an empty field 0"},
      {"ServerDuelConnect", false, "the word as field 0 only"},
      {"A,B,ServerDuelConnect", false, "the word as field 2"},
      {"A,ServerDuelConnect2", false, "a longer word"},
      {"A,serverduelconnect", false, "case-sensitive"},
      {"A,\"Server\"\"DuelConnect\"", false, "a quote inside the word"},
      {"\x82,ServerDuelConnect", false, "the comma is the second byte of a double-byte character"},
      {"", false, "empty line"},
      {"A,ServerDuelConnect\r\nbulk", true, "the first line of a longer chunk"},
      {"bulk\r\nA,ServerDuelConnect", false, "the word only in the second line"},
      {"A,ServerDuelConn\nect,ServerDuelConnect", false, "a line end inside the first occurrence"},
      {std::string("A,ServerDuelConnect\0x", 21), true, "the first line ends at NUL"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    // An unclosed quote costs the field its last byte: ServerDuelConnectX shrinks to the word and
    // matches, while ServerDuelConnect shrinks to ServerDuelConnec and does not.
    EXPECT_EQ(IsConnectChunk(row.Line), row.Expected);
  }
}

}  // namespace
