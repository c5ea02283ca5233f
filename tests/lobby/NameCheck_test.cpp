/*
 * Runs a table of byte strings through IsSafeUserName and compares each verdict with the row's
 * flag. A name has to survive as one field of a comma-separated message, so the rows try
 * separators, quotes, blanks, control bytes, and lead bytes that stand last or pair with such a
 * byte.
 */
#include "lobby/NameCheck.h"

#include <gtest/gtest.h>
#include <string>

TEST(NameCheck, RefusesNamesThatWouldReadAsOtherFields) {
  struct TRow {
    // Held as std::string so that the row with a NUL inside keeps all three bytes; built from a
    // plain literal it would be just "a".
    std::string Name;
    bool Safe;
    const char* Why;
  };
  const TRow rows[] = {
      {"Bob", true, "plain ASCII"},
      {"\x83\x41\x83\x8a\x83\x58", true, "katakana (アリス), whole double-byte characters"},
      {"\x81\x40", true, "the full-width space is one character, no blank byte"},
      {"\xb1\xb2", true, "half-width katakana are single bytes"},
      {"admin", true, "only the exact sender name is the server's"},
      {"Admin2", true, "a longer name is not the sender name"},
      {"", false, "an empty field cannot be told from a missing one"},
      {"Admin", false, "the server's own sender name"},
      {"a,b", false, "a comma starts a further field"},
      {"Admin,AccessDeny", false, "would tell every client it was refused"},
      {"a\"b", false, "a quote ends a quoted text such as the chat replay"},
      {"\"ab\"", false, "read back as the quoted field ab"},
      {"a b", false, "a blank separates fields"},
      {"ab ", false, "a trailing blank is dropped when read"},
      {"a\tb", false, "control characters are blanks"},
      {std::string("a\0b", 3), false, "NUL ends the text for readers"},
      {"a\x7f", true, "DEL is no blank"},
      {"\x83", false, "a lone lead byte eats the comma after it"},
      {"Bob\x83", false, "a last byte that is a lead byte eats the comma after it"},
      {"\x83\x2c", false, "a comma as second byte: a reader that splits bytes sees a comma"},
      {"\x83\x20", false, "a blank as second byte"},
      {"\x83\x22", false, "a quote as second byte"},
      {"\xfd", true, "0xFD is no lead byte"},
  };
  for (const auto& row : rows) {
    // Names the failing row, since all rows share one check.
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(IsSafeUserName(row.Name), row.Safe);
  }
}
