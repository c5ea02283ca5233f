/*
 * Checks how a user record normalises its status and wait words, and how the user list finds,
 * numbers and removes users. Each test fills a record or list of its own, so the order of the
 * tests does not matter. The sockets are invented pointer values and must not be read through.
 */
#include "registry/UserList.h"

#include <gtest/gtest.h>

namespace {

// Stand-ins for connections: the registry only compares them by identity.
TConnection* Socket(std::uintptr_t n) { return reinterpret_cast<TConnection*>(n * 16); }

TEST(UserInfo, StatusWordsMapToCodes) {
  const struct {
    std::string Word;
    int Code;
    const char* Why;
  } cases[] = {
      {"\x91\xce\x90\xed\x92\x86\x28\x91\xd2\x29", 0, "in a duel, waiting"},
      {"\x91\xce\x90\xed\x92\x86", 1, "in a duel"},
      {"\x8a\xcf\x90\xed\x92\x86", 2, "watching"},
      {"\x91\xce\x90\xed\x8a\xf3\x96\x5d", 4, "wants a duel"},
      {"\x8b\x78\x8c\x65", 5, "break"},
      {"\x91\xce\x90\xed\x92\x86\x28\x83\x54\x29", 6, "in a duel through the server"},
      {"\x91\xce\x90\xed", 3, "first two characters only"},
      {"\x8b\x78\x8c\x65 ", 3, "trailing blank"},
      {"", 3, "empty"},
      {" ", 3, "single space"},
      {"\x91\xce\x90\xed\x92\x86\x81\x69\x91\xd2\x81\x6a", 3, "full-width parentheses"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    TUserInfo user;
    user.SetStatusText(row.Word);
    EXPECT_EQ(user.GetStatus(), row.Code);
    // Code 3 is the fallback. A word that matches no known one byte for byte is replaced by a
    // single space, so the row with a trailing blank reads back as " " and not as the word that
    // was set.
    if (row.Code == 3)
      EXPECT_EQ(user.GetStatusText(), " ");
    else
      EXPECT_EQ(user.GetStatusText(), row.Word);
  }
}

TEST(UserInfo, WaitWords) {
  TUserInfo user;
  EXPECT_EQ(user.GetWaitText(), "WaitOK");
  // Words that differ from WaitOK read back as WaitNG: a change of case, an empty word and a
  // trailing blank all count as different.
  for (const char* word : {"WaitNG", "waitok", "", "WaitOK "}) {
    user.SetWaitText(word);
    EXPECT_EQ(user.GetWaitText(), "WaitNG") << word;
  }
  user.SetWaitText("WaitOK");
  EXPECT_EQ(user.GetWaitText(), "WaitOK");
}

TEST(UserList, LookupsAndRemoval) {
  TUserList list;
  list.AddUser("A", Socket(1), " ", "WaitOK");
  list.AddUser("B", Socket(2), " ", "WaitOK");
  list.AddUser("C", Socket(3), " ", "WaitOK");
  EXPECT_EQ(list.FindByName("a"), nullptr);
  EXPECT_EQ(list.FindByName("B")->GetSocket(), Socket(2));
  EXPECT_EQ(list.FindBySocket(Socket(3))->GetName(), "C");
  EXPECT_EQ(list.GetUser(-1), nullptr);
  EXPECT_EQ(list.GetUser(list.Count()), nullptr);

  EXPECT_EQ(list.RemoveBySocket(Socket(2)), 1);
  // An index outside the list gives null, so the count must hold before the next lines read
  // through GetUser(0) and GetUser(1).
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetUser(0)->GetName(), "A");
  EXPECT_EQ(list.GetUser(1)->GetName(), "C");
  EXPECT_EQ(list.RemoveBySocket(Socket(9)), -1);
  EXPECT_EQ(list.Count(), 2);
}

TEST(UserList, TwoUsersOnOneConnectionLeaveTogether) {
  TUserList list;
  list.AddUser("A", Socket(1), " ", "WaitOK");
  // X sits between the two users of Socket(1), so the removal has to carry on past a user that
  // stays; stopping at the first match would leave B behind.
  list.AddUser("X", Socket(2), " ", "WaitOK");
  list.AddUser("B", Socket(1), " ", "WaitOK");
  EXPECT_EQ(list.RemoveBySocket(Socket(1)), 2);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetUser(0)->GetName(), "X");
  EXPECT_EQ(list.FindByName("A"), nullptr);
  EXPECT_EQ(list.FindByName("B"), nullptr);
  EXPECT_EQ(list.FindBySocket(Socket(1)), nullptr);
}

TEST(UserList, EveryLoginHasANumberOfItsOwnNeverGivenAgain) {
  TUserList list;
  const std::uint64_t a = list.AddUser("A", Socket(1), " ", "WaitOK").GetId();
  const std::uint64_t b = list.AddUser("B", Socket(2), " ", "WaitOK").GetId();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(list.FindById(b)->GetName(), "B");
  list.RemoveBySocket(Socket(1));
  EXPECT_EQ(list.FindById(a), nullptr);
  // The same name again is a new login with a new number: a stale number finds nobody.
  const std::uint64_t again = list.AddUser("A", Socket(3), " ", "WaitOK").GetId();
  EXPECT_NE(again, a);
  EXPECT_NE(again, b);
  EXPECT_EQ(list.FindById(a), nullptr);
  EXPECT_EQ(list.FindById(again)->GetSocket(), Socket(3));
}

}  // namespace
