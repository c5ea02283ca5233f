#pragma once
#include <memory>
#include <string>

/// One immutable message on the wire. A broadcast builds its frame once and every
/// recipient's outbound queue shares it.
using TFrame = std::shared_ptr<const std::string>;

inline TFrame MakeFrame(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }
