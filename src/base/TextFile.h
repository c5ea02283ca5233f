#pragma once
#include <string>

/// Reads the whole file at path, bytes unchanged, opened with openFlags besides
/// (O_NOFOLLOW, say). Returns false when it cannot be opened or read (no such file, no
/// directory, no access, a directory in its place).
bool ReadTextFile(const std::string& path, std::string& content, int openFlags = 0);
