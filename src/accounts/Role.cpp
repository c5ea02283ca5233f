/*
 * Maps roles to names and back through one table, so both directions agree.
 */
#include "accounts/Role.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<TRole, std::string_view>, 3> kNames = {{
    {TRole::kViewer, "viewer"},
    {TRole::kModerator, "moderator"},
    {TRole::kAdmin, "admin"},
}};

}  // namespace

std::string_view RoleName(TRole role) {
  for (const auto& [known, name] : kNames)
    if (known == role)
      return name;
  // A value outside the table gets the name of the least powerful role.
  return "viewer";
}

std::optional<TRole> RoleNamed(std::string_view name) {
  for (const auto& [role, known] : kNames)
    if (known == name)
      return role;
  return std::nullopt;
}
