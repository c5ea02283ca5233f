#include "access/DenyListLoader.h"

#include "access/LockedDenyFile.h"
#include "net/EventLoop.h"

#include <boost/asio/post.hpp>
#include <stdexcept>

TDenyListLoader::TDenyListLoader(TEventLoop& loop, std::string path, std::function<void(TShared&)> onBuilt, TBuild build)
    : FLoop(loop), FPath(std::move(path)), FOnBuilt(std::move(onBuilt)), FBuild(std::move(build)) {}

TDenyListLoader::~TDenyListLoader() {
  if (FWorker.joinable())
    FWorker.join();
  if (FReaper.joinable())
    FReaper.join();
}

void TDenyListLoader::Reload(TDone onDone) {
  if (FBuilding) {
    FNextWaiters.push_back(std::move(onDone));
    return;
  }
  FBuildWaiters.push_back(std::move(onDone));
  StartBuild();
}

void TDenyListLoader::StartBuild() {
  if (FWorker.joinable())
    FWorker.join();
  FBuilding = true;
  FWorker = std::thread([this, life = std::weak_ptr<TDenyListLoader*>(FLife)] {
    // Only FPath and FBuild are read here; neither changes while the loader lives.
    TShared list;
    std::string text;
    if (ReadDenyFile(FPath, text)) {
      try {
        list = std::make_shared<TDenyList>(FBuild(std::move(text)));
      } catch (const std::length_error&) {
        // Too large: handed back as no list, and the one in force stays.
      }
    }
    // Only the loop's thread touches the loader's state; this thread ends with the post.
    // (Moved on, so the reaper holds the last reference to what it frees.)
    boost::asio::post(FLoop.Context(), [life, list = std::move(list)]() mutable {
      if (auto loader = life.lock())
        (*loader)->FLoop.RunEvent([&] { (*loader)->Finish(std::move(list)); });
    });
  });
}

void TDenyListLoader::Finish(TShared list) {
  FWorker.join();
  FBuilding = false;
  std::optional<std::size_t> entries;
  if (list) {
    entries = list->Size();
    FOnBuilt(list);
    // Now the old list: freed off the loop, like the new one was built (or, when a worker
    // that lists it still holds a share, by that worker).
    if (FReaper.joinable())
      FReaper.join();
    FReaper = std::thread([old = std::move(list)]() mutable { old.reset(); });
  }
  std::vector<TDone> waiters = std::move(FBuildWaiters);
  FBuildWaiters = std::move(FNextWaiters);
  FNextWaiters.clear();
  // The reloads asked for meanwhile read the file as it is now.
  if (!FBuildWaiters.empty())
    StartBuild();
  for (TDone& done : waiters)
    done(entries);
}
