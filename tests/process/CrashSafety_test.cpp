// What a run that is killed leaves: its chat reaches a transcript at the next start.
#include "ProcessSupport.h"

#include <algorithm>
#include <ctime>

namespace process {
namespace {

TEST_F(LobbydProcess, AKilledRunsChatIsWrittenOutAtTheNextStart) {
  TLobbyProcess lobbyd;
  // A chat load well past the default message rate.
  lobbyd.WriteSettings("SoftVersion=3\r\nDNSFlag=False\r\nMessageRate=2000\r\n");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  TLineClient speaker(5722, "127.0.0.2"), listener(5722, "127.0.0.3");
  speaker.SendMessage("Speaker,NewUser, ,WaitOK,0");
  ASSERT_FALSE(speaker.ReadLineStartingWith("Admin,IPAddressCheck").empty());
  listener.SendMessage("Listener,NewUser, ,WaitOK,0");
  ASSERT_FALSE(listener.ReadLineStartingWith("Admin,IPAddressCheck").empty());

  constexpr int kLines = 300;
  for (int i = 0; i < kLines; ++i)
    speaker.SendMessage("Speaker,Chat,\"line " + std::to_string(i) + "\"");
  // Every line the listener saw broadcast was in the history when it went out.
  int heard = 0;
  while (heard < kLines && !listener.ReadLineStartingWith("Speaker,ServerChat,").empty())
    ++heard;
  ASSERT_EQ(heard, kLines);
  EXPECT_EQ(lobbyd.Stop(SIGKILL), 128 + SIGKILL);

  // The first run's output would pass for the second's.
  fs::remove(lobbyd.Dir() / "stderr.txt");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  EXPECT_NE(lobbyd.Output("stderr.txt").find("did not stop cleanly"), std::string::npos) << lobbyd.Output("stderr.txt");
  std::vector<fs::path> transcripts;
  for (auto& entry : fs::directory_iterator(lobbyd.Dir() / "log"))
    if (entry.path().filename().string().starts_with("pelk_"))
      transcripts.push_back(entry.path());
  ASSERT_EQ(transcripts.size(), 1u);
  const std::string transcript = ReadFile(transcripts[0]);
  for (int i = 0; i < kLines; ++i)
    EXPECT_NE(transcript.find("Speaker > line " + std::to_string(i) + " ("), std::string::npos) << i;
  EXPECT_NE(transcript.find("Listener"), std::string::npos) << "the arrivals too";

  // A clean stop writes this run's transcript and leaves no spool to recover.
  EXPECT_EQ(lobbyd.Stop(), 0);
  EXPECT_FALSE(fs::exists(lobbyd.Dir() / "log" / "chat.spool"));
}

std::vector<std::string> Transcripts(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "log"))
    if (entry.path().filename().string().starts_with("pelk_"))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// "yyyy_mm_dd" of the local day so many days back.
std::string DaysAgo(int days) {
  const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm parts{};
  ::localtime_r(&then, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y_%m_%d", &parts);
  return text;
}

// A spool last written long ago (the server was killed, then not started for 100 days):
// its chat is recovered, and the sweep of that same start, which deletes an access file
// of the same age, leaves the transcript alone.
TEST_F(LobbydProcess, AnOldSpoolIsRecoveredAndOutlivesTheSweepOfItsStart) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\nLogRetentionDays=90\r\n");
  const fs::path spool = lobbyd.Dir() / "log" / "chat.spool";
  WriteFile(spool, "Old > from long ago (1/02 03:04:05)\r\n");
  const std::string oldAccess = "access_" + DaysAgo(100) + ".txt";
  WriteFile(lobbyd.Dir() / "log" / oldAccess, "old\r\n");
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 100);
  fs::last_write_time(spool, longAgo);
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724")) << lobbyd.Output("stderr.txt");
  const std::string err = lobbyd.Output("stderr.txt");
  EXPECT_NE(err.find("lobbyd: the last run did not stop cleanly; its chat (1 lines, last written " + DaysAgo(100) + " "), std::string::npos) << err;
  EXPECT_NE(err.find("deleted 1 access files, audit trails and chat transcripts"), std::string::npos) << "the sweep ran: " << err;
  EXPECT_FALSE(fs::exists(lobbyd.Dir() / "log" / oldAccess));
  const std::vector<std::string> recovered = Transcripts(lobbyd.Dir());
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_TRUE(recovered[0].starts_with("pelk_" + DaysAgo(0))) << recovered[0] << ": dated by its recovery";
  EXPECT_EQ(ReadFile(lobbyd.Dir() / "log" / recovered[0]), "Old > from long ago (1/02 03:04:05)\r\n");
  EXPECT_EQ(lobbyd.Stop(), 0);
  const std::vector<std::string> after = Transcripts(lobbyd.Dir());
  EXPECT_EQ(after.size(), 2u) << "this run's own beside it, never over it";
  EXPECT_EQ(ReadFile(lobbyd.Dir() / "log" / recovered[0]), "Old > from long ago (1/02 03:04:05)\r\n");
}

// A crash loop before anyone chats leaves no empty transcripts: only the clean stop at
// the end writes one.
TEST_F(LobbydProcess, StartsKilledBeforeAnyChatLeaveNoTranscript) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\n");
  for (int run = 0; run < 4; ++run) {
    fs::remove(lobbyd.Dir() / "stderr.txt");
    lobbyd.Start();
    ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724")) << lobbyd.Output("stderr.txt");
    EXPECT_EQ(lobbyd.Output("stderr.txt").find("did not stop cleanly"), std::string::npos) << "nothing to recover";
    if (run < 3) {
      EXPECT_EQ(lobbyd.Stop(SIGKILL), 128 + SIGKILL);
    }
  }
  EXPECT_TRUE(Transcripts(lobbyd.Dir()).empty());
  EXPECT_EQ(lobbyd.Stop(), 0);
  EXPECT_EQ(Transcripts(lobbyd.Dir()).size(), 1u);
}

}  // namespace
}  // namespace process
