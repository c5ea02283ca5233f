/*
 * Sends one odd login line per table row to a fresh server and checks every trace it leaves: the
 * access file, the integer error, the first reply and the user count. The number of fields decides
 * how far a login gets. Field 4 is read as the chat count and field 6 as the item count, so in a
 * short line the terminator itself can land where a number is expected. Recording comes before the
 * chat count is read but after the item count, which is why some failing logins are recorded and
 * others are not.
 */
#include "config/Texts.h"
#include "lobby/LoginSupport.h"

#include <gtest/gtest.h>

// Every odd login, each against a fresh server: what is recorded, what the operator is
// told, and the client's first line (or silence).
TEST(LoginBadInput, EachLoginGivesItsOneOutcome) {
  // Only the start of the status line is compared; the user's own fields follow it.
  const std::string ok = "Admin,AllStatus,1,";
  // Error uses "-" for none because an empty string is a real argument there: the row with the
  // empty count expects it.
  struct TRow {
    std::string Line;
    std::string Recorded;  // the access line written, or empty for no file
    std::string Error;     // the argument of the integer error, or "-" for none
    std::string Reply;     // the start of the first line, or empty for silence
    const char* Why;
  };
  // Items start at field 7. With a count of 2, "a,</END>" fills fields 7 and 8, so the terminator
  // passes as the second item; a count of 4 would need fields 7 to 10, but the line ends at field
  // 9 and is ignored.
  const TRow rows[] = {
      {"\r\n", "", "-", "", "0 fields: an empty line"},
      {"</END>\r\n", "", "-", "", "1 field: only the terminator"},
      {"Ann,NewUser\r\n", "", "-", "", "2 fields: no terminator, carried over"},
      {"Ann,NewUser,</END>\r\n", "14:07:09,Ann,127.0.0.1,", "-", "", "3 fields: recorded, no count, no reply"},
      {"Ann,NewUser,x,</END>\r\n", "14:07:09,Ann,127.0.0.1,", "-", "", "4 fields"},
      {"Ann,NewUser,x,WaitOK,</END>\r\n", "14:07:09,Ann,127.0.0.1,", "</END>", "", "5 fields: the terminator is no count"},
      {"Ann,NewUser,x,WaitOK,0,</END>\r\n", "14:07:09,Ann,127.0.0.1,", "-", ok, "6 fields: the plain login"},
      {"Ann,NewUser,x,WaitOK,0,i,</END>\r\n", "", "</END>", "", "7 fields: the terminator is no item count"},
      {"Ann,NewUser,x,WaitOK,0,i,0,</END>\r\n", "14:07:09,Ann,127.0.0.1,,i,0", "-", ok, "8 fields, no items"},
      {"Ann,NewUser,x,WaitOK,0,i,1,</END>\r\n", "14:07:09,Ann,127.0.0.1,,i,1,</END>", "-", ok, "8 fields: the terminator counts as the item"},
      {"Ann,NewUser,x,WaitOK,0,i,2,a,</END>\r\n", "14:07:09,Ann,127.0.0.1,,i,2,a,</END>", "-", ok, "9 fields, 2 items"},
      {"Ann,NewUser,x,WaitOK,0,i,2,a,b,</END>\r\n", "14:07:09,Ann,127.0.0.1,,i,2,a,b", "-", ok, "10 fields, 2 items"},
      {"Ann,NewUser,x,WaitOK,0,i,4,a,b,</END>\r\n", "", "-", "", "10 fields, 4 items asked: ignored"},
      {"Ann,NewUser,x,WaitOK,0,i,-5,a,</END>\r\n", "14:07:09,Ann,127.0.0.1,,i,-5", "-", ok, "a negative count adds no item"},
      {"Ann,NewUser,x,WaitOK,0,i,abc,</END>\r\n", "", "abc", "", "a count with letters"},
      {"Ann,NewUser,x,WaitOK,0,i,,</END>\r\n", "", "", "", "an empty count"},
      {"Ann,NewUser,x,WaitOK,0,i,2147483648,</END>\r\n", "", "2147483648", "", "a count beyond 32 bits"},
      {"Ann,NewUser,x,WaitOK,0,i,2147483647,</END>\r\n", "", "-", "", "the largest count: ignored"},
      {"Ann,NewUser,x,WaitOK,0,i,$80000000,</END>\r\n", "14:07:09,Ann,127.0.0.1,,i,$80000000", "-", ok, "hex pattern: the smallest count"},
      {"Ann,NewUser,x,WaitOK,zz,</END>\r\n", "14:07:09,Ann,127.0.0.1,", "zz", "", "a chat count with letters: recorded, then the error"},
      {"Ann,NewUser,x,WaitOK,99999999999,</END>\r\n", "14:07:09,Ann,127.0.0.1,", "99999999999", "", "a huge chat count"},
      {"Ann,NewUser,x,WaitOK,-2147483648,</END>\r\n", "14:07:09,Ann,127.0.0.1,", "-", ok, "the smallest chat count: no replay"},
      {"Ann,NewUser,x,WaitOK,7,</END>\r\n", "14:07:09,Ann,127.0.0.1,", "-", "Admin,LogString,0,</END>", "chat asked, none there"},
      {",NewUser,x,WaitOK,0,</END>\r\n", "14:07:09,,127.0.0.1,", "-", "Admin,AccessDeny,</END>", "an empty name: recorded, refused"},
      {"Ann,newuser,x,WaitOK,0,</END>\r\n", "", "-", "", "the command word in lower case"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    // Each row needs its own server, since the rows share the name Ann and the access file and
    // errors would pile up.
    TLoginServer server;
    TTestClient client(server, server.LobbyPort());
    // Send passes the line as it stands, whereas SendMessage adds the terminator, which some rows
    // must leave out.
    client.Send(row.Line);
    if (row.Reply.empty()) {
      EXPECT_TRUE(client.Silent());
    } else {
      EXPECT_TRUE(client.ReadLine().starts_with(row.Reply));
    }
    // ReadWholeFile gives an empty string for a missing file, so a row without a record needs no
    // case of its own.
    EXPECT_EQ(ReadWholeFile(kToday), row.Recorded.empty() ? "" : row.Recorded + "\r\n");
    if (row.Error == "-") {
      EXPECT_TRUE(server.FErrors.empty());
    } else {
      // Comparing the whole list also proves that the error was reported just once.
      EXPECT_EQ(server.FErrors, std::vector<std::string>{FormatText(kNotAnInteger, row.Error)});
    }
    // A user exists only after a status or replay reply; the refused empty name gets a reply too,
    // yet leaves the count at 0.
    EXPECT_EQ(server.Probe().UserList().Count(), row.Reply.starts_with("Admin,AllStatus") || row.Reply.starts_with("Admin,LogString") ? 1 : 0);
  }
}
