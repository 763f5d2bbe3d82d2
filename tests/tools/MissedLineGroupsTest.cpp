/*
 * Tests how messages are reduced to forms and how those forms are grouped and printed. The first
 * test feeds single messages to the static FormOf; the second passes messages through Add and
 * compares the text from Render, first for a small mixed set and then for more forms than the
 * bound allows.
 */
#include "sinks/MissedLineGroups.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// What varies between two lines of one form is replaced; what tells forms
// apart (words, the digits of names like "ssh2") stays.
TEST(MissedLineGroupsTest, FormsReplaceWhatVaries) {
  struct stCase {
    const char* pszMessage;
    const char* pszForm;
  };
  const stCase kCases[] = {
      {"Received disconnect from 203.0.113.5 port 4410:11: Bye Bye [preauth]",
       "Received disconnect from <ADDR> port <N>:<N>: Bye Bye [preauth]"},
      {"Connection closed by invalid user admin 2001:db8::7 port 22 [preauth]",
       "Connection closed by invalid user <USER> <ADDR> port <N> [preauth]"},
      {"Accepted publickey for alice from ::ffff:192.0.2.1 port 1 ssh2: ED25519 SHA256:abcDEF+/x0",
       "Accepted publickey for <USER> from <ADDR> port <N> ssh2: ED25519 <KEY>"},
      {"pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
       "rhost=198.51.100.4  user=root",
       "pam_unix(sshd:auth): authentication failure; logname= uid=<N> euid=<N> tty=ssh ruser= "
       "rhost=<ADDR>  user=<USER>"},
      {"error: kex_exchange_identification: Connection closed by remote host",
       "error: kex_exchange_identification: Connection closed by remote host"},
      {"Timeout before authentication for connection from 192.0.2.8 to 10.0.0.1, pid = 4242",
       "Timeout before authentication for connection from <ADDR> to <ADDR>, pid = <N>"},
      {"Unable to negotiate with 192.0.2.3 port 4: no matching key exchange method found. Their "
       "offer: diffie-hellman-group1-sha1 [preauth]",
       "Unable to negotiate with <ADDR> port <N>: no matching key exchange method found. Their "
       "offer: diffie-hellman-group1-sha1 [preauth]"},
      {"Starting session: shell on pts/0 for bob from 192.0.2.1 port 3 id 0",
       "Starting session: shell on pts/<N> for <USER> from <ADDR> port <N> id <N>"},
      {"session id deadbeefcafe0123 ok", "session id <HEX> ok"},
      {"pam_limits(sshd:session): Could not set limit for 'nofile' to soft=1024, hard=65536",
       "pam_limits(sshd:session): Could not set limit for 'nofile' to soft=<N>, hard=<N>"},
      {"Failed none for 1.2.3.4 from 1.2.3.4 port 7 ssh2",
       "Failed none for <ADDR> from <ADDR> port <N> ssh2"},
      {"", ""},
  };
  for (const stCase& c : kCases) {
    EXPECT_EQ(c.pszForm, CMissedLineGroups::FormOf(c.pszMessage)) << c.pszMessage;
  }
  // A form is cut at its shown length, however long the message.
  EXPECT_EQ(CMissedLineGroups::kMaxShown,
            CMissedLineGroups::FormOf(std::string(100000, 'x')).size());
}

// Groups by form, the most frequent first with its first message; control
// bytes are shown as "?"; forms beyond the bound are only counted.
TEST(MissedLineGroupsTest, GroupsAreCountedAndBounded) {
  CMissedLineGroups groups;
  groups.Add("Received disconnect from 203.0.113.5 port 4410:11: Bye Bye [preauth]");
  groups.Add("odd \x01 line");
  // Differs from the first message in address family and port, yet has the same form, so that
  // group counts 2 while its example stays the first message.
  groups.Add("Received disconnect from 2001:db8::9 port 1:11: Bye Bye [preauth]");
  EXPECT_EQ(
      "  sshd lines no form recognised: 3 in 2 forms\n"
      "    2  Received disconnect from <ADDR> port <N>:<N>: Bye Bye [preauth]\n"
      "      e.g. Received disconnect from 203.0.113.5 port 4410:11: Bye Bye [preauth]\n"
      "    1  odd ? line\n"
      "      e.g. odd ? line\n",
      groups.Render());

  CMissedLineGroups many;
  for (size_t i = 0; i < CMissedLineGroups::kMaxGroups + 5; ++i) {
    // Letter and count of z together are unique: 0 gives "forma", 26 gives "formaz", 1004 gives
    // "formq" and 38 z. That last one is 43 characters long, so a kMaxShown below 43 would merge
    // forms that differ only in their final z.
    many.Add("form" + std::string(1, static_cast<char>('a' + i % 26)) + std::string(i / 26, 'z'));
  }
  // Lines counts every message added, including the five whose forms found no group.
  EXPECT_EQ(static_cast<long long>(CMissedLineGroups::kMaxGroups + 5), many.Lines());
  const std::string strOut = many.Render();
  // The 1000 here and below is kMaxGroups written out, so changing that bound means changing both
  // strings.
  EXPECT_NE(std::string::npos, strOut.find("in 1000 forms\n")) << strOut.substr(0, 80);
  EXPECT_NE(std::string::npos, strOut.find("    5 more lines of forms beyond the first 1000\n"));
}

}  // namespace
