#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// Edits of the deny list's text that touch nothing but the one entry: every other line
// keeps its bytes and its line end.

/// The line end the text uses (that of its first line); CR LF for a text without one.
std::string_view DenyTextLineEnd(std::string_view text);

/// True when some line of the text is exactly the entry.
bool DenyTextHas(std::string_view text, std::string_view entry);

/// The text with the entry as a new last line, ended as the text's lines are. A last
/// line without an end gets one first.
std::string DenyTextWith(std::string_view text, std::string_view entry);

/// The text without every line that is exactly the entry (each with its line end);
/// nothing when no line is.
std::optional<std::string> DenyTextWithout(std::string_view text, std::string_view entry);

/// Replaces the file at path with the text at once: writes a new file beside it (mode,
/// 0640 unless told: the deny list holds players' addresses) and renames it over the old
/// one, so a reader sees either the old text or the new. Throws std::runtime_error naming
/// the file when that fails.
void ReplaceFileAtomically(const std::string& path, std::string_view text, mode_t mode = 0640);

/// What the server keeps of one ban beside the deny list: when it ends and why it was made.
struct TBanNote {
  TBanNote(std::string entry = {}, std::optional<std::int64_t> expires = {}, std::optional<std::string> reason = {},
           std::optional<std::string> setBy = {}, std::optional<std::int64_t> setAt = {})
      : FEntry(std::move(entry)), FExpires(expires), FReason(std::move(reason)), FSetBy(std::move(setBy)), FSetAt(setAt) {}
  std::string FEntry;
  /// Unix seconds; none for a permanent ban.
  std::optional<std::int64_t> FExpires;
  std::optional<std::string> FReason;
  /// Who set it (the operator's name for the audit trail) and when, in Unix seconds.
  std::optional<std::string> FSetBy;
  std::optional<std::int64_t> FSetAt;
  bool operator==(const TBanNote&) const = default;
};

/// The notes file, beside "AccessDeny.txt".
inline constexpr std::string_view kBanNotesPath = "AccessDenyNotes.txt";
/// The server's own: the reasons may name players and say why they were banned.
inline constexpr mode_t kBanNotesMode = 0600;

/// The notes file's lines: "<entry hex>\t<expiry Unix seconds or ->\t<reason hex or ->",
/// then, for a note that has them, "\t<set at, Unix seconds>\t<set by hex>", each ending in
/// LF. Lines that do not read so are skipped.
std::vector<TBanNote> ParseBanNotes(std::string_view text);
std::string BuildBanNotes(const std::vector<TBanNote>& notes);
