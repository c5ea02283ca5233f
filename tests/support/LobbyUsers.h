#pragma once
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

/// Logs a client in under the name and status, through the login message.
inline void LogIn(TTestClient& client, std::string_view name, std::string_view status = " ") {
  // The login records each attempt under log/, which the server never creates.
  std::filesystem::create_directory("log");
  client.Login(name, status);
}

/// Reads away whatever has arrived or arrives shortly (the logins' broadcasts).
inline void Drain(std::initializer_list<TTestClient*> clients) {
  for (TTestClient* client : clients)
    client->ReadRaw(static_cast<std::size_t>(-1), std::chrono::milliseconds(20));
}

/// The relayed-duel handshake: the proposer names the accepter, who accepts.
inline void PairForRelay(TTestClient& proposer, std::string_view proposerName, TTestClient& accepter, std::string_view accepterName) {
  const std::string a(proposerName), b(accepterName);
  proposer.SendMessage(a + ",RequestServerDuel," + b);
  EXPECT_EQ(accepter.ReadLine(), a + ",RequestedServerDuel,</END>");
  accepter.SendMessage(b + ",ServerDuelOK," + a);
  EXPECT_EQ(proposer.ReadLine(), b + ",ReceiveServerDuelOK,</END>");
  EXPECT_EQ(accepter.ReadLine(), a + ",ReceiveServerDuelOK,</END>");
}
