/*
 * Picks a message's row by comparing words exactly, in table order.
 */
#include "lobby/CommandTable.h"

const TCommand* TCommandTable::Find(const TFields& fields) const {
  if (fields.size() < 2)
    return nullptr;
  for (const TCommand& row : FRows)
    if (fields[1] == row.FWord)
      return &row;
  return nullptr;
}
