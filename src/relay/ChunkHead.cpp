#include "relay/ChunkHead.h"

#include "lobby/Framing.h"

std::string_view ChunkFirstLine(std::string_view chunk) {
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c == '\r' || c == '\n' || c == '\0')
      return chunk.substr(0, i);
  }
  return chunk;
}

bool IsConnectChunk(std::string_view firstLine) {
  // A field's value can only equal the word when the word's bytes stand in the line:
  // quoting adds bytes around it, and the one byte an unclosed quote drops comes after.
  if (firstLine.find(kServerDuelConnect) == std::string_view::npos)
    return false;
  TFields fields = SplitFields(firstLine);
  return fields.size() >= 2 && fields[1] == kServerDuelConnect;
}
