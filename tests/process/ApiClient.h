#pragma once
// A plain HTTP client of the operator API on the console's port: one request per
// connection, headers as the test gives them.
#include "ProcessSupport.h"

#include <boost/json/value.hpp>

namespace process {

struct TApiAnswer {
  int FStatus = 0;
  std::string FBody;
  std::string FContentType;
  /// X-Total-Count, empty when the answer has none.
  std::string FTotalCount;
  /// Set-Cookie's "name=value", empty when the answer sets none.
  std::string FCookie;
  boost::json::value Json() const {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(FBody, ec);
    return ec ? boost::json::value() : value;
  }
};

struct TApiRequest {
  std::string FMethod = "GET";
  std::string FTarget;
  std::string FBody;
  /// Extra headers, e.g. {"Authorization", "Bearer ..."}.
  std::vector<std::pair<std::string, std::string>> FHeaders;
  std::string FHost = "127.0.0.1:5723";
};

inline TApiAnswer CallApi(const TApiRequest& call) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), 5723}, ec);
  if (ec)
    return {};
  const timeval timeout{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  http::request<http::string_body> request(http::string_to_verb(call.FMethod), call.FTarget, 11);
  request.set(http::field::host, call.FHost);
  for (const auto& [name, value] : call.FHeaders)
    request.set(name, value);
  if (!call.FBody.empty() || call.FMethod == "POST") {
    if (request[http::field::content_type].empty())
      request.set(http::field::content_type, "application/json");
    request.body() = call.FBody;
    request.prepare_payload();
  }
  http::write(socket, request, ec);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 24);
  http::read(socket, buffer, parser, ec);
  if (ec && !parser.is_header_done())
    return {};
  const std::string cookie(parser.get()[http::field::set_cookie]);
  return {static_cast<int>(parser.get().result_int()), parser.get().body(), std::string(parser.get()[http::field::content_type]),
          std::string(parser.get()["X-Total-Count"]), cookie.substr(0, cookie.find(';'))};
}

/// The console's form login with a token: its status and the session cookie ("name=value",
/// empty without one).
inline std::pair<int, std::string> FormLogin(const std::string& token, const std::string& origin = "http://127.0.0.1:5723") {
  TApiRequest request{"POST", "/login", "token=" + token, {{"Content-Type", "application/x-www-form-urlencoded"}}};
  if (!origin.empty())
    request.FHeaders.emplace_back("Origin", origin);
  const TApiAnswer answer = CallApi(request);
  return {answer.FStatus, answer.FCookie};
}

/// The operator's token from the server's working directory.
inline std::string Token(const fs::path& workingDirectory) {
  std::string token;
  std::ifstream(workingDirectory / "console.token") >> token;
  return token;
}

/// Calls the API as a script does, with the bearer token.
class TApi {
public:
  explicit TApi(const fs::path& workingDirectory) : FToken(Token(workingDirectory)) {}
  TApiAnswer Get(const std::string& target) const { return Call("GET", target, {}); }
  TApiAnswer Post(const std::string& target, const std::string& body) const { return Call("POST", target, body); }
  TApiAnswer Call(const std::string& method, const std::string& target, const std::string& body) const {
    return CallApi({method, target, body, {{"Authorization", "Bearer " + FToken}}});
  }
  const std::string& BearerToken() const { return FToken; }

private:
  std::string FToken;
};

/// Logs in from the address and reads up to the address check; the client stays.
inline std::string LogIn(TLineClient& client, const std::string& name) {
  client.SendMessage(name + ",NewUser, ,WaitOK,0");
  return client.ReadLineStartingWith("Admin,IPAddressCheck,");
}

}  // namespace process
