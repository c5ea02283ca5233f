#pragma once
#include <cstddef>
#include <string>

/// The server starts with a deny list of the given number of distinct entries; one user
/// chats while another times its own chat lines' round trips, first quiet, then while
/// the operations page's requests for the bans come every 3 s (its first page, its last
/// page and a search). Prints a row for each phase (round trips, the server's resident
/// memory before and at its peak, the API's answers) and the ratio of the two.
void BansPageScenario(const std::string& binary, std::size_t entries);
