#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

class TConnection;

/// The bytes that clients make the server hold for them (incomplete lines, messages that
/// wait, relay data for an absent partner), all connections together under one budget.
/// Past it, the connections holding the most are asked to close, largest first, until
/// the rest fit: a few hostile clients lose their connections instead of everyone
/// losing the server.
class TMemoryBudget {
public:
  static constexpr std::string_view kClosedOverBudget = "memory budget";

  explicit TMemoryBudget(std::size_t budget) : FBudget(budget) {}
  void SetBudget(std::size_t budget) { FBudget = budget; }
  std::size_t Budget() const { return FBudget; }

  /// What the connection holds now (0 when it holds nothing or has gone). May ask
  /// connections to close, this one included (closes run after the event).
  void Hold(TConnection& connection, std::size_t bytes);
  std::size_t HeldBytes() const { return FTotal; }
  std::uint64_t Closes() const { return FCloses; }

private:
  struct THolder {
    std::weak_ptr<TConnection> FConnection;
    std::size_t FBytes = 0;
  };
  void CloseLargest();

  std::size_t FBudget;
  std::size_t FTotal = 0;
  std::uint64_t FCloses = 0;
  /// By connection id: a new connection never inherits a gone one's entry.
  std::unordered_map<std::uint64_t, THolder> FHolders;
};
