#pragma once

/// What a subsystem keeps of one connection (its incomplete line, its waiting messages,
/// its binding...). The connection owns it, so it goes in one place: once the disconnect
/// handling has ended, or when the listener drops the connection. Nothing keyed by
/// connection needs erasing by hand.
class TConnectionSession {
public:
  virtual ~TConnectionSession() = default;
};
