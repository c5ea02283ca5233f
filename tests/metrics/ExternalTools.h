#pragma once
#include <string>

/// The full path of a program on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

/// What a shell command printed (standard output and error) and its exit status.
struct TCommandResult {
  int FStatus = -1;
  std::string FOutput;
};
/// Runs the command through the shell with its output captured.
TCommandResult RunCommand(const std::string& command);

/// A temporary directory, removed with what it holds when this goes.
class TScratchDir {
public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::string& Path() const { return FPath; }
  /// Writes a file in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& text) const;

private:
  std::string FPath;
};
