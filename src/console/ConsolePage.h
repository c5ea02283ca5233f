#pragma once
#include <string>
#include <string_view>

/// One file of the console page, held in the program itself.
struct TConsoleResource {
  std::string_view FPath;
  std::string_view FContentType;
  std::string_view FBody;
};

/// The page's file at this path ("/", "/console.js", "/ops", ...); null for any other path.
const TConsoleResource* FindConsoleResource(std::string_view path);

/// The small page that asks for the token, with a note when the last one was wrong.
/// It holds nothing of the lobby.
std::string LoginPage(bool wrongToken);

/// The bytes of the page's files in src/console/web, built into the program (cmake/EmbedFiles.cmake).
namespace ConsoleFiles {
extern const std::string_view kIndexHtml;
extern const std::string_view kConsoleCss;
extern const std::string_view kConsoleJs;
extern const std::string_view kListsJs;
extern const std::string_view kChatJs;
extern const std::string_view kMessagesJs;
extern const std::string_view kMessagesCss;
extern const std::string_view kDialogJs;
extern const std::string_view kChartJs;
extern const std::string_view kChartLabelsJs;
extern const std::string_view kOpsHtml;
extern const std::string_view kOpsCss;
extern const std::string_view kOpsJs;
extern const std::string_view kApiJs;
extern const std::string_view kOpsFormatJs;
extern const std::string_view kOpsTableJs;
extern const std::string_view kOpsUsersJs;
extern const std::string_view kOpsBansJs;
extern const std::string_view kOpsBanJs;
extern const std::string_view kOpsAccessJs;
extern const std::string_view kOpsAuditJs;
extern const std::string_view kOpsLimitsJs;
}  // namespace ConsoleFiles
