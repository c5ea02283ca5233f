#pragma once
#include <string>
#include <string_view>
#include <vector>

/// True when entry stands, byte for byte, somewhere in line, beginning on a character of
/// its own: never on the second byte of a Shift-JIS double-byte character of the line.
/// An empty entry never occurs.
bool DenyEntryOccurs(std::string_view line, std::string_view entry);

/// True when some entry of the deny list occurs in the access line.
bool IsDenied(const std::vector<std::string>& denyList, std::string_view accessLine);
