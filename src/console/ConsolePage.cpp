#include "console/ConsolePage.h"

#include <array>

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";
constexpr std::string_view kJs = "text/javascript; charset=utf-8";

}  // namespace

const TConsoleResource* FindConsoleResource(std::string_view path) {
  using namespace ConsoleFiles;
  // Built on first use, so the order in which files initialise does not matter.
  static const std::array<TConsoleResource, 23> kResources{{
      {"/", kHtml, kIndexHtml},
      {"/console.css", kCss, kConsoleCss},
      {"/console.js", kJs, kConsoleJs},
      {"/lists.js", kJs, kListsJs},
      {"/chat.js", kJs, kChatJs},
      // The panel of messages, on both pages.
      {"/messages.js", kJs, kMessagesJs},
      {"/messages.css", kCss, kMessagesCss},
      {"/dialog.js", kJs, kDialogJs},
      {"/chart.js", kJs, kChartJs},
      {"/chartlabels.js", kJs, kChartLabelsJs},
      // The operations page "運用", which works through the operator API alone.
      {"/ops", kHtml, kOpsHtml},
      {"/ops.css", kCss, kOpsCss},
      {"/ops.js", kJs, kOpsJs},
      {"/api.js", kJs, kApiJs},
      {"/opsformat.js", kJs, kOpsFormatJs},
      {"/opstable.js", kJs, kOpsTableJs},
      {"/opsusers.js", kJs, kOpsUsersJs},
      {"/opsbans.js", kJs, kOpsBansJs},
      {"/opsban.js", kJs, kOpsBanJs},
      {"/opsaccess.js", kJs, kOpsAccessJs},
      {"/opsaudit.js", kJs, kOpsAuditJs},
      {"/opslimits.js", kJs, kOpsLimitsJs},
      // Browsers ask for it unbidden; an empty one keeps them from asking again.
      {"/favicon.ico", "image/x-icon", ""},
  }};
  for (const TConsoleResource& resource : kResources)
    if (resource.FPath == path)
      return &resource;
  return nullptr;
}

std::string LoginPage(bool wrongToken) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n<title>lobbyd</title>\n</head>\n<body>\n"
      // "サーバの操作画面" — the server's console
      "<h1>lobbyd \xe3\x82\xb5\xe3\x83\xbc\xe3\x83\x90\xe3\x81\xae\xe6\x93\x8d\xe4\xbd\x9c\xe7\x94\xbb\xe9\x9d\xa2</h1>\n";
  if (wrongToken)
    // "トークンが違います。" — that is not the token (nor the password)
    page += "<p><strong>\xe3\x83\x88\xe3\x83\xbc\xe3\x82\xaf\xe3\x83\xb3\xe3\x81\x8c\xe9\x81\x95\xe3\x81\x84\xe3\x81\xbe\xe3\x81\x99\xe3\x80\x82</strong></p>\n";
  page +=
      // "サーバの作業ディレクトリにある console.token の中身を貼り付けてください。"
      // — paste the contents of console.token from the server's working directory
      "<p>\xe3\x82\xb5\xe3\x83\xbc\xe3\x83\x90\xe3\x81\xae\xe4\xbd\x9c\xe6\xa5\xad\xe3\x83\x87\xe3\x82\xa3\xe3\x83\xac\xe3\x82\xaf"
      "\xe3\x83\x88\xe3\x83\xaa\xe3\x81\xab\xe3\x81\x82\xe3\x82\x8b console.token \xe3\x81\xae\xe4\xb8\xad\xe8\xba\xab\xe3\x82\x92"
      "\xe8\xb2\xbc\xe3\x82\x8a\xe4\xbb\x98\xe3\x81\x91\xe3\x81\xa6\xe3\x81\x8f\xe3\x81\xa0\xe3\x81\x95\xe3\x81\x84\xe3\x80\x82</p>\n"
      "<form method=\"post\" action=\"/login\">\n"
      "<input id=\"token\" name=\"token\" type=\"password\" size=\"70\" autocomplete=\"off\" autofocus required>\n"
      // "開く" — open
      "<button type=\"submit\">\xe9\x96\x8b\xe3\x81\x8f</button>\n</form>\n"
      // "または、アカウントの名前とパスワード" — or an account's name and password
      "<p>\xe3\x81\xbe\xe3\x81\x9f\xe3\x81\xaf\xe3\x80\x81\xe3\x82\xa2\xe3\x82\xab\xe3\x82\xa6\xe3\x83\xb3\xe3\x83\x88\xe3\x81\xae\xe5\x90\x8d\xe5\x89\x8d\xe3\x81\xa8\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89</p>\n"
      "<form method=\"post\" action=\"/login\">\n"
      // "名前", "パスワード" — name, password
      "<label>\xe5\x90\x8d\xe5\x89\x8d <input id=\"name\" name=\"name\" autocomplete=\"username\" maxlength=\"32\" required></label>\n"
      "<label>\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89 <input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required></label>\n"
      // "ログイン" — log in
      "<button type=\"submit\">\xe3\x83\xad\xe3\x82\xb0\xe3\x82\xa4\xe3\x83\xb3</button>\n</form>\n</body>\n</html>\n";
  return page;
}
