#include "app/Log.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ParseDecimal(std::string_view text, unsigned long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool StderrIsJournal() {
  // A service whose standard error was redirected elsewhere still inherits the variable;
  // only the stream it names leads to the journal.
  const char* value = std::getenv("JOURNAL_STREAM");
  struct stat status{};
  return value != nullptr && ::fstat(STDERR_FILENO, &status) == 0 && NamesStream(value, status.st_dev, status.st_ino);
}

}  // namespace

bool NamesStream(std::string_view journalStream, dev_t device, ino_t inode) {
  const std::size_t colon = journalStream.find(':');
  unsigned long long namedDevice = 0;
  unsigned long long namedInode = 0;
  return colon != std::string_view::npos && ParseDecimal(journalStream.substr(0, colon), namedDevice) &&
         ParseDecimal(journalStream.substr(colon + 1), namedInode) && namedDevice == device && namedInode == inode;
}

std::string FormatLogLine(TLogLevel level, std::string_view text, bool journal) {
  if (!journal)
    return std::string(text);
  std::string prefix(1, '<');
  prefix.append(std::to_string(static_cast<int>(level))).push_back('>');
  std::string line = prefix;
  for (char c : text) {
    line.push_back(c);
    // The journal reads each line as an entry of its own.
    if (c == '\n')
      line += prefix;
  }
  return line;
}

void LogLine(TLogLevel level, std::string_view text) {
  static const bool journal = StderrIsJournal();
  std::cerr << FormatLogLine(level, text, journal) << std::endl;
}
