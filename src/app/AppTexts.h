#pragma once
#include <string_view>

// The application's own texts, as Shift-JIS bytes (the Japanese reading is beside each).

/// アクセス制限ファイルをロードしました（%s 件） — the access-restriction file has been loaded (%s entries)
inline constexpr std::string_view kDenyListLoaded = "\x83" "A\x83N\x83Z\x83X\x90\xa7\x8c\xc0\x83t\x83@\x83" "C\x83\x8b\x82\xf0\x83\x8d\x81[\x83h\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81i%s \x8c\x8f\x81j";
/// アクセス制限ファイル AccessDeny.txt がありません（有効な制限 %s 件） — there is no AccessDeny.txt (%s entries in force)
inline constexpr std::string_view kNoDenyListFile = "\x83" "A\x83N\x83Z\x83X\x90\xa7\x8c\xc0\x83t\x83@\x83" "C\x83\x8b AccessDeny.txt \x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81i\x97L\x8c\xf8\x82\xc8\x90\xa7\x8c\xc0 %s \x8c\x8f\x81j";
/// アクセス制限ファイル AccessDeny.txt を読み込めません（有効な制限 %s 件のまま） — AccessDeny.txt cannot be read (%s entries stay in force)
inline constexpr std::string_view kDenyListUnreadable = "\x83" "A\x83N\x83Z\x83X\x90\xa7\x8c\xc0\x83t\x83@\x83" "C\x83\x8b AccessDeny.txt \x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x81i\x97L\x8c\xf8\x82\xc8\x90\xa7\x8c\xc0 %s \x8c\x8f\x82\xcc\x82\xdc\x82\xdc\x81j";
/// （この1分間に同じエラーがさらに %s 件） — the same error came %s more times in this minute
inline constexpr std::string_view kRepeatedError =
    "\x81i\x82\xb1\x82\xcc" "1\x95\xaa\x8a\xd4\x82\xc9\x93\xaf\x82\xb6\x83G\x83\x89\x81[\x82\xaa\x82\xb3\x82\xe7\x82\xc9 %s \x8c\x8f\x81j";

/// The close cause of a user the operator forced off (a label, not shown as text).
inline constexpr std::string_view kClosedByOperator = "forced disconnect";
