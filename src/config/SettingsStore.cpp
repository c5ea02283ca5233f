/*
 * Moves settings between the file on disk and the text functions. Both loads take the whole file
 * into memory, collect warnings if asked, then parse, and a TSettingsError gets the file's name on
 * its way out. Saving builds the whole text before it opens the file.
 */
#include "config/SettingsStore.h"

#include "config/SettingsFile.h"
#include "config/Texts.h"

#include <fstream>
#include <stdexcept>

namespace {

// The full path for the operator's messages.
std::string PathText(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be made absolute is still shown as
  // given.
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).string();
}

}  // namespace

std::filesystem::path TSettingsStore::BesideExecutable() {
  auto path = std::filesystem::read_symlink("/proc/self/exe");
  path.replace_extension(".ini");
  return path;
}

bool TSettingsStore::ReadText(std::string& text) const {
  // A directory can be opened on this platform but never holds settings.
  std::error_code ec;
  if (std::filesystem::is_directory(FPath, ec))
    return false;
  std::ifstream file(FPath, std::ios::binary);
  if (!file.is_open())
    return false;
  char buffer[4096];
  // The last, short read sets the fail state yet delivers bytes, hence the gcount test: 5000 bytes
  // arrive as 4096 and then 904.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
  // Reaching the end sets only eof and fail; bad means a real read error.
  if (file.bad())
    throw std::runtime_error(FormatText(kCannotReadFile, PathText(FPath)));
  return true;
}

void TSettingsStore::Place(std::vector<TSettingsProblem>& problems) const {
  for (TSettingsProblem& problem : problems)
    problem.FFile = FPath.string();
}

bool TSettingsStore::Load(TSettings& settings, const TAddressCheck& checkAddress, std::vector<TSettingsProblem>* warnings) const {
  std::string text;
  if (!ReadText(text))
    return false;
  // Done before parsing, so the caller has the warnings even when a bad value throws.
  if (warnings) {
    *warnings = SettingsWarnings(SplitSettingsLines(text));
    Place(*warnings);
  }
  try {
    ReadSettingsText(text, settings, checkAddress);
  } catch (const TSettingsError& error) {
    throw error.InFile(FPath.string());
  }
  return true;
}

void TSettingsStore::LoadLimits(TLimits& limits, std::vector<TSettingsProblem>* warnings) const {
  std::string text;
  if (!ReadText(text))
    throw std::runtime_error(FormatText(kCannotOpenFile, PathText(FPath)));
  const auto lines = SplitSettingsLines(text);
  if (warnings) {
    *warnings = SettingsWarnings(lines);
    Place(*warnings);
  }
  try {
    ReadLimits(lines, limits);
  } catch (const TSettingsError& error) {
    throw error.InFile(FPath.string());
  }
}

void TSettingsStore::Save(const TSettings& settings) const {
  const std::string text = BuildSettingsText(settings);
  // Opening empties the old file. Binary mode keeps the CR LF endings as built.
  std::ofstream file(FPath, std::ios::binary | std::ios::trunc);
  if (!file.is_open())
    throw std::runtime_error(FormatText(kCannotCreateFile, PathText(FPath)));
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so a failed write may show only after it.
  file.close();
  if (file.fail())
    throw std::runtime_error(FormatText(kCannotWriteFile, PathText(FPath)));
}
