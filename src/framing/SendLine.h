#pragma once
#include <string_view>

class TConnection;

/// Queues one message to the connection: the text, ",</END>" and CR LF. Nothing for a
/// null connection or one that has closed; it never reports a failure.
void SendLine(std::string_view text, TConnection* connection);
