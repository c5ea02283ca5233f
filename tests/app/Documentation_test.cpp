// One truth for operators: every settings key, every file the server writes, every
// endpoint of the operator API and every exit status is in the manual page and in the
// README, and every key in the packaged settings file. The lists come from the code's own
// tables and names, so a new key, file, endpoint or status fails here until it is told.
#include "access/AccessLogFile.h"
#include "access/BanFile.h"
#include "access/LockedDenyFile.h"
#include "app/DirectoryLock.h"
#include "app/ExitStatus.h"
#include "app/ServerOptions.h"
#include "chatlog/ChatSpool.h"
#include "chatlog/Transcript.h"
#include "config/SettingsFile.h"
#include "console/ApiRouter.h"
#include "directory/DirectoryTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Source(const char* path) {
  std::ifstream file(std::filesystem::path(LOBBYD_SOURCE_DIR) / path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

/// The manual page's source without scdoc's escapes, so "_log/access\_..._" reads as written.
std::string Manual() {
  std::string text = Source("doc/lobbyd.8.scd");
  std::erase(text, '\\');
  return text;
}

/// A name the server makes from a moment, with the moment's parts written as the
/// documents write them ("yyyy_mm_dd", "hhnnss").
std::string Pattern(std::string name, std::string_view made, std::string_view pattern) {
  const std::size_t at = name.find(made);
  EXPECT_NE(at, std::string::npos) << name << " holds no " << made;
  return at == std::string::npos ? name : name.replace(at, made.size(), pattern);
}

TEST(Documentation, EverySettingsKeyIsInTheManualTheReadmeAndThePackagedFile) {
  const std::string manual = Manual(), readme = Source("README.md"), ini = "\n" + Source("packaging/lobbyd.ini");
  for (std::string_view key : AllSettingKeys()) {
    SCOPED_TRACE(key);
    EXPECT_NE(manual.find("*" + std::string(key) + "*"), std::string::npos) << "lobbyd(8) names it in bold";
    EXPECT_NE(readme.find("`" + std::string(key) + "`"), std::string::npos) << "the README names it as code";
    EXPECT_NE(ini.find("\n" + std::string(key) + "="), std::string::npos) << "packaging/lobbyd.ini has its line";
  }
}

TEST(Documentation, EveryFileTheServerWritesIsInTheManualAndTheReadme) {
  const TLocalTime moment{2001, 3, 5, 14, 7, 9};
  const std::string files[] = {
      Pattern(TAccessLogFile::PathFor(moment), "2001_03_05", "yyyy_mm_dd"),
      Pattern(TranscriptPath(moment), "2001_03_05_140709", "yyyy_mm_dd_hhnnss"),
      std::string(TChatSpool::kPath),
      std::string(kDenyListPath),
      std::string(kBanNotesPath),
      TServerOptions().FConsoleTokenPath.string(),
      std::string(TDirectoryLock::kPath),
      std::string(kPostFileName),
      std::string(kHeadFileName),
  };
  const std::string manual = Manual(), readme = Source("README.md");
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_NE(manual.find("_" + file + "_"), std::string::npos) << "lobbyd(8) names it in FILES";
    EXPECT_NE(readme.find("`" + file + "`"), std::string::npos) << "the README names it as code";
  }
}

TEST(Documentation, EveryOperatorApiEndpointIsInTheManualAndTheReadme) {
  const std::string manual = Manual(), readme = Source("README.md");
  ASSERT_FALSE(ApiRoutes().empty());
  for (const TApiRoute& endpoint : ApiRoutes()) {
    const std::string request = std::string(endpoint.FMethod) + " " + std::string(endpoint.FPath);
    SCOPED_TRACE(request);
    EXPECT_NE(manual.find("*" + request), std::string::npos) << "lobbyd(8) names it in bold";
    EXPECT_NE(readme.find("`" + request), std::string::npos) << "the README's table has it";
  }
}

TEST(Documentation, EveryExitStatusIsInTheManualAndTheReadme) {
  const std::string manual = Manual(), readme = Source("README.md");
  for (int status : {kExitStopped, kExitTranscriptLost, kExitUsage, kExitListenerUnavailable, kExitCannotLock, kExitDirectoryTaken,
                     kExitSettingsError}) {
    SCOPED_TRACE(status);
    EXPECT_NE(manual.find("\n*" + std::to_string(status) + "*\n"), std::string::npos) << "lobbyd(8)'s EXIT STATUS";
    EXPECT_NE(readme.find("- `" + std::to_string(status) + "`"), std::string::npos) << "the README's list of exit statuses";
  }
}

}  // namespace
