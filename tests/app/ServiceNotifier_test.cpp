#include "app/ServiceNotifier.h"

#include <gtest/gtest.h>

namespace {

// The manager shows one line: an error of several lines, or a very long one, stays one
// line of bounded length.
TEST(ServiceNotifier, StatusIsOneBoundedLine) {
  EXPECT_EQ(StatusLine("cannot bind\nport 5722\r\n"), "STATUS=cannot bind port 5722  ");
  const std::string line = StatusLine(std::string(100000, 'x'));
  EXPECT_EQ(line, "STATUS=" + std::string(kMaxStatusBytes, 'x'));
}

}  // namespace
