#pragma once
#include "framing/Framing.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

class TConnection;

/// What a message costs its sender before its handler runs: a turn of the connection's
/// and its address's message rate; a login also a turn of its address's login rate; a
/// broadcast also a turn of the lobby's broadcast budget.
enum class TCommandCost { kMessage, kLogin, kBroadcast };

/// One row of a dispatch table: the command word (field 1), the fewest fields its
/// handler can use, its cost, and its handler. A handler returns the bytes each user got
/// of a line it broadcast on the sender's account (0 when it broadcast nothing); the gate
/// charges them to the broadcast budget.
struct TCommand {
  using THandler = std::function<std::size_t(const TFields& fields, TConnection& connection)>;
  std::string_view FWord;
  std::size_t FFewestFields = 2;
  TCommandCost FCost = TCommandCost::kMessage;
  THandler FHandler;
};

/// The rows of a protocol, searched in order: the first row whose word equals field 1 wins.
class TCommandTable {
public:
  explicit TCommandTable(std::vector<TCommand> rows) : FRows(std::move(rows)) {}
  /// The row of the message's word; null for a message of fewer than two fields or a word
  /// not in the table (it costs a plain message and is dropped).
  const TCommand* Find(const TFields& fields) const;

private:
  std::vector<TCommand> FRows;
};
