#pragma once

class TAdmission;
class TBanStore;
class TChatHistory;
class TEventLoop;
class TListener;
class TLobby;
class TMemoryBudget;
class TRelay;
class TUserList;
struct TServerOptions;
struct TSettings;

/// The parts of one server that the operator's side and the metrics work on, handed to
/// them by the application object that owns them: they reach the server through these
/// and need nothing of the application object for it.
struct TServerParts {
  TEventLoop& FLoop;
  const TServerOptions& FOptions;
  /// The lobby's listener.
  TListener& FServerSocket;
  /// The relay's listener.
  TListener& FDuelServerSocket;
  TUserList& FUserList;
  TSettings& FSettings;
  TChatHistory& FChatHistory;
  TLobby& FLobby;
  /// The deny list file and the ban notes, as the operator reads and edits them.
  TBanStore& FBans;
  TRelay& FRelay;
  TAdmission& FAdmission;
  TMemoryBudget& FBudget;
};
