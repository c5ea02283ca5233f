#pragma once
#include <optional>
#include <string>

/// What the operator must hear when log/ (in the working directory) is missing or not
/// writable: every login fails until it is there, and the server never makes it (the
/// operator chooses where logs go). Nothing when it is fine.
std::optional<std::string> LogDirectoryProblem();
