#pragma once
#include <string_view>

// The application's own texts, as Shift-JIS bytes (the Japanese reading is beside each).

/// アクセス制限ファイルをロードしました — the access-restriction file has been loaded
inline constexpr std::string_view kDenyListLoaded = "\x83\x41\x83\x4e\x83\x5a\x83\x58\x90\xa7\x8c\xc0\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
