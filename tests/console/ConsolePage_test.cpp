/*
 * Checks the console's served files, without starting a server, against what they have to agree
 * with: the dialog's control table, the ban on inline and generated markup, and the web folder on
 * disk. The pages are searched as text, not parsed, so attribute order and quoting in the HTML
 * matter to these tests. Two tests walk the folder itself, so a new script or page file is covered
 * without being added to a list.
 */
#include "config/SettingForm.h"
#include "config/SettingFormTexts.h"
#include "console/ConsolePage.h"
#include "console/TextCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

std::string_view Page() { return FindConsoleResource("/")->FBody; }

TEST(ConsolePage, DialogShowsEveryControlWithItsCaptionInKeyboardOrder) {
  TTextCodec codec;
  std::string_view page = Page();
  std::size_t lastTab = 0;
  int tabIndex = 0;
  for (const TSettingForm::TControl& control : TSettingForm::kControls) {
    SCOPED_TRACE(std::string(control.FName));
    std::size_t at = page.find("id=\"" + std::string(control.FName) + "\"");
    ASSERT_NE(at, std::string_view::npos);
    // Tab numbers follow the control table: its first entry needs 1, its second 2, so reordering
    // the table means renumbering the page.
    std::string tab = "tabindex=\"" + std::to_string(++tabIndex) + "\"";
    // Cuts out the element's own opening tag, from the last angle bracket before the id to the
    // first closing one after it, so a neighbour's tabindex cannot satisfy the check.
    std::size_t element = page.rfind('<', at);
    std::size_t elementEnd = page.find('>', at);
    EXPECT_NE(page.substr(element, elementEnd - element).find(tab), std::string_view::npos) << "keyboard order";
    std::string caption = codec.ToUtf8(control.FCaption);
    // The caption has to fill the whole text between two tags; extra spaces or line breaks around
    // it fail.
    EXPECT_NE(page.find(">" + caption + "<"), std::string_view::npos) << caption;
    if (!control.FLabelName.empty()) {
      // The label's id and for attributes have to stand side by side in this order.
      EXPECT_NE(page.find("id=\"" + std::string(control.FLabelName) + "\" for=\"" + std::string(control.FName) + "\""), std::string_view::npos);
    }
    lastTab = at;
  }
  // Despite its name this is a text position, that of the last control found; it stays 0 if the
  // control table is empty and the loop checked nothing.
  EXPECT_GT(lastTab, 0u);
  EXPECT_NE(page.find(">" + codec.ToUtf8(kSettingFormCaption) + "<"), std::string_view::npos);
  EXPECT_NE(page.find(">" + codec.ToUtf8(kAutoServerGroupBoxCaption) + "<"), std::string_view::npos);
}

/// The address each page file is served at: the pages by name, the rest by file name.
std::string PathOf(const std::string& fileName) {
  if (fileName == "index.html")
    return "/";
  if (fileName == "ops.html")
    return "/ops";
  return "/" + fileName;
}

TEST(ConsolePage, LoadsOnlyItsOwnFilesAndWritesNoMarkupFromData) {
  for (std::string_view path : {"/", "/ops"}) {
    SCOPED_TRACE(std::string(path));
    std::string_view page = FindConsoleResource(path)->FBody;
    // Matches a script tag without attributes; one that loads a file by src passes.
    EXPECT_EQ(page.find("<script>"), std::string_view::npos) << "no inline script";
    EXPECT_EQ(page.find("style=\""), std::string_view::npos) << "no inline style";
    // Plain text search, so even a link or a remark containing these four letters fails.
    EXPECT_EQ(page.find("http"), std::string_view::npos) << "nothing from elsewhere";
  }
  int scripts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LOBBYD_CONSOLE_WEB_DIR)) {
    if (entry.path().extension() != ".js")
      continue;
    // Counted so that a folder without scripts fails the test instead of passing it unchecked.
    ++scripts;
    std::string path = PathOf(entry.path().filename().string());
    SCOPED_TRACE(path);
    const TConsoleResource* resource = FindConsoleResource(path);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->FBody.find("innerHTML"), std::string_view::npos);
    EXPECT_EQ(resource->FBody.find("insertAdjacentHTML"), std::string_view::npos);
    EXPECT_EQ(resource->FBody.find("eval("), std::string_view::npos);
  }
  EXPECT_GT(scripts, 0) << LOBBYD_CONSOLE_WEB_DIR;
  // The token file must not be reachable by its name, nor by a step up out of the folder.
  EXPECT_EQ(FindConsoleResource("/console.token"), nullptr);
  EXPECT_EQ(FindConsoleResource("/../console.token"), nullptr);
}

TEST(ConsolePage, ServesEachFileOfTheWebFolderByteForByte) {
  // Serves twice: it picks the files to check by extension and gives the content type expected for
  // each.
  const std::map<std::string, std::string_view> kTypes{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
  };
  bool sawPage = false;
  for (const auto& entry : std::filesystem::directory_iterator(LOBBYD_CONSOLE_WEB_DIR)) {
    auto type = kTypes.find(entry.path().extension().string());
    // package.json and the like only tell the tools how to read the scripts.
    if (type == kTypes.end())
      continue;
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::string path = PathOf(name);
    sawPage = sawPage || path == "/";
    const TConsoleResource* resource = FindConsoleResource(path);
    ASSERT_NE(resource, nullptr) << "a page file that is not served";
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Without this, an empty file served as an empty body would pass the comparison below.
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(resource->FBody, bytes);
    EXPECT_EQ(resource->FContentType, type->second);
  }
  // Fails if the folder holds no index.html, for instance when the path is wrong and the loop had
  // nothing to compare.
  EXPECT_TRUE(sawPage) << LOBBYD_CONSOLE_WEB_DIR;
}

}  // namespace
