#pragma once
#include <cstddef>

/// Raises the process's soft limit on open descriptors to its hard limit; returns the
/// limit now in force.
std::size_t RaiseDescriptorLimit();

/// How many lobby and relay connections may be open together under a descriptor limit:
/// it leaves room for the files, the console's and metrics' connections, the name
/// servers and the status report, so that those never find the process out of
/// descriptors because of clients.
std::size_t ConnectionCapFor(std::size_t descriptorLimit);
