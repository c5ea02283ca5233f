/*
 * Checks the steps of a registration with the directory, from the form body and the split of the
 * address to the exact bytes of the request and the search for the end of the answer's header. The
 * functions build on each other: the body plus a line end is what the request carries, and the
 * split address supplies its Host and target. Most tests are tables whose last column says why the
 * row is there. Expected texts are compared byte for byte, as Shift-JIS where they are Japanese.
 */
#include "config/IntegerConversion.h"
#include "directory/HeadScanner.h"
#include "directory/PostRequest.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {
// Sets just the four fields that go into the body and leaves the rest of the settings at their
// defaults. The arguments stand in the order in which the body lists them.
TSettings Registration(std::string who = "", std::string mail = "", std::string homepage = "", std::string comment = "") {
  TSettings settings;
  settings.FServerAdminName = std::move(who);
  settings.FServerAdminMail = std::move(mail);
  settings.FServerAdminHP = std::move(homepage);
  settings.FServerComment = std::move(comment);
  return settings;
}
}  // namespace

TEST(PostBody, FieldsInOrderAndUnescaped) {
  struct TRow {
    std::string serverName;
    TSettings settings;
    int users;
    std::string expected;
    const char* why;
  };
  const std::vector<TRow> rows = {
      {"", Registration(), 0, "proc=write&server_name=&who=&mail=&homepage=&comment=&number=0",
       "everything empty and nobody logged in: 62 bytes"},
      {"host.name", Registration("Taro"), 3, "proc=write&server_name=host.name&who=Taro&mail=&homepage=&comment=&number=3",
       "9-byte server name, 4-byte admin name, 3 users: 75 bytes"},
      {"10.0.0.7", Registration("a", "b@c", "http://d/", "e"), 50,
       "proc=write&server_name=10.0.0.7&who=a&mail=b@c&homepage=http://d/&comment=e&number=50",
       "every field in its place, 50 users"},
      {"", Registration("", "", "", "x&number=9&y=z"), 1, "proc=write&server_name=&who=&mail=&homepage=&comment=x&number=9&y=z&number=1",
       "'&' and '=' in a comment go out raw, so the directory sees further fields"},
      {"", Registration("", "", "", "100% + more"), 0, "proc=write&server_name=&who=&mail=&homepage=&comment=100% + more&number=0",
       "'%', '+' and blanks are not encoded"},
      // 日本語 — Japanese
      {"", Registration("", "", "", "\x93\xfa\x96\x7b\x8c\xea"), 2,
       "proc=write&server_name=&who=&mail=&homepage=&comment=\x93\xfa\x96\x7b\x8c\xea&number=2",
       "a Shift-JIS comment goes out as its raw bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(BuildPostBody(row.serverName, row.settings, row.users), row.expected);
  }
  // The fixed names and signs take 61 bytes and the digit of the user count one more. The second
  // row adds 9 bytes of server name and 4 of admin name: 62 + 13 = 75. The counts guard the
  // expected strings themselves, which are typed by hand.
  EXPECT_EQ(rows[0].expected.size(), 62u);
  EXPECT_EQ(rows[1].expected.size(), 75u);
}

TEST(PostAddress, SplitsHostPortAndTarget) {
  struct TRow {
    std::string address;
    std::string host;
    // Wider than a port needs, because the split does no range check: 70000 must come out as 70000
    // and not wrapped to 4464.
    std::int32_t port;
    std::string target;
    const char* why;
  };
  const std::vector<TRow> rows = {
      {"http://www.example.com/cgi-bin/auto_server.cgi", "www.example.com", 80, "/cgi-bin/auto_server.cgi", "plain address"},
      {"http://www.example.com:8080/cgi-bin/auto_server.cgi", "www.example.com", 8080, "/cgi-bin/auto_server.cgi", "port after the host"},
      {"http://www.example.com", "www.example.com", 80, "/", "no path: target '/'"},
      {"http://www.example.com:8080", "www.example.com", 8080, "/", "port and no path"},
      {"http://192.168.1.20/a.cgi?x=1&y=2", "192.168.1.20", 80, "/a.cgi?x=1&y=2", "dotted host; query kept"},
      {"www.example.com/a.cgi", "www.example.com", 80, "/a.cgi", "no '//': host before the first '/'"},
      {"//www.example.com/a.cgi", "www.example.com", 80, "/a.cgi", "'//' without scheme"},
      {"HTTP://www.example.com/a.cgi", "www.example.com", 80, "/a.cgi", "scheme in capitals"},
      {"www.example.com/a//b.cgi", "www.example.com", 80, "/a//b.cgi", "a later '//' does not move the host"},
      {"http://h:$1F90/", "h", 8080, "/", "the port takes the integer conversion's hex form"},
      {"http://h: 81/", "h", 81, "/", "the conversion allows leading blanks"},
      {"http://h:0/", "h", 0, "/", "port 0 parses; the connection then fails"},
      {"http://h:70000/", "h", 70000, "/", "out-of-range port parses; the connection then fails"},
      {"", "", 80, "/", "empty address: empty host (nothing to resolve)"},
      {"http://", "", 80, "/", "scheme only: empty host"},
      {"http:///a.cgi", "", 80, "/a.cgi", "no host before the path"},
      {"/a.cgi", "", 80, "/a.cgi", "path only"},
      {"http://my host/a.cgi", "my host", 80, "/a.cgi", "blank in the host is kept (it resolves to nothing)"},
      {"http://h/cgi bin/a.cgi", "h", 80, "/cgi%20bin/a.cgi", "a blank in the target would split the request line"},
      {"http://h/a\r\nX: y", "h", 80, "/a%0D%0AX:%20y", "CR LF in the target cannot start a header"},
      {"http://h/\x95\x5c.cgi", "h", 80, "/\x95\x5c.cgi", "Shift-JIS bytes in the target go out raw"},
      {"http://\x93\xfa\x96\x7b/a", "\x93\xfa\x96\x7b", 80, "/a", "Shift-JIS host kept (it resolves to nothing)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const TPostAddress address = ParsePostAddress(row.address);
    EXPECT_EQ(address.FHost, row.host);
    EXPECT_EQ(address.FPort, row.port);
    EXPECT_EQ(address.FTarget, row.target);
  }
}

TEST(PostAddress, RefusesHttpsAndBadPorts) {
  struct TRow {
    std::string address;
    std::string error;
    const char* why;
  };
  // 'x' は整数ではありません — 'x' is not an integer
  const auto notInteger = [](const std::string& text) {
    // The bytes are the Shift-JIS form of the sentence above. The refused text stands between the
    // quotes exactly as it was read, so "80 " keeps its blank and an empty port shows as two
    // quotes.
    return "'" + text + "' \x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1";
  };
  // In "[::1]:80" the first ':' is the second character, so the host would be "[" and the port
  // text is ":1]:80". The https rows expect their own message even where the port is bad too,
  // which fixes the order of the two checks.
  const std::vector<TRow> rows = {
      {"https://www.example.com/a.cgi", "HTTP Secure Socket is not supported", "https"},
      {"HTTPS://www.example.com/a.cgi", "HTTP Secure Socket is not supported", "https in capitals"},
      {"https://www.example.com:abc/a.cgi", "HTTP Secure Socket is not supported", "https is refused before the port is read"},
      {"http://h:abc/a.cgi", notInteger("abc"), "port that is not a number"},
      {"http://h:/a.cgi", notInteger(""), "empty port"},
      {"http://h:80 /a.cgi", notInteger("80 "), "trailing blank after the port"},
      {"http://h:99999999999/", notInteger("99999999999"), "port beyond 32 bits"},
      {"http://[::1]:80/", notInteger(":1]:80"), "an IPv6 literal is not understood; the first ':' starts the port"},
      {"http:/h/a.cgi", notInteger(""), "one slash: 'http:' is the host and an empty port"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    try {
      // The result is dropped, as only the exception matters. One that is not a std::runtime_error
      // passes the handler below and fails the test as well.
      ParsePostAddress(row.address);
      ADD_FAILURE() << "no error for " << row.address;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), row.error);
    }
  }
}

TEST(PostRequest, ExactBytes) {
  struct TRow {
    TPostAddress address;
    std::string bodyFile;
    std::string expected;
    const char* why;
  };
  // The same three lines stand in every request, between Host and Content-Length. Their order and
  // spelling are part of the expected bytes, down to the small t in "Content-type".
  const std::string accepts =
      "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
      "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
      "Content-type: application/x-www-form-urlencoded\r\n";
  // The 62-byte body from the first test with a line end added, as it would stand in the body
  // file. The request counts the file's bytes as they are, so its Content-Length is 64.
  const std::string empty62 = "proc=write&server_name=&who=&mail=&homepage=&comment=&number=0\r\n";
  const std::vector<TRow> rows = {
      {{"www.example.com", 8080, "/cgi-bin/auto_server.cgi"}, empty62,
       "POST /cgi-bin/auto_server.cgi HTTP/1.0\r\nHost: www.example.com\r\n" + accepts + "Content-Length: 64\r\n\r\n" + empty62,
       "Content-Length is body + 2; Host without the port"},
      {{"10.1.2.3", 80, "/"}, "x\r\n", "POST / HTTP/1.0\r\nHost: 10.1.2.3\r\n" + accepts + "Content-Length: 3\r\n\r\nx\r\n",
       "no path, dotted host"},
      {{"h", 80, "/"}, "", "POST / HTTP/1.0\r\nHost: h\r\n" + accepts + "Content-Length: 0\r\n\r\n", "empty body file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(BuildPostRequest(row.address, row.bodyFile), row.expected);
  }
}

TEST(PostAddress, DottedIPv4AndPlausibleNames) {
  struct TRow {
    std::string host;
    bool dotted;
    bool plausible;
    const char* why;
  };
  const std::vector<TRow> rows = {
      {"127.0.0.1", true, true, "loopback"},
      {"255.255.255.255", true, true, "largest"},
      {"0.0.0.0", true, true, "smallest"},
      {"256.1.1.1", false, true, "part above 255 goes to the resolver"},
      {"1.2.3", false, true, "three parts"},
      {"1.2.3.4.5", false, true, "five parts"},
      {"1.2.3.", false, true, "trailing dot"},
      {"01.2.3.4", false, true, "leading zero (octal to some resolvers)"},
      {"1.2.3.4 ", false, false, "trailing blank"},
      {"1234.1.1.1", false, true, "four digits"},
      {"www.example.com", false, true, "name"},
      {"", false, false, "empty"},
      {"a b", false, false, "blank"},
      {std::string("a\0b", 3), false, false, "NUL would cut the name short"},
      {"\x93\xfa\x96\x7b", false, false, "Shift-JIS"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(IsDottedIPv4(row.host), row.dotted);
    EXPECT_EQ(IsPlausibleHostName(row.host), row.plausible);
  }
}

TEST(HeadScanner, FindsTheEmptyLineAcrossReads) {
  struct TRow {
    std::vector<std::string> chunks;
    std::string head;
    bool done;
    const char* why;
  };
  // In the second row the reads bring 17 bytes, then a CR, then a LF with the body behind it. The
  // scanner has to remember the line end and the CR between calls and counts one byte of the last
  // read, which makes a header of 19 bytes. The garbage row gives its length of 10 because it
  // starts with a NUL.
  const std::vector<TRow> rows = {
      {{"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody"}, "HTTP/1.0 200 OK\r\nA: b\r\n\r\n", true, "one read"},
      {{"HTTP/1.0 200 OK\r\n", "\r", "\nbody\r\n\r\n"}, "HTTP/1.0 200 OK\r\n\r\n", true, "empty line split over reads"},
      {{"HTTP/1.0 200 OK\nA: b\n\nbody"}, "HTTP/1.0 200 OK\nA: b\n\n", true, "bare LF line ends"},
      {{"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n"}, "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n", true, "nothing after the header"},
      {{"HTTP/1.0 200 OK\r\nA: \r\r\n\r\n"}, "HTTP/1.0 200 OK\r\nA: \r\r\n\r\n", true, "a CR inside a line is not an empty line"},
      {{"\r\nrest"}, "\r\n", true, "answer opens with an empty line"},
      {{"HTTP/1.0 200 OK\r\nA: b\r\n"}, "HTTP/1.0 200 OK\r\nA: b\r\n", false, "closed before the empty line"},
      {{std::string("\x00\xff garbage", 10)}, std::string("\x00\xff garbage", 10), false, "garbage without a line end"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // A new scanner for each row, since one that has found its end stays done.
    THeadScanner scanner;
    std::string head;
    // Feed returns how many bytes of the chunk still belong to the header, so cutting each chunk
    // there and joining the pieces must give the header without any body.
    for (const auto& chunk : row.chunks)
      head.append(chunk.substr(0, scanner.Feed(chunk)));
    EXPECT_EQ(head, row.head);
    EXPECT_EQ(scanner.Done(), row.done);
  }
}

TEST(HeadScanner, CutsAnEndlessHeader) {
  THeadScanner scanner;
  // Two chunks of 40 KiB offer 81920 bytes without a single line end. The counts must add up to
  // the limit exactly, so the chunk that crosses it is counted only in part.
  const std::string chunk(40 * 1024, 'x');
  std::size_t head = scanner.Feed(chunk);
  head += scanner.Feed(chunk);
  EXPECT_EQ(head, THeadScanner::kMaxHeadBytes);
  // Done without an empty line: it means that the scanner takes no more, not that the header was
  // complete.
  EXPECT_TRUE(scanner.Done());
  // Even a real empty line counts for nothing after the cut, so a caller that goes on feeding
  // cannot make the header grow.
  EXPECT_EQ(scanner.Feed("\r\n\r\n"), 0u);
}
