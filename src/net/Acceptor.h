#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <string_view>

/// Opens, binds (with address reuse, so a restarted server binds at once even while old
/// connections linger in TIME_WAIT) and starts listening. Throws std::runtime_error naming
/// the step, the label ("port", "console port") and the port; the acceptor is then closed.
void OpenAcceptor(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint, int backlog,
                  std::string_view label);
