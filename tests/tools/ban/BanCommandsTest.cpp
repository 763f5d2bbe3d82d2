/*
 * Runs the ban commands through RunBanCommand against a temporary root, a hand-moved clock and a
 * fake firewall, and compares exit status and text whole. The fixture's Run fills one stBanCommand
 * per call, so successive calls in a test share only the state directory, the configuration file
 * and the fake firewall, much as separate command lines would. The order of calls therefore
 * matters: a ban made by one step is what a later status, unban or flush finds. The last test
 * starts a CBanService on the same directory, so status is also read while a service runs and
 * after it stops.
 */
#include "ban/BanCommands.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ban/BanService.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "tools/ban/FakeFirewall.h"
#include "tools/ban/ForeignNet.h"

namespace {

const time_t kNow = 1800000000;  // 2027-01-15 08:00:00 UTC

// The commands on a state of their own, with and without a running
// service. Addresses as in BanServiceTest: a /24 none of this machine's.
class BanCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string strWhy;
    // A search that fails is a test failure, while one that succeeds with an empty network only
    // skips the test, so the two results must stay apart.
    ASSERT_TRUE(FindForeignNet(m_strNet, strWhy)) << strWhy;
    if (m_strNet.empty()) GTEST_SKIP() << "every documentation network is this machine's own";
  }
  std::string Net(int nHost) const { return m_strNet + "." + std::to_string(nHost); }
  std::string Dir() const { return m_root.RealPath("/var/lib/crackhost"); }
  std::string ConfigPath() const { return m_root.RealPath("/etc/crackhost/crackhost.conf"); }

  // Runs a command; "STATUS OUT" or "STATUS ERR", the state directory
  // shown as DIR.
  std::string Run(const std::string& strCommand, const std::string& strTarget = "",
                  const std::string& strFor = "", bool bJson = false) {
    stBanCommand command;
    command.strCommand = strCommand;
    command.strStateDir = Dir();
    command.strConfig = ConfigPath();
    command.bConfigGiven = m_bConfigGiven;
    command.strTarget = strTarget;
    command.strFor = strFor;
    command.bJson = bJson;
    std::string strOut, strErr;
    int nStatus = RunBanCommand(command, &m_firewall, strOut, strErr);
    // Only one of the two texts is compared: output written to strOut by a failing command, or to
    // strErr by a successful one, goes unseen here.
    std::string strText = std::to_string(nStatus) + " " + (nStatus == 0 ? strOut : strErr);
    // Replaces every occurrence, not just the first. The loop ends because DIR is shorter than the
    // path and so cannot contain it.
    for (size_t nAt; (nAt = strText.find(Dir())) != std::string::npos;) {
      strText.replace(nAt, Dir().size(), "DIR");
    }
    return strText;
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CManualClockScope m_clock{kNow};
  CFakeFirewall m_firewall;
  // False stands for a configuration path that was not named by the user: the file is still read
  // if it exists, but its absence is no error.
  bool m_bConfigGiven = false;
  std::string m_strNet;
};

TEST_F(BanCommandsTest, BadTargetsDurationsAndSettingsAreRefused) {
  EXPECT_EQ("2 not an address or prefix: \"example.org\"", Run("ban", "example.org"));
  EXPECT_EQ("2 not an address or prefix: \"" + Net(7) + "; flush ruleset\"",
            Run("ban", Net(7) + "; flush ruleset"));
  // The width limit is checked per family, and the message shows the prefix with its host bits
  // cleared: 2001:db8::/16 becomes 2001::/16.
  EXPECT_EQ("2 will not ban 10.0.0.0/8: wider than /16", Run("ban", "10.0.0.0/8"));
  EXPECT_EQ("2 will not ban 2001::/16: wider than /32", Run("ban", "2001:db8::/16"));
  EXPECT_EQ("2 127.0.0.1 is never banned: it holds or lies in loopback 127.0.0.1",
            Run("ban", "127.0.0.1"));
  EXPECT_EQ("2 127.0.0.0/24 is never banned: it holds or lies in loopback 127.0.0.1",
            Run("ban", "127.0.0.0/24"));
  EXPECT_EQ("2 bad --for: a duration of zero: \"0\"", Run("ban", Net(7), "0"));
  // The /28 covers hosts 0 to 15, so host 7 lies inside it.
  m_root.WriteFile("/etc/crackhost/crackhost.conf", "[ban]\nignoreip = " + Net(0) + "/28\n");
  EXPECT_EQ("2 " + Net(7) + " is never banned: it holds or lies in ignoreip " + Net(0) + "/28",
            Run("ban", Net(7)));
  m_root.WriteFile("/etc/crackhost/crackhost.conf", "[ban]\nbantime = soon\n");
  EXPECT_EQ(
      "2 " + ConfigPath() +
          ":2: bantime: not a duration: \"soon\" (want seconds, or a number and s, m, h, d, w)",
      Run("ban", Net(7)));
  m_root.Remove("/etc/crackhost/crackhost.conf");
  // The same missing file was no obstacle to the first commands of this test; it becomes an error
  // once the path counts as given.
  m_bConfigGiven = true;
  EXPECT_EQ("2 cannot read configuration file " + ConfigPath() + ": No such file or directory",
            Run("ban", Net(7)));
  // Checked once at the end, this covers all the refusals above: none may reach the firewall
  // before its target and settings have passed.
  EXPECT_EQ(std::vector<std::string>{}, m_firewall.TakeCalls());
}

TEST_F(BanCommandsTest, WithoutADaemonTheCommandsKeepStateAndFirewallAlike) {
  EXPECT_EQ("0 crackhost run --ban has not run with the state in DIR\nbans: 0 running\n",
            Run("status"));
  EXPECT_EQ("0 no ban state in DIR: nothing to unban\n", Run("unban", Net(7)));
  EXPECT_EQ("0 banned " + Net(7) + " for 1h (ban 1)\n", Run("ban", Net(7)));
  m_clock.Advance(60 * 1000);
  // Banning an address that is already banned replaces the running ban and raises its count, and
  // the given duration is taken as it is, without doubling.
  EXPECT_EQ("0 banned " + Net(7) + " for 2d (ban 2)\n", Run("ban", Net(7), "2d"));
  EXPECT_EQ("0 banned 2001:db8:77::/48 for 1w (ban 1)\n", Run("ban", "2001:db8:77::1/48", "1w"));
  // The replace still carries 3600 seconds, so it belongs to the first ban; a minute later only
  // 3540 would have been left.
  EXPECT_EQ((std::vector<std::string>{"add " + Net(7) + "=3600", "replace " + Net(7) + "=3600",
                                      "add " + Net(7) + "=172800", "add 2001:db8:77::/48=604800"}),
            m_firewall.TakeCalls());
  m_clock.Advance(3600 * 1000);
  EXPECT_EQ(
      "0 crackhost run --ban has not run with the state in DIR\n"
      "bans: 2 running\n"
      "  2001:db8:77::/48    6d 23h left   ban 1, banned by hand\n"
      "  " +
          Net(7) + std::string(20 - Net(7).size(), ' ') + "1d 23h left   ban 2, banned by hand\n",
      Run("status"));
  // The later bans began 60 s after kNow and the clock has since moved 3600 s, so the prefix has
  // 604800 - 3600 = 601200 s left and the address 172800 - 3600 = 169200 s.
  EXPECT_EQ(
      "0 {\"state_dir\":\"DIR\",\"running\":false,\"pid\":0,\"started\":0,\"source\":\"\","
      "\"dry_run\":false,\"now\":1800003660,\"bans\":[{\"target\":\"2001:db8:77::/48\","
      "\"since\":1800000060,\"until\":1800604860,\"remaining\":601200,\"count\":1,"
      "\"attempts\":0,\"reason\":\"banned by hand\",\"dry_run\":false},{\"target\":\"" +
          Net(7) +
          "\",\"since\":1800000060,\"until\":1800172860,\"remaining\":169200,\"count\":2,"
          "\"attempts\":0,\"reason\":\"banned by hand\",\"dry_run\":false}],"
          "\"offenders\":[]}\n",
      Run("status", "", "", true));

  // The /30 around host 7 covers hosts 4 to 7. The answer names the ban that was lifted, not the
  // prefix that was typed.
  EXPECT_EQ("0 unbanned " + Net(7) + "\n", Run("unban", Net(7) + "/30"));
  // An unban rewrites the firewall with the bans that remain, each for its remaining time rather
  // than its full length.
  EXPECT_EQ(std::vector<std::string>{"replace 2001:db8:77::/48=601200"}, m_firewall.TakeCalls());
  EXPECT_EQ("0 " + Net(7) + " was not banned; its counts are cleared\n", Run("unban", Net(7)));
  m_firewall.TakeCalls();
  EXPECT_EQ("0 banned " + Net(7) + " for 1h (ban 1)\n", Run("ban", Net(7)))
      << "an unbanned address starts again from its first ban";

  // The state is changed before the firewall is asked, so a refusal gives status 1 but does not
  // bring the ban back.
  m_firewall.Refuse(true);
  EXPECT_EQ("1 the state is changed, but the firewall is not: nftables: Operation not permitted",
            Run("unban", Net(7)));
  EXPECT_EQ("1 the state is flushed, but the firewall is not: nftables: Operation not permitted",
            Run("flush"));
  m_firewall.Refuse(false);
  // Zero bans are removed because the refused flush had already emptied the state; this run only
  // has the table left to take away.
  EXPECT_EQ("0 removed 0 running bans and the table inet crackhost\n", Run("flush"));
  EXPECT_FALSE(m_firewall.HasTable());
}

TEST_F(BanCommandsTest, DryRunLeavesTheFirewallAlone) {
  m_root.WriteFile("/etc/crackhost/crackhost.conf", "[ban]\ndry_run = yes\n");
  EXPECT_EQ("0 banned " + Net(7) + " for 1h (ban 1); dry run: the firewall is left alone\n",
            Run("ban", Net(7)));
  EXPECT_EQ("0 unbanned " + Net(7) + "\n", Run("unban", Net(7)));
  EXPECT_EQ(std::vector<std::string>{}, m_firewall.TakeCalls());
}

TEST_F(BanCommandsTest, StatusOfARunningDaemon) {
  CBanService service;
  CBanService::stSettings settings;
  settings.strStateDir = Dir();
  settings.pFirewall = &m_firewall;
  settings.strSource = "following the login log files /var/log/auth.log";
  size_t nRestored = 0;
  std::string strError;
  ASSERT_TRUE(service.Start(settings, nRestored, strError)) << strError;
  // Host 7 gets seven attempts and host 8 five, all at one clock time. Both are banned at their
  // fifth, so the ban lines say 5 for each, while the offender list also counts the two that host
  // 7 made while banned.
  for (int i = 0; i < 12; ++i) {
    stLoginAttemptEvent event;
    event.strAddress = Net(i < 7 ? 7 : 8);
    service.OnAttempt(event);
  }
  m_clock.Advance(1000);
  std::string strPid = std::to_string(getpid());
  // Pads to the 20-column target field. The text must not be longer than 20 characters, or the
  // unsigned subtraction wraps.
  auto Padded = [](const std::string& strText) {
    return strText + std::string(20 - strText.size(), ' ');
  };
  EXPECT_EQ("0 crackhost run --ban is running (pid " + strPid +
                ") since 2027-01-15 08:00:00\n"
                "  following the login log files /var/log/auth.log\n"
                "bans: 2 running\n"
                "  " +
                Padded(Net(7)) + "59m 59s left  ban 1, 5 attempts within 10m\n" + "  " +
                Padded(Net(8)) + "59m 59s left  ban 1, 5 attempts within 10m\n" +
                "top offenders:\n"
                "  " +
                Padded(Net(7)) + "7 attempts    last 2027-01-15 08:00:00\n" + "  " +
                Padded(Net(8)) + "5 attempts    last 2027-01-15 08:00:00\n",
            Run("status"));
  service.Stop();
  // Finding the text at position 0 checks only how the output begins; the ban lists after it are
  // not compared.
  EXPECT_EQ(0u, Run("status").find("0 crackhost run --ban is not running (last started "
                                   "2027-01-15 08:00:00); the bans stay in the firewall\n"));
}

}  // namespace
