// Reloading the deny list off the loop: the old list serves until the new one is built,
// the loop goes on meanwhile, and reloads asked for during a build make one more build.
#include "access/DenyListLoader.h"
#include "lobby/LoginSupport.h"
#include "net/EventLoop.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <future>

namespace {

/// A loader whose builds wait until the test lets each one go.
struct THeldLoader {
  TTempDir FDir;
  boost::asio::io_context FIo;
  TEventLoop FLoop{FIo};
  TDenyListLoader::TShared FInForce = std::make_shared<const TDenyList>(std::vector<std::string>{"old"});
  std::atomic<int> FBuildsBegun{0};
  std::promise<void> FGo;
  std::shared_future<void> FGoSignal = FGo.get_future().share();
  TDenyListLoader FLoader{FLoop, "AccessDeny.txt", [this](TDenyListLoader::TShared& list) { std::swap(FInForce, list); },
                          [this](std::string text) {
                            ++FBuildsBegun;
                            FGoSignal.wait();
                            return TDenyList::FromText(std::move(text));
                          }};

  void LetGo() { FGo.set_value(); }
  /// Runs the loop until the condition holds (bounded).
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      FIo.restart();
      FIo.run_for(std::chrono::milliseconds(5));
    }
    return done();
  }
};

TEST(DenyListLoader, TheOldListServesWhileTheLoopGoesOnAndTheNewOneTakesOverWhenBuilt) {
  THeldLoader held;
  std::ofstream("AccessDeny.txt", std::ios::binary) << "10.0.0.1\r\nMallory\r\n";
  std::optional<std::size_t> told;
  held.FLoader.Reload([&](std::optional<std::size_t> entries) { told = entries; });
  EXPECT_TRUE(held.FLoader.Building());

  // Other events run while the list is built, and logins meet the old list.
  bool ranMeanwhile = false;
  boost::asio::post(held.FIo, [&] { ranMeanwhile = true; });
  EXPECT_TRUE(held.RunUntil([&] { return ranMeanwhile; }));
  EXPECT_TRUE(held.FInForce->Denies("12:00:00,old,127.0.0.1,"));
  EXPECT_FALSE(told.has_value());

  held.LetGo();
  EXPECT_TRUE(held.RunUntil([&] { return told.has_value(); }));
  EXPECT_EQ(told, std::optional<std::size_t>(2));
  EXPECT_FALSE(held.FInForce->Denies("12:00:00,old,127.0.0.1,"));
  EXPECT_TRUE(held.FInForce->Denies("12:00:01,Mallory,127.0.0.2,"));
  EXPECT_FALSE(held.FLoader.Building());
}

TEST(DenyListLoader, ReloadsDuringABuildMakeOneMoreBuildOfTheFileAsItIsThen) {
  THeldLoader held;
  std::ofstream("AccessDeny.txt", std::ios::binary) << "first\r\n";
  std::vector<std::optional<std::size_t>> told(4);
  held.FLoader.Reload([&](auto entries) { told[0] = entries; });
  // The file is read where the list is built: change it once the first build has it.
  EXPECT_TRUE(held.RunUntil([&] { return held.FBuildsBegun == 1; }));
  std::ofstream("AccessDeny.txt", std::ios::binary) << "second\r\nthird\r\n";
  for (int i = 1; i < 4; ++i)
    held.FLoader.Reload([&told, i](auto entries) { told[i] = entries; });
  held.LetGo();
  EXPECT_TRUE(held.RunUntil([&] { return told[3].has_value(); }));
  EXPECT_EQ(told[0], std::optional<std::size_t>(1)) << "the first build, of the file as it was";
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(told[i], std::optional<std::size_t>(2)) << "one more build for all three";
  EXPECT_TRUE(held.FInForce->Denies("x,third,"));
}

TEST(DenyListLoader, WithoutAFileTheListInForceStays) {
  THeldLoader held;
  held.LetGo();
  bool told = false;
  held.FLoader.Reload([&](std::optional<std::size_t> entries) {
    told = true;
    EXPECT_FALSE(entries.has_value());
  });
  EXPECT_TRUE(held.RunUntil([&] { return told; }));
  EXPECT_TRUE(held.FInForce->Denies("x,old,"));
}

}  // namespace
