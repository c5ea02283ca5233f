#pragma once
#include "net/Clock.h"

#include <deque>
#include <string>

/// "log/pelk_yyyy_mm_dd_hhnnss.txt" for the moment given, relative to the working directory.
std::string TranscriptPath(const TLocalTime& at);

/// Writes the lines, each followed by CR LF, as a new transcript named by the moment
/// given, or by the next second whose name is free (at most an hour on): no transcript is
/// ever written over, another run's or a recovered one. Readable by the server's group
/// only (it holds players' words). Returns its path; throws std::runtime_error with the
/// "cannot create file" text.
std::string WriteTranscriptAt(const TLocalTime& at, const std::deque<std::string>& lines);
