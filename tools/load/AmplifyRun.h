#pragma once
#include <chrono>
#include <string>

/// 300 users, each from its own address and reading everything, and one user reading at
/// only 100 kB/s, while one address churns connections and then while sixteen users from
/// one address flip their status, each within the server's default caps. Prints a row a
/// phase: what the attack achieved, the bytes each user received a second, the server's
/// CPU and whether the slow reader was dropped.
void AmplifyScenario(const std::string& binary, std::chrono::seconds phase);
