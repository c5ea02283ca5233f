/*
 * Builds one page of bans by joining deny list entries to notes through their text. List does the
 * reading, parsing and paging in one job of FReader, which owns its share of the list, and passes
 * done along for the page.
 */
#include "lobby/BanStore.h"

#include "lobby/TextFile.h"

#include <string_view>
#include <unordered_map>

TBanPage QueryBans(const TDenyList& list, const std::vector<TBanNote>& notes, const TBanQuery& query) {
  std::unordered_map<std::string_view, const TBanNote*> notesByEntry;
  // emplace keeps the first note when several name the same entry.
  for (const TBanNote& note : notes)
    notesByEntry.emplace(note.FEntry, &note);
  TBanPage page;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    const std::string_view entry = list.Entry(i);
    if (entry.empty() || (!query.FText.empty() && entry.find(query.FText) == std::string_view::npos))
      continue;
    // Matches outside the slice still count towards FTotal. Comparing with FOffset first keeps the
    // subtraction from wrapping: offset 10 and limit 5 keep indexes 10 to 14.
    const std::size_t index = page.FTotal++;
    if (index < query.FOffset || index - query.FOffset >= query.FLimit)
      continue;
    TBanNote ban{std::string(entry), std::nullopt, std::nullopt};
    if (auto note = notesByEntry.find(entry); note != notesByEntry.end())
      ban = *note->second;
    page.FBans.push_back(std::move(ban));
  }
  return page;
}

TBanStore::TBanStore(TEventLoop& loop) : FReader(loop) {}

void TBanStore::List(std::shared_ptr<const TDenyList> list, TBanQuery query, std::function<void(TBanPage)> done) {
  FReader.Run(
      [list = std::move(list), query = std::move(query)] {
        std::string text;
        ReadTextFile(std::string(kBanNotesPath), text);
        return QueryBans(*list, ParseBanNotes(text), query);
      },
      std::move(done));
}
