/*
 * Edits deny-list text in memory, swaps whole files into place, and turns ban notes into
 * tab-separated text and back. Searching, removing and note parsing all go through one line
 * walker, so they agree on where a line starts and ends; it hands over each line both without and
 * with its end, which lets a removal copy the other lines byte for byte. Entries are compared
 * exactly, with no trimming or case folding.
 */
#include "access/BanFile.h"

#include "net/HexText.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Calls onLine(content, lineWithEnd) for each line; the text ends at its first NUL, as
/// the deny list reads it.
template <class TOnLine>
void ForEachRawLine(std::string_view text, TOnLine&& onLine) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      // A last line without an end is passed the same way twice, so copying it adds no end.
      onLine(text.substr(start), text.substr(start));
      return;
    }
    // CR LF counts as one end, and a lone CR or LF as one each: "a\r\n\nb" gives "a", an empty
    // line and "b".
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n')
      ++next;
    onLine(text.substr(start, end - start), text.substr(start, next - start));
    start = next;
  }
}

// Empty pieces are kept, so n separators always give n + 1 parts and the caller can rely on the
// field count.
std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = line.find(separator, start);
    parts.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

}  // namespace

std::string_view DenyTextLineEnd(std::string_view text) {
  std::size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos)
    return "\r\n";
  if (text[end] == '\n')
    return "\n";
  return end + 1 < text.size() && text[end + 1] == '\n' ? std::string_view("\r\n") : std::string_view("\r");
}

bool DenyTextHas(std::string_view text, std::string_view entry) {
  bool found = false;
  ForEachRawLine(text, [&](std::string_view line, std::string_view) { found |= line == entry; });
  return found;
}

std::string DenyTextWith(std::string_view text, std::string_view entry) {
  const std::string_view lineEnd = DenyTextLineEnd(text);
  std::string result(text);
  if (!result.empty() && result.back() != '\n' && result.back() != '\r')
    result.append(lineEnd);
  result.append(entry).append(lineEnd);
  return result;
}

std::optional<std::string> DenyTextWithout(std::string_view text, std::string_view entry) {
  std::string result;
  result.reserve(text.size());
  bool found = false;
  ForEachRawLine(text, [&](std::string_view line, std::string_view whole) {
    if (line == entry)
      found = true;
    else
      result.append(whole);
  });
  // Nothing found must differ from an empty result, which is what remains when the entry was the
  // only line.
  if (!found)
    return std::nullopt;
  return result;
}

void ReplaceFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
  const std::string temporary = path + ".new";
  auto fail = [&](const char* what) {
    // Saved first because unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("Cannot " + std::string(what) + " " + path + ": " + std::strerror(error));
  };
  // The new file lies in the same directory because rename cannot cross file systems. O_NOFOLLOW
  // makes the open fail if a symbolic link has that name.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0)
    fail("create a new");
  // A copy left by a crash keeps its old mode through O_TRUNC: set it.
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    fail("create a new");
  }
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    // A write of zero bytes counts as a failure too, or the loop could spin without progress.
    if (n <= 0) {
      ::close(fd);
      fail("write");
    }
    written += static_cast<std::size_t>(n);
  }
  // On disk before it takes the old one's place: a crash leaves one whole file or the other.
  if (::fsync(fd) != 0) {
    ::close(fd);
    fail("write");
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    fail("replace");
}

std::vector<TBanNote> ParseBanNotes(std::string_view text) {
  std::vector<TBanNote> notes;
  ForEachRawLine(text, [&](std::string_view line, std::string_view) {
    const auto parts = Split(line, '\t');
    // Three fields make a note without an author, five one with author and time; any other count
    // skips the line.
    if (parts.size() != 3 && parts.size() != 5)
      return;
    std::optional<std::string> entry = BytesOfHex(parts[0]);
    if (!entry || entry->empty())
      return;
    TBanNote note{std::move(*entry), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    auto number = [](std::string_view text, std::optional<std::int64_t>& into) {
      std::int64_t value = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars stops at the first character that does not fit, so "12x" parses as 12 and only
      // the end check refuses it. A number beyond 64 bits is refused by the error code.
      if (error != std::errc() || end != text.data() + text.size())
        return false;
      into = value;
      return true;
    };
    if (parts[1] != "-" && !number(parts[1], note.FExpires))
      return;
    if (parts[2] != "-" && !(note.FReason = BytesOfHex(parts[2])))
      return;
    // The text puts the time before the name, while the TBanNote constructor takes them the other
    // way round.
    if (parts.size() == 5 && (!number(parts[3], note.FSetAt) || !(note.FSetBy = BytesOfHex(parts[4]))))
      return;
    notes.push_back(std::move(note));
  });
  return notes;
}

std::string BuildBanNotes(const std::vector<TBanNote>& notes) {
  std::string text;
  for (const TBanNote& note : notes) {
    // Hex keeps a tab or line end inside an entry, reason or name from being read as a separator.
    text.append(HexOf(note.FEntry)).append("\t");
    text.append(note.FExpires ? std::to_string(*note.FExpires) : std::string("-")).append("\t");
    text.append(note.FReason ? HexOf(*note.FReason) : std::string("-"));
    // Both or neither: a single one would make four fields, which ParseBanNotes skips.
    if (note.FSetAt && note.FSetBy)
      text.append("\t").append(std::to_string(*note.FSetAt)).append("\t").append(HexOf(*note.FSetBy));
    text.append("\n");
  }
  return text;
}
