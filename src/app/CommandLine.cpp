/*
 * Turns the program's arguments into one TCommandLine and supplies the usage texts.
 * ParseCommandLine makes a single pass from left to right and stops at the first argument that
 * settles the outcome: a wrong one, through UsageError, or a request for the version or the help.
 * Otherwise it collects --check and the settings path until the arguments run out. It prints
 * nothing and opens no file; the caller acts on the result.
 */
#include "app/CommandLine.h"

namespace {

constexpr std::string_view kUsageLine = "usage: lobbyd [--check] [--settings FILE] [--version] [-h|--help]";

// Starts from a fresh result, so a --check or a settings path read before the mistake is dropped.
TCommandLine UsageError(std::string text) {
  TCommandLine result;
  result.FAction = TCommandLine::TAction::UsageError;
  result.FError = std::move(text);
  return result;
}

}  // namespace

TCommandLine ParseCommandLine(std::span<const std::string_view> arguments) {
  TCommandLine result;
  bool settingsGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Returning here leaves the rest unread: "--version --bogus" gives Version, while "--bogus
    // --version" is a usage error.
    if (argument == "--version" || argument == "--help" || argument == "-h") {
      result.FAction = argument == "--version" ? TCommandLine::TAction::Version : TCommandLine::TAction::Help;
      return result;
    }
    if (argument == "--check") {
      // No return here, so --settings may still follow, and a later --version or --help replaces
      // Check.
      result.FAction = TCommandLine::TAction::Check;
      continue;
    }
    std::string_view file;
    if (argument == "--settings") {
      // "--settings --help" lacks its FILE rather than naming a file "--help".
      if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--") || arguments[i + 1] == "-h")
        return UsageError("--settings needs a FILE");
      // Steps past FILE as well, or the next round would take it for an unexpected argument.
      file = arguments[++i];
    } else if (argument.starts_with("--settings=")) {
      // Only the two-word form refuses a name that looks like an option: "--settings=--help" names
      // a file "--help".
      file = argument.substr(std::string_view("--settings=").size());
    } else if (argument.starts_with("-")) {
      return UsageError("unknown option '" + std::string(argument) + "'");
    } else {
      return UsageError("unexpected argument '" + std::string(argument) + "'");
    }
    // An empty name would silently mean the file beside the executable.
    if (file.empty())
      return UsageError("--settings needs a FILE");
    // Two files would leave the operator guessing which one the dialog rewrites.
    if (settingsGiven)
      return UsageError("--settings given twice");
    settingsGiven = true;
    result.FSettingsPath = std::string(file);
  }
  return result;
}

std::string UsageLine() { return std::string(kUsageLine); }

std::string UsageText() {
  std::string text(kUsageLine);
  return text.append("\n"
                     "  --check          check the settings file, AccessDeny.txt, AccessDenyNotes.txt and\n"
                     "                   log/ as a start here would read them, print each problem and\n"
                     "                   exit: 0 without an error, 78 with one; nothing is written\n"
                     "  --settings FILE  read and write the settings in FILE instead of the file beside\n"
                     "                   the program (its own path with \".ini\")\n"
                     "  --version        print the version and exit\n"
                     "  -h, --help       print this text and exit\n"
                     "       lobbyd operator add NAME --role admin|moderator|viewer [--password-stdin]\n"
                     "       lobbyd operator token NAME | remove NAME | list\n"
                     "                   manage the console's operator accounts in operators.txt\n"
                     "Every other file is relative to the working directory. SIGHUP reloads the deny\n"
                     "list, the limits and the operator accounts; SIGINT or SIGTERM stops the server.\n");
}
