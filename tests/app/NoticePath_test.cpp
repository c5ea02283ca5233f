// The notices' one path: what each subsystem raises reaches the operator's view as it was
// raised, but errors, which come through the digest, cut and escaped.
#include "app/NoticePath.h"
#include "net/EventLoop.h"
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct TSeenNotices : TNoticeSink {
  std::vector<std::pair<TNotice::TKind, std::string>> FSeen;
  // Copies kind and text, so the recorded pairs stay valid after the notice passed in is gone.
  void Notice(const TNotice& notice) override { FSeen.emplace_back(notice.FKind, notice.FText); }
};

TEST(NoticePath, EveryKindReachesTheViewAsRaisedAndErrorsComeThroughTheDigest) {
  using K = TNotice::TKind;
  boost::asio::io_context io;
  TEventLoop loop(io);
  TNoticePath path(loop, 60s);
  TSeenNotices view;
  // Raised while no view is set, so it is dropped, not queued: the list below starts with the same
  // kind, and a kept notice would show as one extra pair in front.
  path.Notice({K::kUsersChanged});
  path.SetView(&view);
  const std::vector<std::pair<K, std::string>> raised = {
      {K::kUsersChanged, ""}, {K::kChatLine, "A > hi (12/16 14:07:09)"}, {K::kDialogOpened, ""},
      {K::kDialogClosed, ""}, {K::kMessage, "\x82\xa0"}};
  for (const auto& [kind, text] : raised)
    path.Notice({kind, text});
  EXPECT_EQ(view.FSeen, raised) << "nothing before the view was set, everything after it, in order";

  // Emptied so that the size checked below counts errors only.
  view.FSeen.clear();
  path.Notice({K::kError, "bad\nline"});
  // The same text again, well inside the 60 s window, and the loop is not run here, so nothing can
  // end that window.
  path.Notice({K::kError, "bad\nline"});
  ASSERT_EQ(view.FSeen.size(), 1u) << "the repeat waits for the window's end";
  EXPECT_EQ(view.FSeen[0], std::make_pair(K::kError, std::string("bad\\x0aline"))) << "escaped for showing";
}

}  // namespace
