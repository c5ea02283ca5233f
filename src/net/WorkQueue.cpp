#include "net/WorkQueue.h"

#include "net/EventLoop.h"

#include <boost/asio/post.hpp>

TWorkQueue::TWorkQueue(TEventLoop& loop) : FLoop(loop), FThread([this] { Work(); }) {}

TWorkQueue::~TWorkQueue() {
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
    FJobs.clear();
  }
  FReady.notify_one();
  FThread.join();
  FLife.reset();
}

std::size_t TWorkQueue::Pending() const {
  std::lock_guard lock(FMutex);
  return FJobs.size() + (FBusy ? 1 : 0);
}

void TWorkQueue::Push(std::function<void()> job) {
  {
    std::lock_guard lock(FMutex);
    FJobs.push_back(std::move(job));
  }
  FReady.notify_one();
}

void TWorkQueue::Answer(std::function<void()> answer) {
  // Only the loop's thread reads FLife's owner; the weak handle alone crosses over.
  boost::asio::post(FLoop.Context(), [loop = &FLoop, life = std::weak_ptr<int>(FLife), answer = std::move(answer)]() mutable {
    if (!life.expired())
      loop->RunEvent([&] { answer(); });
  });
}

void TWorkQueue::Work() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FReady.wait(lock, [this] { return FStopping || !FJobs.empty(); });
    if (FStopping)
      return;
    std::function<void()> job = std::move(FJobs.front());
    FJobs.pop_front();
    FBusy = true;
    lock.unlock();
    job();
    // Released here, on this thread: a job may hold the last share of a large list.
    job = nullptr;
    lock.lock();
    FBusy = false;
  }
}
