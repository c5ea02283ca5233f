#pragma once
#include "config/Limits.h"

#include <cstdint>
#include <string>

/// The eleven settings, in declaration order, then the server's own extra keys. Strings
/// are Shift-JIS bytes.
struct TSettings {
  std::int32_t FSoftVersion = 0;
  bool FDNSFlag = false;
  std::int32_t FCharLimit = 0;
  bool FAutoServer = false;
  std::string FServerName;
  std::string FServerAdminName;
  std::string FServerAdminMail;
  std::string FServerAdminHP;
  bool FServerAutoIP = false;
  std::string FServerComment;
  std::string FServerCGI;
  TLimits FLimits;

  bool operator==(const TSettings&) const = default;
};
