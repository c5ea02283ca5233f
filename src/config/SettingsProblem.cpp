/*
 * Builds settings problems and words them for messages. Place writes the prefix shared by both
 * languages, leaving out the parts that are empty, and TSettingsError fixes its what() text when
 * constructed, so naming the file later takes a new error.
 */
#include "config/SettingsProblem.h"

namespace {

std::string Place(const TSettingsProblem& problem, std::string_view severity) {
  std::string place;
  // The line number appears only together with a file name.
  if (!problem.FFile.empty()) {
    place = problem.FFile;
    if (problem.FLine > 0)
      place.append(":").append(std::to_string(problem.FLine));
    place.append(": ");
  }
  if (!severity.empty())
    place.append(severity).append(": ");
  if (!problem.FKey.empty())
    place.append(problem.FKey).append(": ");
  return place;
}

}  // namespace

TSettingsProblem KeyProblem(std::size_t line, std::string_view key, std::string text, std::string japanese, bool error) {
  TSettingsProblem problem;
  problem.FLine = line;
  problem.FKey = key;
  problem.FText = std::move(text);
  problem.FJapanese = std::move(japanese);
  problem.FError = error;
  return problem;
}

std::string TSettingsProblem::Located(std::string_view severity) const { return Place(*this, severity) + FText; }

std::string TSettingsProblem::LocatedJapanese() const { return Place(*this, {}) + FJapanese; }

// The base is initialised before FProblem, so Located() reads the problem before it is moved away.
TSettingsError::TSettingsError(TSettingsProblem problem) : std::runtime_error(problem.Located()), FProblem(std::move(problem)) {}

TSettingsError TSettingsError::InFile(std::string file) const {
  TSettingsProblem problem = FProblem;
  problem.FFile = std::move(file);
  return TSettingsError(std::move(problem));
}
