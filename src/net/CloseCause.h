#pragma once
#include <string_view>

// Why a connection closed: a label per cause, counted by the listener. Causes that the
// server decides on name the bound or deadline behind them.
inline constexpr std::string_view kClosedByPeer = "peer";
inline constexpr std::string_view kClosedOnError = "socket error";
inline constexpr std::string_view kClosedQueueBound = "output queue bound";
inline constexpr std::string_view kClosedAsked = "server";
