/*
 * Turns the directory's address and the server's settings into the bytes of an HTTP/1.0 POST.
 * ParsePostAddress splits the address, BuildPostBody joins the form fields, and BuildPostRequest
 * puts the header before the body it is given. The two host checks judge the text alone and look
 * nothing up. The functions share no state, so the caller keeps the order: address and body must
 * exist before the request is built.
 */
#include "directory/PostRequest.h"

#include "config/IntegerConversion.h"
#include "directory/DirectoryTexts.h"

#include <stdexcept>

namespace {
// Folds only A to Z, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size())
    return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    char a = left[i], b = right[i];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z')
      b = static_cast<char>(b - 'A' + 'a');
    if (a != b)
      return false;
  }
  return true;
}

std::string EncodeTarget(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(target.size());
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    // A blank, CR or LF would end the request line or start a header of its own.
    if (byte <= 0x20 || byte == 0x7F) {
      // A blank becomes %20. An existing % is kept as it is, so a target that is already encoded
      // is not encoded twice.
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    } else {
      encoded.push_back(c);
    }
  }
  return encoded;
}
}  // namespace

TPostAddress ParsePostAddress(std::string_view address) {
  std::string_view rest = address;
  // "//" opens the host only where it is the address's first slash, so a path that
  // holds "//" later on does not move the host.
  const auto firstSlash = rest.find('/');
  if (firstSlash != std::string_view::npos && rest.substr(firstSlash).starts_with("//")) {
    std::string_view scheme = rest.substr(0, firstSlash);
    if (scheme.ends_with(':'))
      scheme.remove_suffix(1);
    // Every other scheme is dropped without a check, even the empty one of "//host".
    if (EqualsNoCase(scheme, "https"))
      throw std::runtime_error(std::string(kHttpsNotSupported));
    rest.remove_prefix(firstSlash + 2);
  }

  TPostAddress result;
  std::string_view hostPort = rest;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    hostPort = rest.substr(0, slash);
    result.FTarget = EncodeTarget(rest.substr(slash));
  }
  // Searched only in the part before the slash, so a colon in the path is never taken for a port.
  // Without a colon the default of 80 stays.
  if (auto colon = hostPort.find(':'); colon != std::string_view::npos) {
    result.FPort = StrToInt(hostPort.substr(colon + 1));
    hostPort = hostPort.substr(0, colon);
  }
  result.FHost = std::string(hostPort);
  return result;
}

std::string BuildPostBody(std::string_view serverName, const TSettings& settings, int userCount) {
  std::string body;
  body.reserve(64 + serverName.size() + settings.FServerAdminName.size() + settings.FServerAdminMail.size() +
               settings.FServerAdminHP.size() + settings.FServerComment.size());
  body.append("proc=write");
  body.append("&server_name=").append(serverName);
  body.append("&who=").append(settings.FServerAdminName);
  body.append("&mail=").append(settings.FServerAdminMail);
  body.append("&homepage=").append(settings.FServerAdminHP);
  body.append("&comment=").append(settings.FServerComment);
  body.append("&number=").append(std::to_string(userCount));
  return body;
}

std::string BuildPostRequest(const TPostAddress& address, std::string_view bodyFile) {
  std::string request;
  request.reserve(320 + address.FTarget.size() + address.FHost.size() + bodyFile.size());
  request.append("POST ").append(address.FTarget).append(" HTTP/1.0\r\n");
  request.append("Host: ").append(address.FHost).append("\r\n");
  request.append("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n");
  request.append("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n");
  request.append("Content-type: application/x-www-form-urlencoded\r\n");
  // Counts bodyFile as passed, so it must already hold any line end that is to be sent with the
  // body.
  request.append("Content-Length: ").append(std::to_string(bodyFile.size())).append("\r\n");
  request.append("\r\n");
  request.append(bodyFile);
  return request;
}

bool IsDottedIPv4(std::string_view host) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    int value = 0;
    // Reads at most four digits: enough to see that a number is too long, and value cannot
    // overflow.
    while (at < host.size() && host[at] >= '0' && host[at] <= '9' && at - start < 4) {
      value = value * 10 + (host[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    // A leading zero reads as octal to some resolvers: such a host is not taken as dotted.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[start] == '0'))
      return false;
    ++parts;
    // The fourth number must end the text: "1.2.3" stops here with three parts, "1.2.3.4.5" fails
    // at the dot after the fourth, and "1.2.3." fails above on its empty last number.
    if (at == host.size())
      return parts == 4;
    if (host[at] != '.' || parts == 4)
      return false;
    ++at;
  }
}

bool IsPlausibleHostName(std::string_view host) {
  if (host.empty())
    return false;
  for (char c : host) {
    auto byte = static_cast<unsigned char>(c);
    // Leaves 0x21 to 0x7E, so a name with Shift-JIS or UTF-8 characters beyond ASCII fails here.
    if (byte <= 0x20 || byte >= 0x7F)
      return false;
  }
  return true;
}
