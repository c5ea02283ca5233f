/*
 * Runs the "operator" subcommands that list, add and remove accounts and issue tokens, working on
 * the accounts file directly. RunOperatorCommand checks the arguments, asks for a password when
 * adding, calls the account functions and turns their errors into exit codes. Results such as the
 * list and a new token go to out, while messages go to err, so a script can capture the output
 * without the talk. The password prompt uses the terminal itself and not the streams passed in.
 */
#include "app/OperatorCommand.h"

#include "accounts/AccountsFile.h"
#include "accounts/Secrets.h"
#include "app/ExitStatus.h"
#include "console/AccountDesk.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::string_view kUsage = "usage: lobbyd operator add NAME --role admin|moderator|viewer [--password-stdin] | token NAME | "
                                    "remove NAME | list";

/// One line typed at the terminal without echo, after the prompt; nothing without a terminal.
std::optional<std::string> AskTerminal(const char* prompt) {
  // Opening /dev/tty reaches the controlling terminal even when standard input or output is
  // redirected.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0)
    return std::nullopt;
  termios saved {};
  const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    // Typed characters stay hidden, but ECHONL still shows the newline, so the next prompt starts
    // on a fresh line. TCSAFLUSH also drops what was typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  // A prompt that could not be shown still leaves the line to be typed.
  const ssize_t shown = ::write(tty, prompt, std::char_traits<char>::length(prompt));
  (void)shown;
  std::string line;
  char c = 0;
  // The limit test lets the line grow one byte past kMaxPasswordBytes: a password that is too long
  // comes back too long, not cut to one that would fit.
  while (::read(tty, &c, 1) == 1 && c != '\n' && line.size() <= kMaxPasswordBytes)
    line.push_back(c);
  // Restores the saved mode. The flush throws away the unread rest of an overlong line, which
  // would otherwise answer the "Again: " prompt.
  if (isTerminal)
    ::tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  return isTerminal ? std::optional<std::string>(line) : std::nullopt;
}

/// The password from one line of input, or typed twice at the terminal.
std::optional<std::string> ReadPassword(bool fromStdin, std::istream& in, std::ostream& err) {
  if (fromStdin) {
    std::string line;
    // This fails when input ends before a single character; an empty line passes and is returned
    // as an empty password.
    if (!std::getline(in, line)) {
      err << "lobbyd: operator add: no password on standard input\n";
      return std::nullopt;
    }
    // Input with CRLF line ends leaves a carriage return behind: "abc\r\n" must give "abc", or the
    // password would not match what the operator types later.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    return line;
  }
  std::optional<std::string> first = AskTerminal("Password: ");
  if (!first) {
    err << "lobbyd: operator add: no terminal to ask for the password on; use --password-stdin\n";
    return std::nullopt;
  }
  std::optional<std::string> second = AskTerminal("Again: ");
  if (!second || *second != *first) {
    err << "lobbyd: operator add: the two passwords differ\n";
    return std::nullopt;
  }
  return first;
}

// Maps the kind of a failed edit to the exit code. The return after the switch covers a value
// outside the listed kinds.
int StatusOf(const TAccountsEditError& error) {
  switch (error.Kind()) {
  case TAccountsEditError::TKind::kNoAccount: return kExitNoAccount;
  case TAccountsEditError::TKind::kNameTaken:
  case TAccountsEditError::TKind::kInvalid: return kExitBadAccount;
  case TAccountsEditError::TKind::kFile: return kExitAccountsFile;
  }
  return kExitAccountsFile;
}

int Usage(std::ostream& err, const std::string& why) {
  err << "lobbyd: operator: " << why << " (" << kUsage << ")\n";
  return kExitUsage;
}

}  // namespace

int RunOperatorCommand(std::span<const std::string_view> arguments, std::istream& in, std::ostream& out, std::ostream& err) {
  const std::string path(kAccountsPath);
  if (arguments.empty())
    return Usage(err, "a command is missing");
  const std::string_view command = arguments[0];
  const std::span<const std::string_view> rest = arguments.subspan(1);
  try {
    if (command == "list") {
      if (!rest.empty())
        return Usage(err, "list takes no argument");
      const TAccountsRead read = ReadAccountsFile(path);
      // A refusal means the file as a whole is not used, so the command stops; the problems below
      // concern single lines, and the remaining accounts are still listed.
      if (!read.FRefusal.empty()) {
        err << "lobbyd: operator list: " << read.FRefusal << "\n";
        return kExitAccountsFile;
      }
      for (const std::string& problem : read.FProblems)
        err << "lobbyd: operator list: " << path << ": " << problem << "; that line is skipped\n";
      for (const TOperatorAccount& account : read.FAccounts)
        out << account.FName << '\t' << RoleName(account.FRole) << '\t' << account.FTokenHashes.size() << " tokens\n";
      return kExitStopped;
    }
    if (command == "token" || command == "remove") {
      if (rest.size() != 1)
        return Usage(err, std::string(command) + " takes one NAME");
      const std::string name(rest[0]);
      if (command == "remove") {
        RemoveAccount(path, name);
        err << "lobbyd: operator " << name << " removed; its sessions and tokens stop working once the server sees the file\n";
        return kExitStopped;
      }
      // The token goes to out alone on its line, ready to be captured.
      out << AddAccountToken(path, name) << std::endl;
      return kExitStopped;
    }
    if (command == "add") {
      std::optional<std::string> name;
      std::optional<TRole> role;
      bool fromStdin = false;
      // Options and NAME may come in either order. For "ann --role viewer", ann becomes the name,
      // then --role takes viewer and moves i past it. A --role at the end has no value, so it
      // falls through to the last branch, as does a second name. When --role is given twice, the
      // later one counts.
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--password-stdin") {
          fromStdin = true;
        } else if (rest[i] == "--role" && i + 1 < rest.size()) {
          role = RoleNamed(rest[++i]);
          if (!role)
            return Usage(err, "--role is admin, moderator or viewer");
        } else if (!rest[i].starts_with("-") && !name) {
          name = std::string(rest[i]);
        } else {
          return Usage(err, "unexpected argument '" + std::string(rest[i]) + "'");
        }
      }
      if (!name || !role)
        return Usage(err, "add needs a NAME and --role");
      // Checked before the password is asked for: nobody types one twice for a bad name.
      if (auto problem = AccountNameProblem(*name)) {
        err << "lobbyd: operator add: " << *problem << "\n";
        return kExitBadAccount;
      }
      std::optional<std::string> password = ReadPassword(fromStdin, in, err);
      // ReadPassword has already said why there is no password, so just the exit code is left to
      // give.
      if (!password)
        return kExitBadAccount;
      AddAccount(path, MakeAccount(*name, *role, *password));
      err << "lobbyd: operator " << *name << " added as " << RoleName(*role) << "\n";
      return kExitStopped;
    }
    return Usage(err, "unknown command '" + std::string(command) + "'");
  } catch (const TAccountsEditError& error) {
    // This handler stands before the general one because it knows the kind of failure; other
    // exceptions all end as kExitAccountsFile.
    err << "lobbyd: operator " << command << ": " << error.what() << "\n";
    return StatusOf(error);
  } catch (const std::exception& error) {
    err << "lobbyd: operator " << command << ": " << error.what() << "\n";
    return kExitAccountsFile;
  }
}
