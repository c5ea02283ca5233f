#pragma once
#include <cstddef>
#include <string>

/// The server starts with a deny list of the given number of distinct entries; one user
/// chats while another times its own chat lines' round trips, first quiet, then while the
/// server reloads the deny list on SIGHUP every 2 s. Prints a row for each phase and the
/// ratio of the two.
void DenyReloadScenario(const std::string& binary, std::size_t entries);

/// As many distinct ",10.x.y.z," entries as there are.
inline constexpr std::size_t kMaxDenyEntries = std::size_t{1} << 24;

/// A deny list of distinct entries ",10.x.y.z,", none of which occurs in the access line
/// of a user from 127/8. Throws for 0 or more than kMaxDenyEntries.
std::string DenyListText(std::size_t entries);
