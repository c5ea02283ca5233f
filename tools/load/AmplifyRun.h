#pragma once
#include <chrono>
#include <cstddef>
#include <string>

/// Users (300 unless told, at most 2,000), each from its own address and reading
/// everything, and one user reading at only 100 kB/s, while one address churns
/// connections, then while sixteen users from one address flip their status, then while
/// 1,000 addresses log users in and out (the slow reader then at 64 kB/s), each within the
/// server's default caps. Prints a row a phase: what the attack achieved, the bytes each
/// user received a second and how many of them were status lists, the server's CPU and
/// whether the slow reader was dropped.
void AmplifyScenario(const std::string& binary, std::chrono::seconds phase, std::size_t users);
