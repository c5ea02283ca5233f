#pragma once
#include "net/Clock.h"

#include <deque>
#include <string>

/// "log/pelk_yyyy_mm_dd_hhnnss.txt" for the moment given, relative to the working directory.
std::string TranscriptPath(const TLocalTime& at);

/// Writes the lines, each followed by CR LF, as the transcript at path; an existing file
/// is written over. Throws std::runtime_error with the "cannot create file" text.
void WriteTranscript(const std::string& path, const std::deque<std::string>& lines);

/// As WriteTranscript, but never over an existing file: false when path exists.
bool WriteNewTranscript(const std::string& path, const std::deque<std::string>& lines);
