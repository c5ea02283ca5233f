#include "relay/ChunkHead.h"

#include "framing/Framing.h"

#include <cstring>

std::string_view ChunkFirstLine(std::string_view chunk) {
  // memchr runs wide; each search stops where an earlier one found an end.
  std::size_t end = chunk.size();
  for (char stop : {'\n', '\r', '\0'}) {
    if (const void* found = std::memchr(chunk.data(), stop, end))
      end = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
  }
  return chunk.substr(0, end);
}

bool IsConnectChunk(std::string_view chunk) {
  // A field's value can only equal the word when the word's bytes stand in the line:
  // quoting adds bytes around it, and the one byte an unclosed quote drops comes after.
  // If its first occurrence is not in the first line, no later one is.
  const std::size_t at = chunk.find(kServerDuelConnect);
  if (at == std::string_view::npos)
    return false;
  const std::string_view throughWord = chunk.substr(0, at + kServerDuelConnect.size());
  if (ChunkFirstLine(throughWord).size() < throughWord.size())
    return false;
  TFields fields = SplitFields(ChunkFirstLine(chunk));
  return fields.size() >= 2 && fields[1] == kServerDuelConnect;
}
