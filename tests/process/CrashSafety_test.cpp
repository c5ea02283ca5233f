// What a run that is killed leaves: its chat reaches a transcript at the next start.
#include "ProcessSupport.h"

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

}  // namespace
}  // namespace process
