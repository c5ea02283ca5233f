/*
 * Collapses errors by kind through a map of open windows; it has no timer, so a window is settled
 * only when Add or Flush is called.
 */
#include "app/ErrorDigest.h"

TErrorDigest::TErrorDigest(std::chrono::milliseconds window, TReport report, TClock now)
    : FWindow(window), FReport(std::move(report)), FNow(std::move(now)) {}

void TErrorDigest::Add(const std::string& kind, std::string text) {
  // Windows already over are settled first: a kind without repeats is erased and its new error
  // goes out at once, while one with repeats counts it in the new window.
  Flush();
  auto found = FKinds.find(kind);
  if (found != FKinds.end()) {
    ++found->second.FRepeats;
    found->second.FLastText = std::move(text);
    return;
  }
  FKinds.emplace(kind, TKind{FNow() + FWindow, 0, {}});
  FReport(text, 0);
}

bool TErrorDigest::Flush() {
  const auto now = FNow();
  for (auto it = FKinds.begin(); it != FKinds.end();) {
    TKind& kind = it->second;
    if (now < kind.FWindowEnd) {
      ++it;
    } else if (kind.FRepeats > 0) {
      // A kind that keeps coming keeps its window: one report per window, however many.
      FReport(kind.FLastText, kind.FRepeats);
      kind = TKind{now + FWindow, 0, {}};
      ++it;
    } else {
      it = FKinds.erase(it);
    }
  }
  return !FKinds.empty();
}
