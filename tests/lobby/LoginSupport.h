#pragma once
#include "support/ServerFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

/// The fixture's day (the manual clock starts on 2026-12-16 at 14:07:09).
inline const std::string kToday = "log/access_2026_12_16.txt";
inline constexpr int kTestVersion = 123;

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

/// A listening server with the log directory in place, host-name lookups off and a
/// known version number.
class TLoginServer : public TServerFixture {
public:
  explicit TLoginServer(std::function<void(TServerOptions&)> adjust = {}, bool withLogDirectory = true)
      : TServerFixture(std::move(adjust)) {
    if (withLogDirectory)
      std::filesystem::create_directory("log");
    Probe().Settings().FDNSFlag = false;
    Probe().Settings().FSoftVersion = kTestVersion;
    OpenListeners();
  }
};
