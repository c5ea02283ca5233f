#pragma once
#include <cstddef>
#include <string>

/// 500, 1,000 and 2,000 users connect and log in at once, each reading everything, once
/// with the server's status lists sent at every change and once with them coalesced;
/// prints a row for each and the ratios. A count other than 0 runs that many users alone.
void StormScenario(const std::string& binary, std::size_t users);
