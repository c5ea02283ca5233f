/*
 * Runs the event loop on the main thread until SIGINT or SIGTERM, whose handler closes the form
 * and stops the loop so that run returns.
 */
#include "console/MainForm.h"
#include "net/Listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <iostream>

int main() {
  boost::asio::io_context io;
  // Declared after io, so it is destroyed before it.
  TMainForm form(io);
  form.FormCreate();
  if (form.ServerSocket().Active())
    std::cout << "lobbyd: lobby listening on port " << form.ServerSocket().Port() << std::endl;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code ec, int) {
    if (ec)
      return;
    form.FormClose();
    io.stop();
  });
  io.run();
  return 0;
}
