#pragma once
#include <chrono>
#include <string>

/// 160 users from 10 addresses (16 each, within every cap) chat at the message rate with
/// lines of about 319 bytes, while a user on a 100 kB/s link reads and ten ordinary users
/// from addresses of their own chat now and then: prints whether the slow reader stayed
/// connected, what it received a second, and the ordinary users' latencies against a quiet
/// phase before the crowd starts.
void CrowdChatScenario(const std::string& binary, std::chrono::seconds duration);
