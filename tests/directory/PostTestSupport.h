#pragma once
#include "support/ServerFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

/// What a report's completion said, shared so a late completion never writes to a
/// finished test's stack.
struct TPostOutcome {
  bool FDone = false;
  std::optional<std::string> FError;
};

/// Starts one report through the overload that hands back its outcome.
inline std::shared_ptr<TPostOutcome> StartPost(TServerFixture& server) {
  auto outcome = std::make_shared<TPostOutcome>();
  server.RunEvent([&] {
    server.Form().PostServerStatus([outcome](const std::string* error) {
      outcome->FDone = true;
      if (error != nullptr)
        outcome->FError = *error;
    });
  });
  return outcome;
}

/// Starts one report and pumps until it has ended (or the time is up).
inline TPostOutcome PostAndWait(TServerFixture& server, std::chrono::milliseconds timeout = 3s) {
  auto outcome = StartPost(server);
  server.PumpUntil([&] { return outcome->FDone; }, timeout);
  return *outcome;
}

/// Registration on, towards the given address.
inline void Register(TServerFixture& server, const std::string& address) {
  server.Probe().Settings().FAutoServer = true;
  server.Probe().Settings().FServerCGI = address;
}

inline bool FileExists(const char* name) { return std::filesystem::exists(name); }

inline std::string ReadFileBytes(const char* name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/// The request a directory must receive, written out by hand.
inline std::string ExpectedRequest(const std::string& target, const std::string& host, const std::string& body) {
  return "POST " + target + " HTTP/1.0\r\n" + "Host: " + host + "\r\n" +
         "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n" +
         "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n" +
         "Content-type: application/x-www-form-urlencoded\r\n" + "Content-Length: " + std::to_string(body.size() + 2) +
         "\r\n\r\n" + body + "\r\n";
}

/// A port on 127.0.0.1 where nobody listens.
std::uint16_t RefusedPort();
/// How many descriptors this process holds open.
int OpenDescriptorCount();
