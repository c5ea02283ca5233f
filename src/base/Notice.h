#pragma once
#include <string>

/// What a subsystem tells the operator as it happens. One type from every subsystem to
/// the operator's view: a new kind is raised where it happens and shown by the view,
/// with no interface between them to extend. Texts are Shift-JIS bytes.
struct TNotice {
  enum class TKind {
    /// The registry may look different now.
    kUsersChanged,
    /// FText was appended to the chat history.
    kChatLine,
    /// FText: an error, or something else the operator must hear of (the handling goes
    /// on). Raised, it is cut and collapsed by kind before the view shows it.
    kError,
    /// The settings dialog was opened (the operator interface's Dialog shows it).
    kDialogOpened,
    /// The settings dialog was closed, in whatever way.
    kDialogClosed,
    /// FText in a modal box with an OK button; several are shown one after the other.
    kMessage,
  };
  TKind FKind;
  std::string FText = {};
};

/// Where notices go: the server's one path to the operator, and the view at its end.
class TNoticeSink {
public:
  virtual ~TNoticeSink() = default;
  virtual void Notice(const TNotice& notice) = 0;
};
