#pragma once
#include <string>

/// What the lobby tells whoever watches it (the operator's console).
class TLobbyEvents {
public:
  virtual ~TLobbyEvents() = default;
  /// The users-changed notification: the registry may look different now.
  virtual void UsersChanged() = 0;
  /// A line was appended to the chat history.
  virtual void ChatLineAdded(const std::string& line) = 0;
  /// Something the operator must hear of that is no error of a handler (the handling goes on).
  virtual void Warn(const std::string& text) = 0;
};
