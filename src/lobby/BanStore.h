#pragma once
#include "lobby/BanFile.h"
#include "lobby/DenyList.h"
#include "net/WorkQueue.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TEventLoop;

/// What the operator asks of the list of bans: a slice of it, perhaps only the entries
/// that hold a text.
struct TBanQuery {
  std::size_t FOffset = 0;
  std::size_t FLimit = 1000;
  /// Only entries that hold these bytes; empty for all.
  std::string FText;
};

/// One slice of the bans, each with what is noted of it, and how many there are in all.
struct TBanPage {
  std::vector<TBanNote> FBans;
  std::size_t FTotal = 0;
};

/// The bans of a deny list as the operator pages them: its non-empty entries in file order
/// (repeats included), each with its note when it has one.
TBanPage QueryBans(const TDenyList& list, const std::vector<TBanNote>& notes, const TBanQuery& query);

/// The operator's side of the deny list file and the ban notes beside it: everything that
/// grows with them runs on threads of their own, never on the loop.
class TBanStore {
public:
  explicit TBanStore(TEventLoop& loop);

  /// Pages the list given (the one in force, shared and never changed) with the notes
  /// as the file holds them; done runs as an event of the loop.
  void List(std::shared_ptr<const TDenyList> list, TBanQuery query, std::function<void(TBanPage)> done);

private:
  /// Reads for the operator; it never waits behind an edit.
  TWorkQueue FReader;
};
