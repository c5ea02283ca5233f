#pragma once
#include <optional>
#include <string_view>

/// What an operator may do; each role may do everything the ones below it may.
enum class TRole {
  /// Reads only.
  kViewer = 0,
  /// Users, kicks, announcements, the access log, bans of bounded length and unbans of its
  /// own bans.
  kModerator = 1,
  /// Everything, settings and accounts included.
  kAdmin = 2,
};

/// "viewer", "moderator", "admin".
std::string_view RoleName(TRole role);
/// The role of that name (exactly as RoleName writes it); nothing for any other text.
std::optional<TRole> RoleNamed(std::string_view name);
