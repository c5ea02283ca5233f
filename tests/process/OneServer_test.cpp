// One server per working directory: a second start there ends at once and leaves the
// first one's files alone.
#include "ProcessSupport.h"

namespace process {
namespace {

TEST_F(LobbydProcess, ASecondStartInTheDirectoryEndsAndTheFirstServesOn) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\nDNSFlag=False\r\nMessageRate=2000\r\n");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  TLineClient speaker(5722, "127.0.0.2"), listener(5722, "127.0.0.3");
  speaker.SendMessage("Speaker,NewUser, ,WaitOK,0");
  ASSERT_FALSE(speaker.ReadLineStartingWith("Admin,IPAddressCheck").empty());
  listener.SendMessage("Listener,NewUser, ,WaitOK,0");
  ASSERT_FALSE(listener.ReadLineStartingWith("Admin,IPAddressCheck").empty());
  // Sends the lines from "from" to "to" - 1 in one burst, then waits for each at the listener, so
  // on return the server has passed them all on: chat(0, 20) sends 0 to 19, and chat(20, 40) goes
  // on from 20.
  auto chat = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      speaker.SendMessage("Speaker,Chat,\"line " + std::to_string(i) + "\"");
    for (int i = from; i < to; ++i)
      ASSERT_FALSE(listener.ReadLineStartingWith("Speaker,ServerChat,").empty()) << i;
  };
  chat(0, 20);
  const fs::path spool = lobbyd.Dir() / "log" / "chat.spool";
  const auto spoolBefore = fs::file_size(spool);
  // The file's identity behind its name: a spool replaced by another file would keep its path and
  // could even have grown, but its inode number would differ.
  const auto inode = [&] {
    struct stat status {};
    ::stat(spool.c_str(), &status);
    return status.st_ino;
  };
  const auto spoolInode = inode();
  // Taken once the chat has come through and before the second start, with no client sending in
  // between, so a difference found later is the second start's doing.
  const auto files = Snapshot(lobbyd.Dir());

  const TFinishedRun second = RunBeside(lobbyd.Dir(), {}, "second");
  EXPECT_EQ(second.FStatus, 75) << second.FErr;
  EXPECT_NE(second.FErr.find("lobbyd: another lobbyd (PID " + std::to_string(lobbyd.Pid()) + ") runs in " + lobbyd.Dir().string() +
                             " and holds " + (lobbyd.Dir() / "lobbyd.lock").string()),
            std::string::npos)
      << second.FErr;
  EXPECT_EQ(second.FErr.find("did not stop cleanly"), std::string::npos) << "the live spool is not taken for a crashed run's";
  EXPECT_EQ(Snapshot(lobbyd.Dir()), files) << "none of the first one's files touched";

  // The check needs no lock: it runs beside the server.
  EXPECT_EQ(RunBeside(lobbyd.Dir(), {"--check"}, "check").FStatus, 0);

  // The first serves on, and its spool still takes every line.
  chat(20, 40);
  // Larger and still the same inode: the spool was appended to, not replaced, after the second
  // start.
  EXPECT_GT(fs::file_size(spool), spoolBefore);
  EXPECT_EQ(inode(), spoolInode);
  TLineClient newcomer(5722, "127.0.0.4");
  newcomer.SendMessage("Newcomer,NewUser, ,WaitOK,0");
  EXPECT_FALSE(newcomer.ReadLineStartingWith("Admin,IPAddressCheck").empty());
  EXPECT_EQ(lobbyd.Stop(), 0);
  std::vector<fs::path> transcripts;
  for (const auto& entry : fs::directory_iterator(lobbyd.Dir() / "log"))
    if (entry.path().filename().string().starts_with("pelk_"))
      transcripts.push_back(entry.path());
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_NE(ReadFile(transcripts[0]).find("Speaker > line 39 ("), std::string::npos);
}

}  // namespace
}  // namespace process
