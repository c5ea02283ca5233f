#include "lobby/DenyListLoader.h"

#include "lobby/TextFile.h"
#include "net/EventLoop.h"

#include <boost/asio/post.hpp>
#include <stdexcept>

TDenyListLoader::TDenyListLoader(TEventLoop& loop, std::string path, std::function<void(TDenyList)> onBuilt, TBuild build)
    : FLoop(loop), FPath(std::move(path)), FOnBuilt(std::move(onBuilt)), FBuild(std::move(build)) {}

TDenyListLoader::~TDenyListLoader() {
  if (FWorker.joinable())
    FWorker.join();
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
  std::string text;
  if (!ReadTextFile(FPath, text)) {
    // Like a file that cannot be read at start: the list in force stays.
    std::vector<TDone> waiters = std::move(FBuildWaiters);
    FBuildWaiters.clear();
    for (TDone& done : waiters)
      done(std::nullopt);
    return;
  }
  if (FWorker.joinable())
    FWorker.join();
  FBuilding = true;
  FWorker = std::thread([this, text = std::move(text), life = std::weak_ptr<TDenyListLoader*>(FLife)]() mutable {
    std::shared_ptr<TDenyList> list;
    try {
      list = std::make_shared<TDenyList>(FBuild(std::move(text)));
    } catch (const std::length_error&) {
      // Too large: handed back as no list, and the one in force stays.
    }
    // Only the loop's thread touches the loader; this thread ends with the post.
    boost::asio::post(FLoop.Context(), [life, list] {
      if (auto loader = life.lock())
        (*loader)->FLoop.RunEvent([&] { (*loader)->Finish(list); });
    });
  });
}

void TDenyListLoader::Finish(std::shared_ptr<TDenyList> list) {
  FWorker.join();
  FBuilding = false;
  std::optional<std::size_t> entries;
  if (list) {
    entries = list->Size();
    FOnBuilt(std::move(*list));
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
