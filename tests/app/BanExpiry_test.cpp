// Timed bans end by themselves: the server's clock and check interval are the test's.
#include "access/BanFile.h"
#include "lobby/Lobby.h"
#include "support/ServerFixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

std::string Read(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void Write(const char* path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// FNow is declared before FServer because the server's clock reads it through this. A test moves
// time by setting FNow, and checks every 10 ms make the end of a ban show soon.
class BanExpiry : public ::testing::Test {
protected:
  std::int64_t FNow = 1'000'000;
  TServerFixture FServer{[this](TServerOptions& options) {
    options.FUnixClock = [this] { return FNow; };
    options.FBanCheckInterval = 10ms;
  }};
};

TEST_F(BanExpiry, AnExpiredBanLeavesTheFileAndTheListInForceAndNothingElseDoes) {
  Write("AccessDeny.txt", "keep\n,10.0.0.9,\nlater\n");
  // Against FNow = 1'000'000 one ban ends 60 seconds on and one 600 seconds on; "gone" has a note
  // but no line in the deny file.
  Write("AccessDenyNotes.txt", BuildBanNotes({{",10.0.0.9,", 1'000'060, std::string("spam")},
                                              {"later", 1'000'600, std::nullopt},
                                              // Taken out by hand: its end changes nothing.
                                              {"gone", 1'000'060, std::nullopt}}));
  FServer.Probe().Lobby().LoadDenyList();
  FServer.Pump(100ms);
  EXPECT_EQ(Read("AccessDeny.txt"), "keep\n,10.0.0.9,\nlater\n") << "nothing ends before its time";

  // Exactly the end, not a second past it: the ban must be over when the clock reaches it.
  FNow = 1'000'060;
  ASSERT_TRUE(FServer.PumpUntil([] { return Read("AccessDeny.txt") == "keep\nlater\n"; })) << Read("AccessDeny.txt");
  EXPECT_TRUE(FServer.PumpUntil([&] { return FServer.Probe().Lobby().DenyEntries() == std::vector<std::string>{"keep", "later"}; }));
  EXPECT_EQ(ParseBanNotes(Read("AccessDenyNotes.txt")), (std::vector<TBanNote>{{"later", 1'000'600, std::nullopt}}));
}

TEST(BanFile, EditsTouchOnlyTheirLine) {
  struct TCase {
    std::string_view FText;
    std::string_view FAdded;
  };
  // An added line takes the ending of the text's first line: in the last row that is CR LF
  // although b ends in LF. An empty text gets CR LF, and a last line without an end is given one
  // first.
  const TCase cases[] = {
      {"", "x\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\nx\r\n"},
      {"a\nb\n", "a\nb\nx\n"},
      {"a\rb\r", "a\rb\rx\r"},
      {"a\nb", "a\nb\nx\n"},
      {"a\r\n\r\nb\n", "a\r\n\r\nb\nx\r\n"},
  };
  for (const TCase& item : cases) {
    EXPECT_EQ(DenyTextWith(item.FText, "x"), item.FAdded) << item.FText;
    // The line end that adding gave "a\nb" stays when x goes, so that row comes back as "a\nb\n".
    EXPECT_EQ(DenyTextWithout(item.FAdded, "x"), std::string(item.FText.empty() || item.FText.back() == '\n' || item.FText.back() == '\r'
                                                               ? item.FText
                                                               : std::string(item.FText) + "\n"))
        << item.FText;
  }
  EXPECT_EQ(DenyTextWithout("x\r\nax\nx\r\nxa\n", "x"), "ax\nxa\n") << "every line that is the entry, and only those";
  // With no line to take out the answer is nullopt, not the text unchanged.
  EXPECT_EQ(DenyTextWithout("ab\n", "a"), std::nullopt);
  EXPECT_TRUE(DenyTextHas("a\r\n,1.2.3.4,\r\n", ",1.2.3.4,"));
  EXPECT_FALSE(DenyTextHas("a\r\n,1.2.3.4,5\r\n", ",1.2.3.4,"));
}

TEST(BanFile, NotesKeepAnyBytes) {
  const std::vector<TBanNote> notes{{"\x83\x65\t\n", 5, std::string("\"r\"\r\n")}, {",1.2.3.4,", std::nullopt, std::nullopt}};
  EXPECT_EQ(ParseBanNotes(BuildBanNotes(notes)), notes);
  // "zz" is not hex and "soon" is not a time, so those two lines are skipped; 2c is the hex code
  // of the comma, and "-" stands for no value.
  EXPECT_EQ(ParseBanNotes("zz\t5\t-\n2c\tsoon\t-\n2c\t-\t-\n"), (std::vector<TBanNote>{{",", std::nullopt, std::nullopt}}));
}

}  // namespace
