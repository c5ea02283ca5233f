#include "app/ErrorDigest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct TDigestRig {
  std::chrono::steady_clock::time_point FNow{};
  std::vector<std::pair<std::string, std::uint64_t>> FReports;
  TErrorDigest FDigest{60s, [this](const std::string& text, std::uint64_t repeats) { FReports.emplace_back(text, repeats); },
                       [this] { return FNow; }};
};

// The first of a kind goes out at once; repeats within the window are counted and go out
// as one report when it has passed; a kind that keeps coming gets one report a window.
TEST(ErrorDigest, OneReportPerKindPerWindowWithTheRepeatsCounted) {
  TDigestRig rig;
  rig.FDigest.Add("integer", "'a' bad");
  rig.FDigest.Add("integer", "'b' bad");
  rig.FDigest.Add("file", "cannot write");
  rig.FDigest.Add("integer", "'c' bad");
  EXPECT_EQ(rig.FReports, (std::vector<std::pair<std::string, std::uint64_t>>{{"'a' bad", 0}, {"cannot write", 0}}));
  rig.FNow += 59s;
  EXPECT_TRUE(rig.FDigest.Flush());
  EXPECT_EQ(rig.FReports.size(), 2u) << "the window is still open";
  rig.FNow += 1s;
  rig.FDigest.Add("integer", "'d' bad");
  ASSERT_EQ(rig.FReports.size(), 3u);
  EXPECT_EQ(rig.FReports[2], std::make_pair(std::string("'c' bad"), std::uint64_t{2})) << "the last text, two repeats";
  // The next window holds 'd'; the file error had no repeats and is forgotten.
  rig.FNow += 60s;
  EXPECT_TRUE(rig.FDigest.Flush()) << "a window with repeats opens the next one";
  ASSERT_EQ(rig.FReports.size(), 4u);
  EXPECT_EQ(rig.FReports[3], std::make_pair(std::string("'d' bad"), std::uint64_t{1}));
  rig.FNow += 60s;
  EXPECT_FALSE(rig.FDigest.Flush());
  rig.FDigest.Add("file", "cannot write");
  EXPECT_EQ(rig.FReports.back(), std::make_pair(std::string("cannot write"), std::uint64_t{0})) << "a quiet kind goes out at once again";
}

}  // namespace
