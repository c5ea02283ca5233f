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
