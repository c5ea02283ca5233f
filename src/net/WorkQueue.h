#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TEventLoop;

/// Runs jobs one after another on a thread of its own, so that work which grows with a
/// file or a list, or waits for a lock, never holds up the event loop; each job's answer
/// comes back as an event of the loop. A job reads only what it was given (copies, or
/// immutable data shared with it) and touches nothing of the loop's.
class TWorkQueue {
public:
  explicit TWorkQueue(TEventLoop& loop);
  /// Finishes the job under way and drops the others; no answer comes after it.
  ~TWorkQueue();
  TWorkQueue(const TWorkQueue&) = delete;
  TWorkQueue& operator=(const TWorkQueue&) = delete;

  /// Runs work() on the thread, then done(its result) as an event of the loop. What work
  /// holds is released on the thread. An exception that leaves work is thrown again in
  /// that event instead (the loop reports it), and done is not called.
  template <class TWork, class TDone>
  void Run(TWork work, TDone done) {
    Push([this, work = std::move(work), done = std::move(done)]() mutable {
      std::shared_ptr<decltype(work())> result;
      try {
        result = std::make_shared<decltype(work())>(work());
      } catch (...) {
        Answer([error = std::current_exception()] { std::rethrow_exception(error); });
        return;
      }
      Answer([done = std::move(done), result]() mutable { done(std::move(*result)); });
    });
  }
  /// Jobs waiting or under way.
  std::size_t Pending() const;

private:
  void Push(std::function<void()> job);
  /// Hands answer to the loop (from the thread).
  void Answer(std::function<void()> answer);
  void Work();

  TEventLoop& FLoop;
  mutable std::mutex FMutex;
  std::condition_variable FReady;
  std::deque<std::function<void()>> FJobs;
  bool FBusy = false;
  bool FStopping = false;
  /// Answers that come after the queue is gone find this expired.
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
  std::thread FThread;
};
