#pragma once
#include "net/Clock.h"

#include <cstdint>
#include <string>
#include <vector>

/// The day's access-log file. Its content is always the whole list of the day's access
/// lines, each followed by CR LF; this class keeps it so while writing only the new line
/// when it knows the file already holds all the others.
class TAccessLogFile {
public:
  /// "log/access_yyyy_mm_dd.txt", relative to the working directory.
  static std::string PathFor(const TLocalTime& day);

  /// Brings the file at path up to date with lines: appends the last line when the file
  /// is known to hold exactly the ones before it, else writes the whole list over it.
  /// Never creates the directory. Throws std::runtime_error with the "cannot create
  /// file" text and the path when the file cannot be written.
  void Write(const std::string& path, const std::vector<std::string>& lines);

  /// Replaces lines with the lines of the file at path. Returns false, leaving lines
  /// as they were, when the file cannot be read.
  bool Load(const std::string& path, std::vector<std::string>& lines);

  /// Forgets what the file holds: the next write rewrites it whole.
  void Forget() { FKnown = false; }

private:
  /// True while the file at FPath holds exactly FLines lines in FBytes bytes.
  bool FKnown = false;
  std::string FPath;
  std::size_t FLines = 0;
  std::uint64_t FBytes = 0;
};
