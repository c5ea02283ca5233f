// The gate alone, between real loopback connections and a small command table of its own:
// no lobby and no application object.
#include "config/Limits.h"
#include "lobby/LobbyStats.h"
#include "lobby/SessionGate.h"
#include "net/MemoryBudget.h"
#include "net/NetFixture.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/// A gate fed by the net fixture's listener, with rows that record what they ran.
class TGateFixture : public TNetFixture {
public:
  TGateFixture()
      : FCommands({}), FGate(FLoop, FLimits, FBudget, FStats,
                             {.Route = [this](const TFields& fields, const TConnection&) { return FCommands.Find(fields); },
                              .OnResumed = [] {}}) {
    OnRead = [this](TConnection& connection, std::string_view bytes) { FGate.Feed(bytes, connection); };
  }

  /// A row that records "<word><fewest>:<field 0>" and reports the given broadcast bytes.
  TCommand Row(std::string_view word, std::size_t fewest, TCommandCost cost, std::size_t broadcastBytes = 0) {
    return {word, fewest, cost, [this, word, fewest, broadcastBytes](const TFields& fields, TConnection&) {
              FRan.push_back(std::string(word) + std::to_string(fewest) + ":" + fields[0]);
              return broadcastBytes;
            }};
  }
  void Use(std::vector<TCommand> rows) { FCommands = TCommandTable(std::move(rows)); }

  TLimits FLimits;
  TMemoryBudget FBudget{1u << 30};
  TLobbyStats FStats;
  TCommandTable FCommands;
  TSessionGate FGate;
  std::vector<std::string> FRan;
};

// The row is found by field 1, the first equal word wins, and what the table does not run
// (an unknown word, too few fields for the row, a single field) still costs a message:
// with a burst of three messages, a fourth line waits whatever the first three were.
TEST(SessionGate, FindsTheRowOnceAndChargesEveryMessageATurn) {
  struct TRow {
    const char* Sent;
    std::vector<std::string> Ran;
    const char* Why;
  };
  const TRow rows[] = {
      {"a,Say,x,</END>\r\n", {"Say4:a"}, "the first row of an equal word wins"},
      {"a,Nope,x,</END>\r\n", {}, "a word not in the table"},
      {"a,Say,</END>\r\n", {}, "fewer fields than the first equal row's fewest"},
      {"</END>\r\n", {}, "a single field"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TGateFixture gate;
    gate.FLimits.FMessageRate = 1;
    gate.Use({gate.Row("Say", 4, TCommandCost::kMessage), gate.Row("Say", 2, TCommandCost::kMessage)});
    TTestClient client(gate, gate.Port());
    client.Send(std::string(row.Sent) + row.Sent + row.Sent + "late,Say,x,y,</END>\r\n");
    gate.Pump(50ms);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
      expected.insert(expected.end(), row.Ran.begin(), row.Ran.end());
    EXPECT_EQ(gate.FRan, expected) << "the fourth line waits for the rate";
  }
}

// The bytes a handler reports are charged before the next broadcast's turn: a heavy sender
// waits for the budget, while a plain message of another address runs at once.
TEST(SessionGate, ChargesWhatAHandlerBroadcastAndHoldsTheNextBroadcast) {
  TGateFixture gate;
  gate.FLimits.FBroadcastBytesPerSecond = 1024;
  gate.Use({gate.Row("Shout", 3, TCommandCost::kBroadcast, 1u << 20), gate.Row("Say", 3, TCommandCost::kMessage)});
  TTestClient heavy(gate, gate.Port()), other(gate, gate.Port(), "127.0.0.2");
  heavy.Send("h,Shout,1,</END>\r\nh,Shout,2,</END>\r\n");
  ASSERT_TRUE(gate.PumpUntil([&] { return !gate.FRan.empty(); }));
  other.Send("o,Say,x,</END>\r\n");
  ASSERT_TRUE(gate.PumpUntil([&] { return gate.FRan.size() == 2; }));
  gate.Pump(50ms);
  EXPECT_EQ(gate.FRan, (std::vector<std::string>{"Shout3:h", "Say3:o"}));
  EXPECT_EQ(gate.FStats.FChatLinesWaited, 1u);
}

// A handler suspends its session: what follows, in the same read and later ones, waits in
// order; a resumption with another ticket runs nothing; the right one runs its finish
// (charging what it reports) and then the held messages.
TEST(SessionGate, ASuspendedSessionRunsWhatWaitedInOrderOnceResumed) {
  TGateFixture gate;
  std::optional<std::uint64_t> ticket;
  TConnection* suspended = nullptr;
  gate.Use({{"Wait", 2, TCommandCost::kMessage,
             [&](const TFields&, TConnection& connection) {
               gate.FRan.push_back("Wait");
               ticket = gate.FGate.Suspend(connection);
               suspended = &connection;
               return std::size_t{0};
             }},
            gate.Row("Say", 3, TCommandCost::kMessage)});
  TTestClient client(gate, gate.Port());
  client.Send("c,Wait,</END>\r\none,Say,x,</END>\r\n");
  ASSERT_TRUE(gate.PumpUntil([&] { return ticket.has_value(); }));
  client.Send("two,Say,x,</END>\r\n");
  gate.Pump(50ms);
  EXPECT_EQ(gate.FRan, std::vector<std::string>{"Wait"});
  bool ranStale = false;
  EXPECT_FALSE(gate.FGate.Resume(*suspended, *ticket + 1, [&] { return ranStale = true, std::size_t{0}; }));
  EXPECT_FALSE(ranStale);
  EXPECT_TRUE(gate.FGate.Resume(*suspended, *ticket, [&] {
    gate.FRan.push_back("finish");
    return std::size_t{0};
  }));
  EXPECT_EQ(gate.FRan, (std::vector<std::string>{"Wait", "finish", "Say3:one", "Say3:two"}));
}

// A finish that throws abandons the rest of the suspending message's read, as the error
// would have without the wait; a later read still runs.
TEST(SessionGate, AFailedFinishAbandonsTheRestOfItsRead) {
  TGateFixture gate;
  std::optional<std::uint64_t> ticket;
  TConnection* suspended = nullptr;
  gate.Use({{"Wait", 2, TCommandCost::kMessage,
             [&](const TFields&, TConnection& connection) {
               ticket = gate.FGate.Suspend(connection);
               suspended = &connection;
               return std::size_t{0};
             }},
            gate.Row("Say", 3, TCommandCost::kMessage)});
  TTestClient client(gate, gate.Port());
  client.Send("c,Wait,</END>\r\nlost,Say,1,</END>\r\n");
  ASSERT_TRUE(gate.PumpUntil([&] { return ticket.has_value(); }));
  client.Send("kept,Say,2,</END>\r\n");
  gate.Pump(50ms);
  EXPECT_TRUE(gate.FGate.Resume(*suspended, *ticket, []() -> std::size_t { throw std::runtime_error("failed"); }));
  EXPECT_EQ(gate.FRan, std::vector<std::string>{"Say3:kept"});
  EXPECT_EQ(gate.FErrors.size(), 1u);
}

}  // namespace
