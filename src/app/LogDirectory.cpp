/*
 * Checks log/ and words the operator's message when files cannot be created in it.
 */
#include "app/LogDirectory.h"

#include <filesystem>
#include <unistd.h>

std::optional<std::string> LogDirectoryProblem() {
  std::error_code error;
  const bool directory = std::filesystem::is_directory("log", error);
  // Creating a file in a directory takes search permission (X_OK) besides write permission.
  if (directory && ::access("log", W_OK | X_OK) == 0)
    return std::nullopt;
  const std::string where = std::filesystem::current_path(error).string();
  return "the directory log/ is " + std::string(directory ? "not writable" : "missing") + " in " + where +
         ": every login fails until it exists and the server can write there (mkdir log)";
}
