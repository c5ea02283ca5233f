/*
 * Pins down how a limited reserve of places for unbound connections is divided among addresses.
 * Share gives the number one address may hold, and Admit weighs that against the connections
 * recorded through Add. Its verdict has two parts: whether the asking address gets in, and which
 * address, if any, loses a place for it. Both tests are tables, and the second builds fresh counts
 * for each row.
 */
#include "net/UnboundShares.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TPeerAddress Address(std::uint32_t last) { return TPeerAddress::FromV4(0x7f000000u + last); }

TEST(UnboundShares, TheReserveIsDividedAmongTheHoldersAndNeverBelowTwo) {
  const struct {
    std::size_t Reserve, Holders, Expected;
    const char* Why;
  } cases[] = {
      {256, 1, 256, "one address alone may hold the whole reserve"},
      {256, 16, 16, "sixteen addresses: sixteen each"},
      {256, 17, 15, "a newcomer counted: rounded down"},
      {256, 300, 2, "hundreds of addresses: a pair's two sides still"},
      {1, 1, 2, "a reserve smaller than a pair (the reserve itself still bounds)"},
      {256, 0, 256, "nobody holding any"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(TUnboundShares::Share(row.Reserve, row.Holders), row.Expected);
  }
}

// With {2, 1} and a reserve of 4, address 1 is refused although a place is free: 4 / 2 gives a
// share of 2, which it already holds.
TEST(UnboundShares, ANewcomerUnderItsShareGetsAPlaceFromTheAddressHoldingTheMost) {
  const struct {
    std::vector<std::size_t> Held;  // unbound connections of addresses 1, 2, ...
    std::size_t Newcomer;           // the address asking (0: one holding none)
    std::size_t Reserve;
    bool Admit;
    std::size_t EvictFrom;  // 0: nobody's place is taken
    const char* Why;
  } cases[] = {
      {{}, 0, 4, true, 0, "an empty reserve"},
      {{3}, 1, 4, true, 0, "alone and room left"},
      {{4}, 1, 4, false, 0, "alone and at its share, the whole reserve"},
      {{2, 1}, 1, 4, false, 0, "at its share of two holders"},
      {{1, 1}, 1, 4, true, 0, "under its share, room left"},
      {{4}, 0, 4, true, 1, "full: the one holder gives up a place to a newcomer"},
      {{16, 17, 15, 16}, 0, 64, true, 2, "full: the largest holder gives way"},
      {{2, 1, 1}, 0, 4, true, 1, "two ahead of the newcomer is enough"},
      {{2, 1, 1}, 3, 4, false, 0, "one ahead only: swapping would only move the shortage"},
      {{2, 2}, 1, 4, false, 0, "at its share, full: nobody gives way"},
      {{1, 1, 1, 1}, 0, 4, false, 0, "full, and nobody holds two more than the newcomer"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    TUnboundShares shares;
    for (std::size_t address = 0; address < row.Held.size(); ++address)
      for (std::size_t i = 0; i < row.Held[address]; ++i)
        shares.Add(Address(static_cast<std::uint32_t>(address + 1)));
    // No row has more than four holders, so address 99 never holds anything.
    const TPeerAddress newcomer = row.Newcomer == 0 ? Address(99) : Address(static_cast<std::uint32_t>(row.Newcomer));
    const TUnboundShares::TVerdict verdict = shares.Admit(newcomer, row.Reserve);
    EXPECT_EQ(verdict.FAdmit, row.Admit);
    if (row.EvictFrom == 0) {
      EXPECT_FALSE(verdict.FEvictFrom.has_value());
    } else {
      // An empty optional compares unequal to an address, so a missing eviction fails here without
      // being dereferenced.
      EXPECT_EQ(verdict.FEvictFrom, Address(static_cast<std::uint32_t>(row.EvictFrom)));
    }
  }
}

}  // namespace
