#pragma once
#include <string_view>

// The status post's own texts and working files.

/// The directory's host name gave no address.
inline constexpr std::string_view kNullRemoteAddress = "Null Remote Address";
/// The directory refused the connection or could not be reached.
inline constexpr std::string_view kConnectionFailed = "Connection Failed";
/// The directory's address asks for TLS, which the post does not speak.
inline constexpr std::string_view kHttpsNotSupported = "HTTP Secure Socket is not supported";
/// The whole exchange outlasted its time limit.
inline constexpr std::string_view kPostTimedOut = "Status Post Timed Out";

/// The request body as sent: the post body and CR LF.
inline constexpr std::string_view kPostFileName = "_post.dat";
/// The directory's answer header, as it arrived.
inline constexpr std::string_view kHeadFileName = "_head.dat";
