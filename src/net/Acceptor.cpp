#include "net/Acceptor.h"

#include <stdexcept>
#include <string>

void OpenAcceptor(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint, int backlog,
                  std::string_view label) {
  boost::system::error_code ec;
  auto fail = [&](const char* what) {
    std::string text = std::string("Cannot ") + what + " " + std::string(label) + " " + std::to_string(endpoint.port()) + ": " + ec.message();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    throw std::runtime_error(text);
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec)
    fail("open");
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec)
    fail("configure");
  acceptor.bind(endpoint, ec);
  if (ec)
    fail("bind");
  acceptor.listen(backlog, ec);
  if (ec)
    fail("listen on");
}
