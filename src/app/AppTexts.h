#pragma once
#include <string_view>

// The application's own texts, as Shift-JIS bytes (the Japanese reading is beside each).

/// アクセス制限ファイルをロードしました — the access-restriction file has been loaded
inline constexpr std::string_view kDenyListLoaded = "\x83\x41\x83\x4e\x83\x5a\x83\x58\x90\xa7\x8c\xc0\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
/// （この1分間に同じエラーがさらに %s 件） — the same error came %s more times in this minute
inline constexpr std::string_view kRepeatedError =
    "\x81i\x82\xb1\x82\xcc" "1\x95\xaa\x8a\xd4\x82\xc9\x93\xaf\x82\xb6\x83G\x83\x89\x81[\x82\xaa\x82\xb3\x82\xe7\x82\xc9 %s \x8c\x8f\x81j";

/// The close cause of a user the operator forced off (a label, not shown as text).
inline constexpr std::string_view kClosedByOperator = "forced disconnect";
