#pragma once
#include "net/PeerAddress.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class TConnection;
class TMemoryBudget;

/// What one connection holds, as the budget weighs it when it must choose.
struct TBudgetShare {
  TPeerAddress FAddress;
  std::size_t FBytes = 0;
};

/// The connections to close, by index into shares, so that the rest fit the budget: the
/// address holding the most gives up its largest connection, again and again. An address
/// holding no more than the budget divided among the addresses holding anything is never
/// chosen while another holds more, so a crowd of small holders from many addresses goes
/// before one honest client that holds more than each of them alone.
std::vector<std::size_t> ChooseOverBudget(const std::vector<TBudgetShare>& shares, std::size_t budget);

/// One connection's account with the budget. The connection holds it, so the account
/// closes with the connection (or when it goes) and nothing in the budget outlives it.
class TMemoryShare {
public:
  explicit TMemoryShare(TConnection& owner) : FOwner(owner) {}
  ~TMemoryShare() { Release(); }
  TMemoryShare(const TMemoryShare&) = delete;
  TMemoryShare& operator=(const TMemoryShare&) = delete;
  /// Counts nothing more against the budget.
  void Release();

private:
  friend class TMemoryBudget;
  TConnection& FOwner;
  TMemoryBudget* FBudget = nullptr;
  /// Its place among the budget's shares, while it counts.
  std::size_t FIndex = 0;
  std::size_t FHeld = 0;
  std::size_t FQueued = 0;
};

/// The bytes that clients make the server hold for them (incomplete lines, messages that
/// wait, relay data for an absent partner, output the client does not read), all
/// connections together under one budget. Past it, connections are asked to close as
/// ChooseOverBudget says, until the rest fit: the addresses that hold the most lose
/// their connections instead of everyone losing the server.
class TMemoryBudget {
public:
  static constexpr std::string_view kClosedOverBudget = "memory budget";

  explicit TMemoryBudget(std::size_t budget) : FBudget(budget) {}
  ~TMemoryBudget();
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;
  void SetBudget(std::size_t budget) { FBudget = budget; }
  std::size_t Budget() const { return FBudget; }

  /// What the connection's handlers hold for it now (0 when nothing). A connection that
  /// has gone counts nothing. May ask connections to close, this one included (closes
  /// run after the event).
  void Hold(TConnection& connection, std::size_t bytes);
  /// What waits in the connection's output queue now; the same as Hold otherwise.
  void Queue(TConnection& connection, std::size_t bytes);
  std::size_t HeldBytes() const { return FTotal; }
  std::uint64_t Closes() const { return FCloses; }

private:
  friend class TMemoryShare;
  void Set(TConnection& connection, std::size_t bytes, std::size_t TMemoryShare::*part);
  void Remove(TMemoryShare& share);
  void CloseOverBudget();

  std::size_t FBudget;
  std::size_t FTotal = 0;
  std::uint64_t FCloses = 0;
  /// The shares that count anything, in no order; each knows its place here.
  std::vector<TMemoryShare*> FShares;
};
