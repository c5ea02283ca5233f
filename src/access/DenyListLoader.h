#pragma once
#include "access/DenyList.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TEventLoop;

/// Reloads the deny list without stalling the loop: the file is read and the list and its
/// matcher built on a thread that does nothing else, the new list is swapped in as an
/// event of the loop, and the old one is freed on a thread again (its tables can run to
/// hundreds of megabytes). The old list serves until the swap. Reloads asked for while a
/// list is being built are gathered into one more build after it.
class TDenyListLoader {
public:
  /// The entries of the list put in force; none when the file could not be read or its
  /// list was too large (the list in force stays).
  using TDone = std::function<void(std::optional<std::size_t> entries)>;
  using TBuild = std::function<TDenyList(std::string text)>;

  /// The list in force; others (a worker that lists it) may share it, but never change it.
  using TShared = std::shared_ptr<const TDenyList>;
  /// onBuilt swaps the new list in, leaving the old one in its argument; build makes it
  /// (tests hold it back).
  TDenyListLoader(TEventLoop& loop, std::string path, std::function<void(TShared&)> onBuilt, TBuild build = &TDenyList::FromText);
  /// Waits for a build under way (its list is dropped) and for the old list's freeing.
  ~TDenyListLoader();
  TDenyListLoader(const TDenyListLoader&) = delete;
  TDenyListLoader& operator=(const TDenyListLoader&) = delete;

  /// Reads the file and builds its list; onDone runs, as an event of the loop, once the
  /// list is in force or has failed.
  void Reload(TDone onDone);
  bool Building() const { return FBuilding; }

private:
  void StartBuild();
  /// list is null when the file could not be read or its list was too large.
  void Finish(TShared list);

  TEventLoop& FLoop;
  std::string FPath;
  std::function<void(TShared&)> FOnBuilt;
  TBuild FBuild;
  std::thread FWorker;
  /// Frees the list that the last swap put out of force.
  std::thread FReaper;
  bool FBuilding = false;
  /// Told when the build under way ends.
  std::vector<TDone> FBuildWaiters;
  /// Asked for during that build: told when the next one ends.
  std::vector<TDone> FNextWaiters;
  /// A build that ends after its loader is gone finds this expired.
  std::shared_ptr<TDenyListLoader*> FLife = std::make_shared<TDenyListLoader*>(this);
};
