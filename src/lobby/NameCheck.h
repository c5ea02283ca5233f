#pragma once
#include <string_view>

/// True when a user name can stand bare in the server's messages without forging
/// anything: it comes back unchanged as one field when written bare before a comma, it
/// holds no comma, double quote or byte from 0x00 to 0x20 (any of them could end a field
/// or a quoted text in some message), and it is neither empty nor "Admin", the server's own
/// sender.
bool IsSafeUserName(std::string_view name);
