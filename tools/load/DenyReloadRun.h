#pragma once
#include <cstddef>
#include <string>

/// The server starts with a deny list of the given number of distinct entries; one user
/// chats while another times its own chat lines' round trips, first quiet, then while the
/// server reloads the deny list on SIGHUP every 2 s. Prints a row for each phase and the
/// ratio of the two.
void DenyReloadScenario(const std::string& binary, std::size_t entries);
