#pragma once
#include <string>

/// What the server tells the operator's view. Every text is Shift-JIS. The server works
/// without a view: errors then go to standard error only.
class TOperatorView {
public:
  virtual ~TOperatorView() = default;
  /// An error that left an event handler.
  virtual void ShowError(const std::string& text) = 0;
  /// The users-changed notification: the registry may look different now.
  virtual void UsersChanged() = 0;
  /// A line was appended to the chat history.
  virtual void ChatLineAdded(const std::string& line) = 0;
  /// The settings dialog was opened (TOperator::Dialog shows it).
  virtual void SettingsDialogOpened() = 0;
  /// The settings dialog was closed, in whatever way.
  virtual void SettingsDialogClosed() {}
  /// A message for the operator in a modal box with an OK button; several are shown one
  /// after the other, each once the one before it has been closed.
  virtual void ShowMessage(const std::string& text) {}
};
