/*
 * Helpers for tests that run outside programs: finding one on PATH, running a command with its
 * output captured, and keeping input files in a directory that is removed afterwards.
 */
#include "metrics/ExternalTools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH means the current directory.
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

TCommandResult RunCommand(const std::string& command) {
  TCommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return result;
  char buffer[4096];
  std::size_t n;
  // Reads to the end before pclose, so a command with much output cannot block on a full pipe.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.FOutput.append(buffer, n);
  int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as does a failed popen.
  result.FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TScratchDir::TScratchDir() {
  // mkdtemp replaces the six X in place, so pattern holds the real name only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "lobbyd-metrics-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("Cannot make a temporary directory");
  FPath = pattern;
}

TScratchDir::~TScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::string TScratchDir::Write(const std::string& name, const std::string& text) const {
  std::string path = FPath + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}
