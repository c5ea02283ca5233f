/*
 * Merges lobby events into one pending batch, which Take hands over whole.
 */
#include "console/ConsoleUpdates.h"

void TConsoleUpdates::ChatLine(const std::string& line) {
  if (FBatch.FChatReset)
    return;  // the resend of the history will hold this line too
  FChatBytes += line.size();
  // The new line counts too: 262,000 bytes pending plus 200 exceeds 262,144, so every pending line
  // goes.
  if (FChatBytes > kMaxChatBytes) {
    FBatch.FChatReset = true;
    std::vector<std::string>().swap(FBatch.FChat);
    FChatBytes = 0;
    return;
  }
  FBatch.FChat.push_back(line);
}

void TConsoleUpdates::Error(const std::string& text) {
  if (FBatch.FErrors.size() >= kMaxErrors)
    ++FBatch.FErrorsDropped;
  else
    FBatch.FErrors.push_back(text);
}

bool TConsoleUpdates::Pending() const {
  return FBatch.FUsers || FBatch.FStats || FBatch.FChatReset || !FBatch.FChat.empty() || !FBatch.FErrors.empty() ||
         FBatch.FErrorsDropped > 0;
}

TConsoleUpdates::TBatch TConsoleUpdates::Take() {
  TBatch batch = std::move(FBatch);
  // Moving leaves the flags and the dropped count set; a fresh batch clears them.
  FBatch = TBatch();
  FChatBytes = 0;
  return batch;
}
