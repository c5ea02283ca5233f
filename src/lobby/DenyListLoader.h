#pragma once
#include "lobby/DenyList.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TEventLoop;

/// Reloads the deny list without stalling the loop: the file is read on the loop, the
/// list and its matcher are built on a thread that does nothing else, and the new list
/// is handed over as an event of the loop. The old list serves until then. Reloads asked
/// for while a list is being built are gathered into one more build after it.
class TDenyListLoader {
public:
  /// The entries of the list put in force; none when the file could not be read or its
  /// list was too large (the list in force stays).
  using TDone = std::function<void(std::optional<std::size_t> entries)>;
  using TBuild = std::function<TDenyList(std::string text)>;

  /// onBuilt puts a new list in force; build makes it (tests hold it back).
  TDenyListLoader(TEventLoop& loop, std::string path, std::function<void(TDenyList)> onBuilt, TBuild build = &TDenyList::FromText);
  /// Waits for a build under way: its list is dropped.
  ~TDenyListLoader();
  TDenyListLoader(const TDenyListLoader&) = delete;
  TDenyListLoader& operator=(const TDenyListLoader&) = delete;

  /// Reads the file and builds its list; onDone runs, as an event of the loop, once the
  /// list is in force or has failed (at once when the file cannot be read).
  void Reload(TDone onDone);
  bool Building() const { return FBuilding; }

private:
  void StartBuild();
  void Finish(std::shared_ptr<TDenyList> list);

  TEventLoop& FLoop;
  std::string FPath;
  std::function<void(TDenyList)> FOnBuilt;
  TBuild FBuild;
  std::thread FWorker;
  bool FBuilding = false;
  /// Told when the build under way ends.
  std::vector<TDone> FBuildWaiters;
  /// Asked for during that build: told when the next one ends.
  std::vector<TDone> FNextWaiters;
  /// A build that ends after its loader is gone finds this expired.
  std::shared_ptr<TDenyListLoader*> FLife = std::make_shared<TDenyListLoader*>(this);
};
