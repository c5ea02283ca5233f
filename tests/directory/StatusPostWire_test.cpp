// The status report against a loopback directory: the bytes on the wire, the working
// files, and the answers that all count as a completed report.
#include "directory/HttpCapture.h"
#include "directory/PostRequest.h"
#include "directory/PostTestSupport.h"
#include "directory/ServerStatus.h"

#include <gtest/gtest.h>
#include <functional>
#include <vector>

// Each row gets its own server and directory, changes the settings, runs one report and compares
// the whole captured request byte for byte with one built by ExpectedRequest, so header order,
// line ends and the body's closing CRLF all count.
TEST(StatusPostWire, SendsExactlyTheRequest) {
  struct TRow {
    std::function<void(TMainFormProbe)> setUp;
    std::string path;         // appended to the capture's "http://127.0.0.1:port"
    std::string host;         // the address's host, when not 127.0.0.1
    std::string target;
    // A function rather than a string, because the automatic-address row can only know its body at
    // run time.
    std::function<std::string(TMainFormProbe)> body;
    const char* why;
  };
  const auto fixed = [](std::string body) { return [body](TMainFormProbe) { return body; }; };
  const std::vector<TRow> rows = {
      {[](TMainFormProbe) {}, "/cgi-bin/auto_server.cgi", "", "/cgi-bin/auto_server.cgi",
       fixed("proc=write&server_name=&who=&mail=&homepage=&comment=&number=0"),
       "everything empty, nobody on: 62-byte body, Content-Length 64, Host without the port"},
      {[](TMainFormProbe form) {
         // The empty body is 62 bytes; 9 for the name and 4 for the admin make 75, since the user
         // count stays one digit. The closing CRLF brings Content-Length to 77.
         form.Settings().FServerName = "host.name";
         form.Settings().FServerAdminName = "Taro";
         for (const char* name : {"a", "b", "c"})
           form.UserList().AddUser(name, nullptr, " ", "WaitOK");
       },
       "/cgi-bin/auto_server.cgi", "", "/cgi-bin/auto_server.cgi",
       fixed("proc=write&server_name=host.name&who=Taro&mail=&homepage=&comment=&number=3"),
       "9-byte name, 4-byte admin, 3 users: 75-byte body, Content-Length 77"},
      // 日本語 — Japanese
      {[](TMainFormProbe form) { form.Settings().FServerComment = "a&b=c \x93\xfa\x96\x7b\x8c\xea 100%"; }, "/x.cgi", "", "/x.cgi",
       fixed("proc=write&server_name=&who=&mail=&homepage=&comment=a&b=c \x93\xfa\x96\x7b\x8c\xea 100%&number=0"),
       "'&', '=', '%', blanks and Shift-JIS in the comment go out raw"},
      {[](TMainFormProbe) {}, "", "", "/", fixed("proc=write&server_name=&who=&mail=&homepage=&comment=&number=0"),
       "no path: the target is '/'"},
      {[](TMainFormProbe form) { form.Settings().FServerName = "ignored"; form.Settings().FServerAutoIP = true; }, "/a.cgi", "", "/a.cgi",
       [](TMainFormProbe form) {
         // The address differs from machine to machine, so the expectation asks the same function;
         // "ignored" must not show up in the body.
         return "proc=write&server_name=" + TServerStatus::GetLocalIPAddress() + "&who=&mail=&homepage=&comment=&number=0";
       },
       "automatic address: the host's own address in place of the server name"},
      {[](TMainFormProbe) {}, "/a.cgi", "localhost", "/a.cgi", fixed("proc=write&server_name=&who=&mail=&homepage=&comment=&number=0"),
       "a host name goes through the resolver; Host carries the name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TServerFixture server;
    // The directory shares the server's io_context, so pumping the server drives both ends.
    // Declared after the server, it is destroyed while that context still exists.
    THttpCapture directory(server.FIo);
    row.setUp(server.Probe());
    const std::string host = row.host.empty() ? "127.0.0.1" : row.host;
    // The port is the one this row's directory listens on, so the address can only be put together
    // here.
    Register(server, "http://" + host + ":" + std::to_string(directory.Port()) + row.path);

    const TPostOutcome outcome = PostAndWait(server);
    ASSERT_TRUE(outcome.FDone);
    // The streamed text is evaluated only when the check fails, which is exactly when FError holds
    // a value to dereference.
    EXPECT_FALSE(outcome.FError) << *outcome.FError;
    ASSERT_EQ(directory.Requests().size(), 1u);
    EXPECT_EQ(directory.Requests()[0], ExpectedRequest(row.target, host, row.body(server.Probe())));
    EXPECT_FALSE(FileExists("_post.dat"));
    EXPECT_FALSE(FileExists("_head.dat"));
  }
}

// Two reports from one server, with settings and users changed in between, show that the body is
// built afresh for each report.
TEST(StatusPostWire, BodyAndContentLengthOfTheExamples) {
  TServerFixture server;
  THttpCapture directory(server.FIo);
  Register(server, directory.Url());
  ASSERT_TRUE(PostAndWait(server).FDone);
  server.Probe().Settings().FServerName = "123456789";
  server.Probe().Settings().FServerAdminName = "abcd";
  for (const char* name : {"a", "b", "c"})
    server.Probe().UserList().AddUser(name, nullptr, " ", "WaitOK");
  ASSERT_TRUE(PostAndWait(server).FDone);

  // Must stop the test on a mismatch, because the lines below index both requests.
  ASSERT_EQ(directory.Requests().size(), 2u);
  // Skips the four bytes of the blank line and keeps the body's own closing CRLF, hence 62 + 2 and
  // 75 + 2 below.
  const auto bodyOf = [](const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); };
  // The CRLF on both sides ties the match to one whole header line, so a value such as 640 would
  // not pass.
  EXPECT_NE(directory.Requests()[0].find("\r\nContent-Length: 64\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(directory.Requests()[0]).size(), 62u + 2u);
  EXPECT_NE(directory.Requests()[1].find("\r\nContent-Length: 77\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(directory.Requests()[1]).size(), 75u + 2u);
  EXPECT_TRUE(bodyOf(directory.Requests()[1]).ends_with("&number=3\r\n"));
}

TEST(StatusPostWire, RegistrationOffSendsNothingAndTouchesNoFile) {
  TServerFixture server([](TServerOptions& options) { options.FServerInterval = 10ms; });
  THttpCapture directory(server.FIo);
  // Sets the address alone instead of calling Register, which would also switch FAutoServer on.
  server.Probe().Settings().FServerCGI = directory.Url();
  // Even with registration off the completion has to run, with a null error, or FDone would stay
  // false.
  const TPostOutcome outcome = PostAndWait(server);
  EXPECT_TRUE(outcome.FDone);
  EXPECT_FALSE(outcome.FError);
  server.Pump(100ms);  // about ten ticks of the server timer
  EXPECT_EQ(directory.Accepted(), 0);
  EXPECT_TRUE(server.FErrors.empty());
  EXPECT_FALSE(FileExists("_post.dat"));
  EXPECT_FALSE(FileExists("_head.dat"));
}

TEST(StatusPostWire, EveryAnswerCompletesTheReport) {
  struct TRow {
    THttpCapture::TMode mode;
    std::string answer;
    const char* why;
  };
  using TMode = THttpCapture::TMode;
  // The garbage row passes its length of 32 because the text starts with a NUL byte, at which a
  // plain C string would end. The two big answers are 307200 bytes of 'g' and a short header
  // followed by 1048576 bytes of 'b'.
  const std::vector<TRow> rows = {
      {TMode::Answer, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ordinary answer"},
      {TMode::Answer, "HTTP/1.1 404 Not Found\r\n\r\nnot here", "an error status is not reported"},
      {TMode::Answer, "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\n\r\n", "a redirect is not followed"},
      {TMode::Answer, "HTTP/1.0 200 OK\nServer: lf\n\nbody", "bare LF line ends"},
      {TMode::Answer, std::string("\x00\xff\xfe garbage without any line end", 32), "garbage"},
      {TMode::Answer, std::string(300 * 1024, 'g'), "endless garbage: the header is cut, the rest dropped"},
      {TMode::Answer, "HTTP/1.0 200 OK\r\n\r\n" + std::string(1 << 20, 'b'), "a large body is read and dropped"},
      {TMode::CloseUnanswered, "", "the directory closes without a byte"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TServerFixture server;
    THttpCapture directory(server.FIo);
    directory.SetMode(row.mode, row.answer);
    Register(server, directory.Url());
    const TPostOutcome outcome = PostAndWait(server);
    ASSERT_TRUE(outcome.FDone);
    EXPECT_FALSE(outcome.FError) << *outcome.FError;
    // One connection per report: neither a 404 nor a close without a byte makes the client try
    // again.
    EXPECT_EQ(directory.Accepted(), 1);
    EXPECT_FALSE(FileExists("_post.dat"));
    EXPECT_FALSE(FileExists("_head.dat"));
  }
}

TEST(StatusPostWire, FailureKeepsTheFilesAsTheyWere) {
  // The directory answers its header and part of the body, then goes quiet: the report
  // runs out of time, and the files show what was sent and what came back.
  TServerFixture server([](TServerOptions& options) { options.FPostTimeout = 300ms; });
  // The 300 ms limit set above is well below the 3 s that PostAndWait pumps, so the report's own
  // timeout ends the wait.
  THttpCapture directory(server.FIo);
  // Ends with the blank line, which marks where the header file has to stop; the header without a
  // value must survive as well.
  const std::string head = "HTTP/1.0 200 OK\r\nServer: capture\r\nX-Empty:\r\n\r\n";
  directory.SetMode(THttpCapture::TMode::AnswerThenStall, head + "partial body");
  Register(server, directory.Url());
  server.Probe().Settings().FServerComment = "\x93\xfa";
  const TPostOutcome outcome = PostAndWait(server);
  ASSERT_TRUE(outcome.FDone);
  // With value_or a missing error shows up as a plain mismatch instead of reading an empty
  // optional.
  EXPECT_EQ(outcome.FError.value_or(""), "Status Post Timed Out");
  // The body file holds the closing CRLF too, and the two comment bytes unescaped.
  EXPECT_EQ(ReadFileBytes("_post.dat"), "proc=write&server_name=&who=&mail=&homepage=&comment=\x93\xfa&number=0\r\n");
  // "partial body" came in after the blank line and must not be in the header file.
  EXPECT_EQ(ReadFileBytes("_head.dat"), head);

  // The next report replaces both; completed, it removes them.
  directory.SetMode(THttpCapture::TMode::Answer);
  // Runs on the same server with the old files still in place, so leftovers of a failed report
  // must not hinder the next one.
  EXPECT_FALSE(PostAndWait(server).FError);
  EXPECT_FALSE(FileExists("_post.dat"));
  EXPECT_FALSE(FileExists("_head.dat"));
}

TEST(StatusPostWire, LocalAddressIsDottedOrEmpty) {
  TServerFixture server;
  const std::string address = TServerStatus::GetLocalIPAddress();
  // An empty result is accepted, so only the form of an address that was found is checked, not its
  // value.
  if (!address.empty()) {
    EXPECT_TRUE(IsDottedIPv4(address)) << address;
  }
}
