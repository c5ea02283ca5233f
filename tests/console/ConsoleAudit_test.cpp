// What the console itself sees goes to the audit trail: each login, and the wrong tokens
// summed over a span, one line for all of them.
#include "console/ConsoleClient.h"
#include "console/Console.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleAudit, ALoginIsALineAndWrongTokensOneLineASpan) {
  // The span is cut to 200 ms to keep the test short; the five wrong tokens below must fall within
  // one span to share a line.
  TServerFixture server([](TServerOptions& options) { options.FWrongTokenReport = 200ms; });
  server.OpenListeners();
  ASSERT_TRUE(server.Form().OpenConsole());
  const std::uint16_t port = server.Probe().Console()->Port();
  ASSERT_FALSE(ConsoleLogin(server, port).empty());
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  // Three wrong form logins here and two wrong bearer tokens below make the result "5". The two
  // source addresses end up side by side in the same line.
  for (int i = 0; i < 3; ++i) {
    TConsoleClient guess(server, port, "127.0.0.2");
    EXPECT_EQ(guess.Request("POST", "/login", origin, "token=" + std::string(64, '0')).FStatus, 401);
  }
  for (int i = 0; i < 2; ++i) {
    TConsoleClient guess(server, port, "127.0.0.3");
    EXPECT_EQ(guess.Request("GET", "/api/server", "Authorization: Bearer nope\r\n").FStatus, 401);
  }
  // This is a reference, so the list seen by the checks grows while the server is pumped.
  const auto& lines = server.Probe().Desk().AuditLines();
  ASSERT_TRUE(server.PumpUntil([&] { return lines.size() >= 2; }));
  // Waiting longer than another span gives a surplus second report time to appear before the count
  // is checked.
  server.Pump(300ms);
  ASSERT_EQ(lines.size(), 2u) << "one line for every wrong token of the span";
  EXPECT_NE(lines[0].find(R"("who":"console","address":"127.0.0.1","action":"login")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("address":"127.0.0.2 127.0.0.3","action":"login_failed")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("result":"5")"), std::string::npos) << lines[1];
}

}  // namespace
