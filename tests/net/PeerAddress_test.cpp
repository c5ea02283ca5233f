/*
 * Checks how text and numbers become peer addresses, and when two addresses are equal. The first
 * test goes through a table of texts and compares family, dotted form and printed form. The second
 * compares addresses built in different ways, then puts them in a hash set, which needs equality
 * and hash to agree.
 */
#include "net/PeerAddress.h"

#include <gtest/gtest.h>

#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using TFamily = TPeerAddress::TFamily;

TEST(PeerAddress, ParsesEitherFamilyAndPrintsTheDottedFormOnlyForIPv4) {
  struct TRow {
    std::string_view FText;
    TFamily FFamily;
    std::string_view FDotted;
    std::string_view FPrinted;
    const char* FWhy;
  };
  const std::vector<TRow> rows{
      {"192.0.2.7", TFamily::kV4, "192.0.2.7", "192.0.2.7", "IPv4 as the wire has always shown it"},
      {"0.0.0.0", TFamily::kV4, "0.0.0.0", "0.0.0.0", "the zero address is an address, not none"},
      {"::ffff:192.0.2.7", TFamily::kV4, "192.0.2.7", "192.0.2.7", "v4-mapped: the IPv4 peer behind it"},
      {"2001:db8::1", TFamily::kV6, "", "2001:db8::1", "IPv6: nothing on the wire, printable for the operator"},
      {"::1", TFamily::kV6, "", "::1", "IPv6 loopback"},
      {"", TFamily::kNone, "", "", "empty text"},
      {"192.0.2", TFamily::kNone, "", "", "three parts"},
      {"host.example", TFamily::kNone, "", "", "a name is no address"},
  };
  // A text that does not parse yields an address of family kNone with both forms empty, not an
  // exception.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    const TPeerAddress address = TPeerAddress::Parse(row.FText);
    EXPECT_EQ(address.Family(), row.FFamily);
    EXPECT_EQ(address.DottedV4(), row.FDotted);
    EXPECT_EQ(address.ToString(), row.FPrinted);
  }
}

// The per-address caps and buckets count one peer once whichever form it came in, and
// never join two peers.
TEST(PeerAddress, EqualAndHashedAlikeExactlyWhenTheyNameOnePeer) {
  const TPeerAddress v4 = TPeerAddress::Parse("10.0.0.1");
  EXPECT_EQ(v4, TPeerAddress::Parse("::ffff:10.0.0.1"));
  // The number holds the first part in its highest byte: 0x0A is 10, then 0, 0 and 1.
  EXPECT_EQ(v4, TPeerAddress::FromV4(0x0A000001));
  EXPECT_EQ(v4.V4(), 0x0A000001u);
  EXPECT_NE(v4, TPeerAddress::Parse("10.0.0.2"));
  // The same leading bytes in the other family are another peer.
  EXPECT_NE(v4, TPeerAddress::Parse("a00:1::"));
  // An all-zero address of either family must differ from the default-constructed one, which
  // stands for no address.
  EXPECT_NE(TPeerAddress::Parse("0.0.0.0"), TPeerAddress());
  EXPECT_NE(TPeerAddress::Parse("::"), TPeerAddress());

  std::unordered_set<TPeerAddress> seen{v4, TPeerAddress::Parse("::ffff:10.0.0.1"), TPeerAddress::Parse("10.0.0.2"),
                                        TPeerAddress::Parse("a00:1::"), TPeerAddress()};
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
