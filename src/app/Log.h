#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>

/// How much a log line matters, as syslog numbers it.
enum class TLogLevel { Error = 3, Warning = 4, Info = 6 };

/// Whether a JOURNAL_STREAM value ("device:inode", in decimal) names the stream with this
/// device and inode: only then does that stream lead to the journal.
bool NamesStream(std::string_view journalStream, dev_t device, ino_t inode);

/// The line as written, without its newline: under the journal every line of the text
/// starts with the level's "<n>", which the journal takes as its priority; otherwise the
/// text as it is.
std::string FormatLogLine(TLogLevel level, std::string_view text, bool journal);

/// Writes the text to standard error as one log line. Whether standard error is the
/// journal is decided at the first call.
void LogLine(TLogLevel level, std::string_view text);
