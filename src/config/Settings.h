#pragma once
#include "config/Limits.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// Where the operator's metrics and health check listen unless the settings say otherwise.
inline constexpr std::string_view kDefaultMetricsAddress = "127.0.0.1:5725";
/// The sender of the operator's announcements and kick messages: 管理者.
inline constexpr std::string_view kDefaultOperatorName = "\x8a\xc7\x97\x9d\x8e\xd2";
/// The operator name's bounds in bytes.
inline constexpr std::size_t kMaxOperatorNameBytes = 32;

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
  /// "host:port" of the metrics listener; empty turns it off. Read at start only.
  std::string FMetricsAddress{kDefaultMetricsAddress};
  /// The operator's name in the lobby (Shift-JIS); no user may log in under it.
  std::string FOperatorName{kDefaultOperatorName};

  bool operator==(const TSettings&) const = default;
};
