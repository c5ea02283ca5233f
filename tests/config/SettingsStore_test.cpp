/*
 * Loading and saving of the server settings are checked here against real files at the path the
 * form reports. Apart from the default path test, each test puts the startup values into the live
 * settings first, so a later comparison with StartupValues() shows exactly which fields a load or
 * save touched. A load has three outcomes: false for a file that cannot be opened, true for one
 * that was read, and an exception for a bad value or a read error. ErrorOf turns exceptions into
 * text so that whole messages can be compared.
 */
#include "config/IntegerConversion.h"
#include "config/SettingsFile.h"
#include "config/Texts.h"
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace std::literals;

namespace {

// Binary mode keeps line ends as given, and writing by size lets a zero byte through. The stream
// closes on return, so the bytes are on file before the next load.
void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that cannot be opened yields an empty
  // string.
  return {std::istreambuf_iterator<char>(file), {}};
}

TSettings StartupValues() {
  TSettings settings;
  SetStartupValues(settings);
  return settings;
}

// An action that throws nothing yields "<no error>", so a missing exception shows up as a text
// mismatch. Exceptions not derived from std::exception pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(SettingsStore, MissingFileReportsFalseAndChangesNothing) {
  TServerFixture server;
  auto& form = server.Form();
  SetStartupValues(server.Probe().Settings());
  EXPECT_FALSE(form.LoadSettings());
  EXPECT_TRUE(server.Probe().Settings() == StartupValues());
  EXPECT_TRUE(server.Probe().Settings().FServerCGI.empty()) << "the default address comes only from a read file";
  // A load that finds nothing must not leave a new file behind.
  EXPECT_FALSE(std::filesystem::exists(form.SettingsPath()));
}

TEST(SettingsStore, PathThatCannotBeOpenedCountsAsMissing) {
  TServerFixture server;
  auto& form = server.Form();
  SetStartupValues(server.Probe().Settings());
  // A directory at the path must give false, not the read error that ReadErrorReachesTheCaller
  // expects.
  std::filesystem::create_directory(form.SettingsPath());
  EXPECT_FALSE(form.LoadSettings()) << "a directory";
  EXPECT_TRUE(server.Probe().Settings() == StartupValues());
}

TEST(SettingsStore, UnreadableFileCountsAsMissing) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "file permissions do not bind the superuser";
  TServerFixture server;
  auto& form = server.Form();
  SetStartupValues(server.Probe().Settings());
  WriteFile(form.SettingsPath(), "SoftVersion=5\r\n");
  // The permissions go after the write, since WriteFile itself could not open the file afterwards.
  std::filesystem::permissions(form.SettingsPath(), std::filesystem::perms::none);
  EXPECT_FALSE(form.LoadSettings());
  EXPECT_TRUE(server.Probe().Settings() == StartupValues());
}

TEST(SettingsStore, ReadsTheFileByteForByte) {
  TServerFixture server;
  auto& form = server.Form();
  SetStartupValues(server.Probe().Settings());
  // One input covers several rules: keys match in any case, CR LF, a lone CR and a lone LF each
  // end a line, and the first '=' splits key from value, so the comment becomes "a=b " plus two
  // raw bytes. The zero byte ends the ServerAutoIP value and the rest of that line is dropped, so
  // ServerName keeps its startup value. The sv suffix is needed because a plain C string would
  // stop at that zero byte.
  WriteFile(form.SettingsPath(),
            "softversion=7\r\nDNSFlag=False\rCharLimit=0\nServerComment=a=b \x83\x41\r\n"
            "ServerAutoIP=True\0ServerName=lost\r\n"sv);
  ASSERT_TRUE(form.LoadSettings());
  TSettings expected = StartupValues();
  expected.FSoftVersion = 7;
  expected.FDNSFlag = false;
  expected.FCharLimit = 0;
  expected.FServerComment = "a=b \x83\x41";
  expected.FServerAutoIP = true;
  // The input has no ServerCGI line; a successful read fills in the default.
  expected.FServerCGI = kDefaultServerCGI;
  EXPECT_TRUE(server.Probe().Settings() == expected);
}

TEST(SettingsStore, ConversionErrorLeavesLoadWithEarlierFieldsSet) {
  TServerFixture server;
  auto& form = server.Form();
  SetStartupValues(server.Probe().Settings());
  WriteFile(form.SettingsPath(), "SoftVersion=4\r\nDNSFlag=False\r\nCharLimit=1O\r\nAutoServer=True\r\n");
  const std::string path = form.SettingsPath().string();
  EXPECT_EQ(ErrorOf([&] { form.LoadSettings(); }), path + ":3: CharLimit: '1O' is not a whole number");
  TSettings expected = StartupValues();
  expected.FSoftVersion = 4;
  expected.FDNSFlag = false;
  EXPECT_TRUE(server.Probe().Settings() == expected);

  // The settings are not reset here: DNSFlag is still false from the first load, so taking True
  // from this file would break the comparison. No line number appears in the message because there
  // is no line to point at.
  WriteFile(form.SettingsPath(), "DNSFlag=True\r\n");
  EXPECT_EQ(ErrorOf([&] { form.LoadSettings(); }), path + ": SoftVersion: missing; a whole number is required");
  EXPECT_TRUE(server.Probe().Settings() == expected) << "no field after the failed version is read";
}

TEST(SettingsStore, SaveReplacesTheFileAndReadsBack) {
  TServerFixture server;
  auto& form = server.Form();
  WriteFile(form.SettingsPath(), "SoftVersion=1\r\nHandAdded=1\r\nServerName=old\r\n");
  SetStartupValues(server.Probe().Settings());
  server.Probe().Settings().FSoftVersion = 3;
  form.SaveSettings();
  // Saving writes the file anew instead of merging: the unknown HandAdded key and the old
  // ServerName are gone. The empty server address gets no line at all.
  EXPECT_EQ(ReadFile(form.SettingsPath()),
            "SoftVersion=3\r\nDNSFlag=True\r\nCharLimit=160\r\nAutoServer=False\r\nServerAutoIP=False\r\n");

  server.Probe().Settings().FServerComment = "x=y";
  // The address has to be set for the round trip: left empty it would not be written, and the load
  // would put kDefaultServerCGI in its place.
  server.Probe().Settings().FServerCGI = "http://d.example/auto_server.cgi";
  server.Probe().Settings().FServerAdminName = "\x8a\xc7";
  form.SaveSettings();
  // A second server reads the first one's file, so the equality below cannot come from values
  // still in memory.
  TServerFixture next([&](TServerOptions& options) { options.FSettingsPath = form.SettingsPath(); });
  SetStartupValues(next.Probe().Settings());
  ASSERT_TRUE(next.Form().LoadSettings());
  EXPECT_TRUE(next.Probe().Settings() == server.Probe().Settings());
}

TEST(SettingsStore, SaveThatCannotCreateTheFileReportsThePath) {
  TServerFixture server;
  // The directory "missing" is not created, and the save must not create it either.
  const auto missingDir = server.FDir.Path() / "missing" / "lobbyd.ini";
  TServerFixture inMissingDir([&](TServerOptions& options) { options.FSettingsPath = missingDir; });
  SetStartupValues(inMissingDir.Probe().Settings());
  EXPECT_EQ(ErrorOf([&] { inMissingDir.Form().SaveSettings(); }), FormatText(kCannotCreateFile, missingDir.string()));
  EXPECT_FALSE(std::filesystem::exists(missingDir));
  EXPECT_TRUE(inMissingDir.Probe().Settings() == StartupValues());

  auto& form = server.Form();
  // For a save, a directory in the way is an error, whereas LoadSettings just returns false for
  // it.
  std::filesystem::create_directory(form.SettingsPath());
  EXPECT_EQ(ErrorOf([&] { form.SaveSettings(); }), FormatText(kCannotCreateFile, form.SettingsPath().string()));
}

TEST(SettingsStore, DefaultPathIsBesideTheExecutableWhateverTheWorkingDirectory) {
  TServerFixture server([](TServerOptions& options) { options.FSettingsPath.clear(); });
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  const auto path = server.Form().SettingsPath();
  EXPECT_EQ(path.parent_path(), executable.parent_path());
  EXPECT_EQ(path.filename(), executable.filename().string() + ".ini") << "no extension: appended";
  // If the working directory were the executable's own, the parent path check above would prove
  // nothing.
  EXPECT_NE(std::filesystem::current_path(), executable.parent_path());
}

}  // namespace

namespace {

// Files that open but then fail: one's own memory at address 0, and a disk that is
// always full.
TEST(SettingsStore, ReadErrorReachesTheCaller) {
  if (!std::ifstream("/proc/self/mem").is_open())
    GTEST_SKIP() << "this system does not let a process open its own memory";
  TServerFixture server([](TServerOptions& options) { options.FSettingsPath = "/proc/self/mem"; });
  SetStartupValues(server.Probe().Settings());
  // The open succeeds and the first read fails, so the load must throw and not report a missing
  // file.
  EXPECT_EQ(ErrorOf([&] { server.Form().LoadSettings(); }), FormatText(kCannotReadFile, "/proc/self/mem"));
  EXPECT_TRUE(server.Probe().Settings() == StartupValues());
}

TEST(SettingsStore, WriteErrorReachesTheCaller) {
  TServerFixture server([](TServerOptions& options) { options.FSettingsPath = "/dev/full"; });
  SetStartupValues(server.Probe().Settings());
  // Opening /dev/full works and the writing fails, hence kCannotWriteFile and not
  // kCannotCreateFile.
  EXPECT_EQ(ErrorOf([&] { server.Form().SaveSettings(); }), FormatText(kCannotWriteFile, "/dev/full"));
}

}  // namespace
