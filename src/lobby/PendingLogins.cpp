/*
 * Keeps a waiting login per connection id, with the lines that came in behind it grouped by read.
 * Begin opens the entry, BeginRead and Defer fill its last group, and Finish moves it out to the
 * caller. Requeue can then put lines behind a later Begin.
 */
#include "lobby/PendingLogins.h"

std::uint64_t TPendingLogins::Begin(std::uint64_t connectionId, std::weak_ptr<TConnection> connection, TLoginAttempt attempt) {
  // An entry already there is reset: its held lines go, and its old number no longer finishes
  // anything.
  TWaitingLogin& waiting = FWaiting[connectionId];
  waiting = TWaitingLogin{};
  waiting.FWait = FNextWait++;
  waiting.FConnection = std::move(connection);
  waiting.FAttempt = std::move(attempt);
  return waiting.FWait;
}

void TPendingLogins::BeginRead(std::uint64_t connectionId) {
  auto found = FWaiting.find(connectionId);
  if (found == FWaiting.end())
    return;
  auto& reads = found->second.FReads;
  // FReads keeps at least one group, so back() is valid. The first belongs to the login's own read
  // and is not reused even when empty; a later empty one is.
  if (!reads.back().empty() || reads.size() == 1)
    reads.emplace_back();
}

std::size_t TPendingLogins::Defer(std::uint64_t connectionId, std::string_view line) {
  auto found = FWaiting.find(connectionId);
  if (found == FWaiting.end())
    return 0;
  TWaitingLogin& waiting = found->second;
  waiting.FReads.back().emplace_back(line);
  waiting.FBytes += line.size();
  return waiting.FBytes;
}

void TPendingLogins::DropDeferred(std::uint64_t connectionId) {
  auto found = FWaiting.find(connectionId);
  if (found == FWaiting.end())
    return;
  found->second.FReads.assign(1, {});
  found->second.FBytes = 0;
}

std::optional<TWaitingLogin> TPendingLogins::Finish(std::uint64_t connectionId, std::uint64_t wait) {
  auto found = FWaiting.find(connectionId);
  // Once wait 2 has replaced wait 1, a late answer for 1 leaves the entry in place.
  if (found == FWaiting.end() || found->second.FWait != wait)
    return std::nullopt;
  std::optional<TWaitingLogin> waiting(std::move(found->second));
  FWaiting.erase(found);
  return waiting;
}

void TPendingLogins::Requeue(std::uint64_t connectionId, std::vector<std::vector<std::string>> reads) {
  auto found = FWaiting.find(connectionId);
  if (found == FWaiting.end() || reads.empty())
    return;
  TWaitingLogin& waiting = found->second;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    // Sizes are added before the strings are moved from. Groups {a}, {b} put onto {x} give {x, a},
    // {b}.
    for (const std::string& line : reads[i])
      waiting.FBytes += line.size();
    if (i == 0) {
      auto& own = waiting.FReads.front();
      own.insert(own.end(), std::make_move_iterator(reads[0].begin()), std::make_move_iterator(reads[0].end()));
    } else {
      waiting.FReads.push_back(std::move(reads[i]));
    }
  }
}
