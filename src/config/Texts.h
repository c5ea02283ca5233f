#pragma once
#include <string>
#include <string_view>

// The system's own texts, as Shift-JIS bytes (the Japanese reading is beside each).

/// ファイル %s を作成できません — cannot create file %s
inline constexpr std::string_view kCannotCreateFile = "\x83\x74\x83\x40\x83\x43\x83\x8b\x20\x25\x73\x20\x82\xf0\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";
/// ファイル %s は開けません — cannot open file %s
inline constexpr std::string_view kCannotOpenFile = "\x83\x74\x83\x40\x83\x43\x83\x8b\x20\x25\x73\x20\x82\xcd\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1";
/// ファイル %s を読み込めません — cannot read file %s
inline constexpr std::string_view kCannotReadFile = "\x83\x74\x83\x40\x83\x43\x83\x8b\x20\x25\x73\x20\x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1";
/// ファイル %s に書き込めません — cannot write file %s
inline constexpr std::string_view kCannotWriteFile = "\x83\x74\x83\x40\x83\x43\x83\x8b\x20\x25\x73\x20\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1";
/// '%s' は整数ではありません — '%s' is not an integer
inline constexpr std::string_view kNotAnInteger = "\x27\x25\x73\x27\x20\x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1";
/// さんが接続しました — has connected
inline constexpr std::string_view kHasConnected = "\x82\xb3\x82\xf1\x82\xaa\x90\xda\x91\xb1\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
/// さんが切断しました — has disconnected
inline constexpr std::string_view kHasDisconnected = "\x82\xb3\x82\xf1\x82\xaa\x90\xd8\x92\x66\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
/// アクセス制限ファイルをロードしました — the access-restriction file has been loaded
inline constexpr std::string_view kDenyListLoaded = "\x83\x41\x83\x4e\x83\x5a\x83\x58\x90\xa7\x8c\xc0\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xb5\x82\xdc\x82\xb5\x82\xbd";

/// The pattern with its one "%s" replaced by the argument.
inline std::string FormatText(std::string_view pattern, std::string_view argument) {
  auto at = pattern.find("%s");
  if (at == std::string_view::npos)
    return std::string(pattern);
  std::string text;
  text.reserve(pattern.size() - 2 + argument.size());
  text.append(pattern.substr(0, at)).append(argument).append(pattern.substr(at + 2));
  return text;
}
