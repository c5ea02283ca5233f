#pragma once
#include <initializer_list>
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
/// '%s' は %s から %s までの整数ではありません — '%s' is not a whole number from %s to %s
inline constexpr std::string_view kNotAnIntegerInRange = "'%s' \x82\xcd %s \x82\xa9\x82\xe7 %s \x82\xdc\x82\xc5\x82\xcc\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1";
/// '%s' は使えません（1 から %s バイトで、空白・コンマ・二重引用符を含まず、Admin 以外） — '%s' cannot
/// be used (1 to %s bytes without blanks, commas or double quotes, and not Admin)
inline constexpr std::string_view kBadOperatorName = "'%s' \x82\xcd\x8eg\x82\xa6\x82\xdc\x82\xb9\x82\xf1\x81i1 \x82\xa9\x82\xe7 %s \x83o\x83" "C\x83g\x82\xc5\x81" "A\x8b\xf3\x94\x92\x81" "E\x83R\x83\x93\x83}\x81" "E\x93\xf1\x8f" "d\x88\xf8\x97p\x95\x84\x82\xf0\x8a\xdc\x82\xdc\x82\xb8\x81" "AAdmin \x88\xc8\x8aO\x81j";
/// '%s' は IP アドレスとポート（例 127.0.0.1:5725）ではありません — '%s' is not an IP address and port
inline constexpr std::string_view kNotAListenAddress = "'%s' \x82\xcd IP \x83" "A\x83h\x83\x8c\x83X\x82\xc6\x83|\x81[\x83g\x81i\x97\xe1 127.0.0.1:5725\x81j\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1";
/// %s 行目が先にあり、その値 '%s' が有効です（この行の '%s' は使われません） — line %s comes first and
/// its value '%s' is in force (this line's '%s' is not used)
inline constexpr std::string_view kSettingGivenAgain = "%s \x8ds\x96\xda\x82\xaa\x90\xe6\x82\xc9\x82\xa0\x82\xe8\x81" "A\x82\xbb\x82\xcc\x92l '%s' \x82\xaa\x97L\x8c\xf8\x82\xc5\x82\xb7\x81i\x82\xb1\x82\xcc\x8ds\x82\xcc '%s' \x82\xcd\x8eg\x82\xed\x82\xea\x82\xdc\x82\xb9\x82\xf1\x81j";
/// 知らないキーです（この行は使われません） — no such key (this line is not used)
inline constexpr std::string_view kUnknownSettingKey = "\x92m\x82\xe7\x82\xc8\x82\xa2\x83L\x81[\x82\xc5\x82\xb7\x81i\x82\xb1\x82\xcc\x8ds\x82\xcd\x8eg\x82\xed\x82\xea\x82\xdc\x82\xb9\x82\xf1\x81j";

/// The pattern with each "%s" in turn replaced by the next argument.
inline std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
  std::string text;
  auto argument = arguments.begin();
  for (auto at = pattern.find("%s"); at != std::string_view::npos && argument != arguments.end(); at = pattern.find("%s")) {
    text.append(pattern.substr(0, at)).append(*argument++);
    pattern.remove_prefix(at + 2);
  }
  return text.append(pattern);
}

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
