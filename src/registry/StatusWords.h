#pragma once
#include <cstdint>
#include <string_view>

// Shift-JIS bytes of the status words, by code. The parentheses are ASCII.
inline constexpr std::string_view kStatusWords[7] = {
    "\x91\xce\x90\xed\x92\x86\x28\x91\xd2\x29",  // 0: 対戦中(待) in a duel, waiting
    "\x91\xce\x90\xed\x92\x86",                  // 1: 対戦中 in a duel
    "\x8a\xcf\x90\xed\x92\x86",                  // 2: 観戦中 watching a duel
    " ",                                          // 3: no particular status
    "\x91\xce\x90\xed\x8a\xf3\x96\x5d",          // 4: 対戦希望 wants a duel
    "\x8b\x78\x8c\x65",                          // 5: 休憩 taking a break
    "\x91\xce\x90\xed\x92\x86\x28\x83\x54\x29",  // 6: 対戦中(サ) in a duel through the server
};

inline constexpr std::uint8_t kNoParticularStatus = 3;

inline constexpr std::string_view kWaitOK = "WaitOK";
inline constexpr std::string_view kWaitNG = "WaitNG";

/// The code of a status word; every word outside the table gives 3.
constexpr std::uint8_t StatusCodeOf(std::string_view word) {
  for (std::uint8_t code = 0; code < 7; ++code)
    if (code != kNoParticularStatus && word == kStatusWords[code])
      return code;
  return kNoParticularStatus;
}
