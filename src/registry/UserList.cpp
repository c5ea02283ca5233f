/*
 * Keeps the user records in one vector in arrival order and answers lookups by a linear scan or a
 * bounds-checked index. Removal moves later records down, so a position holds only until the next
 * removal, while an id stays with its login.
 */
#include "registry/UserList.h"

#include <algorithm>
#include <string>

TUserInfo& TUserList::AddUser(std::string_view name, TConnection* socket, std::string_view statusWord, std::string_view waitWord) {
  auto& user = FUsers.emplace_back(std::make_shared<TUserInfo>());
  user->FId = FNextId++;
  user->SetName(std::string(name));
  user->SetSocket(socket);
  user->SetStatusText(statusWord);
  user->SetWaitText(waitWord);
  return *user;
}

int TUserList::RemoveBySocket(TConnection* socket) {
  int last = -1;
  std::vector<TUserInfo*> doomed;
  for (std::size_t i = 0; i < FUsers.size(); ++i) {
    TUserInfo* user = FUsers[i].get();
    if (user->GetSocket() != socket)
      continue;
    doomed.push_back(user);
    // Each match overwrites the last, so records at 1 and 3 on this socket return 3, an index
    // counted before the erase.
    last = static_cast<int>(i);
  }
  if (last < 0)
    return -1;
  // The names are copied while the records surely exist: the erase may destroy them and leave the
  // pointers in doomed dangling.
  std::vector<std::string> names;
  for (const TUserInfo* user : doomed)
    names.push_back(user->GetName());
  std::erase_if(FUsers, [&](const std::shared_ptr<TUserInfo>& user) {
    return std::find(doomed.begin(), doomed.end(), user.get()) != doomed.end();
  });
  // A pairing belongs to the two records, not to the names: whoever logs in next under a
  // freed name must not inherit a duel.
  for (auto& user : FUsers)
    if (std::find(names.begin(), names.end(), user->GetOpponent()) != names.end())
      user->SetOpponent(nullptr);
  return last;
}

TUserInfo* TUserList::GetUser(int position) const {
  if (position < 0 || position >= Count())
    return nullptr;
  return FUsers[static_cast<std::size_t>(position)].get();
}

// AddUser lets equal names in; the scan then returns the earliest login among them.
TUserInfo* TUserList::FindByName(std::string_view name) const {
  for (auto& user : FUsers)
    if (user->GetName() == name)
      return user.get();
  return nullptr;
}

TUserInfo* TUserList::FindBySocket(const TConnection* socket) const {
  for (auto& user : FUsers)
    if (user->GetSocket() == socket)
      return user.get();
  return nullptr;
}

TUserInfo* TUserList::FindById(std::uint64_t id) const {
  for (auto& user : FUsers)
    if (user->GetId() == id)
      return user.get();
  return nullptr;
}
