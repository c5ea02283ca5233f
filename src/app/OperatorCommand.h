#pragma once
#include <iosfwd>
#include <span>
#include <string_view>

/// `lobbyd operator add NAME --role admin|moderator|viewer [--password-stdin]`,
/// `lobbyd operator token NAME`, `lobbyd operator remove NAME`, `lobbyd operator list`:
/// the operator accounts in "operators.txt" of the working directory, edited under the
/// file's lock as a running server edits it (the server follows the file by itself).
/// arguments are those after "operator". The password comes from the terminal without
/// echo, twice, or as one line of input with --password-stdin; a token goes to out, the
/// only time it is shown; what went wrong to err. Returns the exit status.
int RunOperatorCommand(std::span<const std::string_view> arguments, std::istream& in, std::ostream& out, std::ostream& err);
