// Work off the loop: the jobs run on a thread of their own, one after another, their
// answers come back as events of the loop, and what a job held goes on that thread.
#include "net/EventLoop.h"
#include "net/WorkQueue.h"

#include <boost/asio/io_context.hpp>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// FLoop is built on FIo, so FIo has to be declared first. The tests declare this before their
// queue, so the queue is destroyed while the loop still exists.
struct TLoop {
  boost::asio::io_context FIo;
  TEventLoop FLoop{FIo};
  std::vector<std::string> FErrors;
  TLoop() {
    FLoop.OnError = [this](const std::exception& error) { FErrors.push_back(error.what()); };
  }
  // Runs the loop on the calling thread in slices of 5 ms and asks the condition between them,
  // giving up after 5 seconds. The restart is needed because a context that ran out of work stays
  // stopped, and run_for would then return at once.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      FIo.restart();
      FIo.run_for(5ms);
    }
    // Asked once more, so a condition met in the last slice still counts.
    return done();
  }
};

/// Notes the thread that lets it go.
struct TReleaseProbe {
  std::atomic<std::thread::id>* FWhere;
  ~TReleaseProbe() { FWhere->store(std::this_thread::get_id()); }
};

TEST(WorkQueue, JobsRunInOrderOffTheLoopAndAnswerOnIt) {
  TLoop loop;
  TWorkQueue queue(loop.FLoop);
  const std::thread::id loopThread = std::this_thread::get_id();
  std::vector<int> answers;
  // Filled on the queue's thread without a lock; the test reads it only after all three answers
  // have come back.
  std::vector<std::thread::id> workers;
  std::atomic<std::thread::id> released;
  auto probe = std::make_shared<TReleaseProbe>(&released);
  for (int i = 0; i < 3; ++i)
    queue.Run(
        [i, &workers, probe] {
          workers.push_back(std::this_thread::get_id());
          return i * 10;
        },
        [&](int result) {
          EXPECT_TRUE(loop.FLoop.InEvent()) << "an event of the loop";
          EXPECT_EQ(std::this_thread::get_id(), loopThread);
          answers.push_back(result);
        });
  probe.reset();
  ASSERT_TRUE(loop.RunUntil([&] { return answers.size() == 3 && queue.Pending() == 0; }));
  EXPECT_EQ(answers, (std::vector<int>{0, 10, 20}));
  for (std::thread::id worker : workers)
    EXPECT_NE(worker, loopThread);
  EXPECT_NE(released.load(), loopThread) << "what the jobs held went on their thread";
}

TEST(WorkQueue, AJobThatThrowsIsReportedByTheLoopAndTheNextOneStillRuns) {
  TLoop loop;
  TWorkQueue queue(loop.FLoop);
  bool doneCalled = false;
  int next = 0;
  // The return type is spelled out because a body that only throws would be deduced as void, with
  // no result for the int handler.
  queue.Run([]() -> int { throw std::runtime_error("cannot read the file"); }, [&](int) { doneCalled = true; });
  queue.Run([] { return 7; }, [&](int result) { next = result; });
  ASSERT_TRUE(loop.RunUntil([&] { return next == 7; }));
  EXPECT_FALSE(doneCalled);
  EXPECT_EQ(loop.FErrors, std::vector<std::string>{"cannot read the file"});
}

TEST(WorkQueue, NoAnswerComesAfterTheQueueIsGone) {
  TLoop loop;
  bool answered = false;
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::promise<void> begun;
  {
    // The inner scope ends the queue's life while the loop and the captured locals live on.
    TWorkQueue queue(loop.FLoop);
    queue.Run(
        [&] {
          begun.set_value();
          going.wait();
          return 1;
        },
        [&](int) { answered = true; });
    queue.Run([] { return 2; }, [&](int) { answered = true; });
    // Waits until the first job is really running, so the queue goes away with one job begun and
    // another behind it.
    begun.get_future().wait();
    go.set_value();
  }
  // The loop has not run until now, so an answer already posted to it would be delivered here.
  loop.FIo.restart();
  loop.FIo.run_for(50ms);
  EXPECT_FALSE(answered);
}

}  // namespace
