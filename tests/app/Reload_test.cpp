/*
 * Starts a server on known settings, then changes the settings file and the deny list on disk and
 * asks the running form to reload. Each row gives the new settings file, the message the reload
 * must report and the limits that must then be in force. The deny list is taken up in every row,
 * while the limits change only when the whole file reads well.
 */
#include "lobby/Lobby.h"
#include "support/ServerFixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Binary mode keeps the CRLF line ends as given. The temporary stream closes at the end of the
// statement, so the text is in the file before the next step reads it.
void WriteFile(const std::filesystem::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The reload reads the deny list and the limit keys, all or nothing, and leaves every other
// setting as it is in force.
TEST(Reload, TheDenyListAndTheLimitsAllOrNothing) {
  struct TRow {
    // nullopt removes the settings file before the reload, which is another case than an empty
    // file.
    std::optional<std::string> FFile;
    std::string FSaid;
    std::int64_t FMaxPerAddress;
    std::int64_t FMaxNameBytes;
    std::int64_t FMemoryBudget;
    const char* FWhy;
  };
  const TRow rows[] = {
      {"SoftVersion=4\r\nDNSFlag=False\r\nMaxConnectionsPerAddress=7\r\nMemoryBudget=2097152\r\n",
       "reloaded the deny list (2 entries) and the limits", 7, 64, 2097152, "new limits; a key left out is back to its default"},
      {"MaxConnectionsPerAddress=7\r\nLoginRate=lots\r\n", "reloaded the deny list (2 entries); kept the limits in force", 5, 100, 268435456,
       "a bad value keeps every old limit, the good key too"},
      {"MaxNameBytes=0\r\n", "reloaded the deny list (2 entries); kept the limits in force", 5, 100, 268435456, "a value out of range"},
      {std::nullopt, "reloaded the deny list (2 entries); kept the limits in force", 5, 100, 268435456, "the file is gone"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    TServerFixture server;
    TMainForm& form = server.Form();
    TMainFormProbe probe = server.Probe();
    // Start values that differ from the first row's results: 5 connections must become 7, and 100
    // name bytes must fall back to 64, since that row leaves the key out.
    WriteFile(form.SettingsPath(), "SoftVersion=3\r\nDNSFlag=True\r\nMaxConnectionsPerAddress=5\r\nMaxNameBytes=100\r\n");
    form.FormCreate();
    ASSERT_TRUE(form.Started());
    // Empty at the start, so the two entries found later can only come from the reload.
    ASSERT_TRUE(probe.Lobby().DenyEntries().empty());
    WriteFile("AccessDeny.txt", "10.0.0.\r\nMallory\r\n");
    if (row.FFile)
      WriteFile(form.SettingsPath(), *row.FFile);
    else
      std::filesystem::remove(form.SettingsPath());
    std::string said;
    // The answer comes through the callback, perhaps after this call has returned, so the loop is
    // pumped until the text is there.
    server.RunEvent([&] { form.ReloadDenyListAndLimits([&](const std::string& reloaded) { said = reloaded; }); });
    EXPECT_TRUE(server.PumpUntil([&] { return !said.empty(); }));
    EXPECT_EQ(said, row.FSaid);
    EXPECT_EQ(probe.Lobby().DenyEntries(), (std::vector<std::string>{"10.0.0.", "Mallory"}));
    EXPECT_EQ(probe.Settings().FLimits.FMaxConnectionsPerAddress, row.FMaxPerAddress);
    EXPECT_EQ(probe.Settings().FLimits.FMaxNameBytes, row.FMaxNameBytes);
    EXPECT_EQ(probe.Budget().Budget(), static_cast<std::size_t>(row.FMemoryBudget)) << "the limits applied where they are not read at each use";
    // The first row's file says 4 and False for these two, yet the 3 and True of the start must
    // remain.
    EXPECT_EQ(probe.Settings().FSoftVersion, 3) << "other settings stay as they are in force";
    EXPECT_TRUE(probe.Settings().FDNSFlag);
  }
}

}  // namespace
