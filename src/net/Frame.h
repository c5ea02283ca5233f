#pragma once
#include <boost/smart_ptr/local_shared_ptr.hpp>
#include <boost/smart_ptr/make_local_shared.hpp>
#include <string>

/// One immutable message on the wire. A broadcast builds its frame once and every
/// recipient's outbound queue shares it. Counted without atomic operations: frames
/// never leave the thread of the event loop.
using TFrame = boost::local_shared_ptr<const std::string>;

inline TFrame MakeFrame(std::string bytes) { return boost::make_local_shared<const std::string>(std::move(bytes)); }
