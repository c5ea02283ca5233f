#pragma once
#include <sysexits.h>

// How lobbyd ends, for the service manager and scripts: sysexits' numbers where one fits.

/// Stopped by a signal with the transcript written; --version, --help; --check without an error.
inline constexpr int kExitStopped = 0;
/// The chat transcript could not be written on the second stop either.
inline constexpr int kExitTranscriptLost = 1;
/// An unknown option or a missing FILE.
inline constexpr int kExitUsage = 2;
/// A game listener (lobby or relay) could not be opened: the server cannot serve.
inline constexpr int kExitListenerUnavailable = EX_UNAVAILABLE;
/// The lock file of the working directory could not be made.
inline constexpr int kExitCannotLock = EX_CANTCREAT;
/// Another server holds the working directory: try again once it has stopped.
inline constexpr int kExitDirectoryTaken = EX_TEMPFAIL;
/// A settings error at start, or --check found one.
inline constexpr int kExitSettingsError = EX_CONFIG;

// `lobbyd operator ...`:
/// A name that cannot be an account's or is taken, a role or password that cannot be one.
inline constexpr int kExitBadAccount = EX_DATAERR;
/// No account has the name.
inline constexpr int kExitNoAccount = EX_NOUSER;
/// operators.txt could not be read, locked or written, or may be read by others.
inline constexpr int kExitAccountsFile = EX_IOERR;
