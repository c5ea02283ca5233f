/*
 * Fixture that runs the server with its console and lets tests talk to it in JSON. SetUp opens the
 * listeners and the console, then logs in; Attach uses the stored port and cookie to open a page.
 * Command sends, Next and NextOf read, and waiting for a message keeps the server's loop running.
 */
#pragma once
#include "console/Console.h"
#include "console/ConsoleClient.h"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <memory>

namespace json = boost::json;

inline std::string Str(const json::value& value) { return value.is_string() ? std::string(value.as_string()) : "<not a string>"; }
// Any other kind gives -999 instead of throwing, so a check on it fails with a visible value.
inline std::int64_t Int(const json::value& value) { return value.is_int64() ? value.as_int64() : -999; }

/// The real server with its console on a free loopback port; pages attach as raw
/// WebSocket clients.
class ConsoleWire : public ::testing::Test {
protected:
  // The tests that count updates rely on this interval.
  ConsoleWire() : FServer([](TServerOptions& options) { options.FConsoleFlushInterval = 50ms; }) {}

  void SetUp() override {
    FServer.OpenListeners();
    ASSERT_TRUE(FServer.Form().OpenConsole());
    FPort = FServer.Probe().Console()->Port();
    FCookie = ConsoleLogin(FServer, FPort);
    ASSERT_FALSE(FCookie.empty());
  }

  /// An attached page, past its hello.
  std::unique_ptr<TConsoleClient> Attach(json::object* hello = nullptr) {
    auto page = std::make_unique<TConsoleClient>(FServer, FPort);
    EXPECT_EQ(page->Upgrade(FCookie, Origin()).FStatus, 101);
    json::object first = Next(*page);
    EXPECT_EQ(Str(first["t"]), "hello");
    if (hello)
      *hello = first;
    return page;
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(FPort); }

  // An empty object means that nothing came in time or the server closed the connection.
  json::object Next(TConsoleClient& page, std::chrono::milliseconds timeout = 3s) {
    std::optional<std::string> text = page.ReadMessage(timeout);
    if (!text)
      return {};
    return json::parse(*text).as_object();
  }

  /// The next message of the given type, skipping others; empty when none comes in time.
  json::object NextOf(TConsoleClient& page, std::string_view type, std::chrono::milliseconds timeout = 3s) {
    // The timeout applies to each read, so a stream of other messages can stretch the wait; 50
    // messages end it.
    for (int i = 0; i < 50; ++i) {
      json::object message = Next(page, timeout);
      if (message.empty() || Str(message["t"]) == type)
        return message;
    }
    return {};
  }

  void Command(TConsoleClient& page, const json::object& message) { page.SendText(json::serialize(message)); }

  TServerFixture FServer;
  std::uint16_t FPort = 0;
  std::string FCookie;
};
