/*
 * Runs CBanService on a manual clock and compares what reaches the firewall, the ban store and the
 * log. A test starts the service, feeds it login events or runs a command, then advances the
 * clock, which is when the service's thread acts. Events end up as calls recorded by
 * CFakeFirewall; commands write to the same state directory and the same firewall, and the service
 * picks up their changes on a later step. TakeCalls empties the record, so an expectation covers
 * just the calls since the previous one.
 */
#include "ban/BanService.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ban/BanCommands.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "tools/ban/FakeFirewall.h"
#include "tools/ban/ForeignNet.h"

namespace {

const time_t kNow = 1800000000;

using Strings = std::vector<std::string>;

// The service on the manual clock, with a firewall in memory that the
// commands share, as they share the kernel's. The attackers come from a
// documentation /24 that holds none of this machine's own addresses (which
// are never banned): Net(7) is its address .7 and Net() the /24.
class BanServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string strWhy;
    ASSERT_TRUE(FindForeignNet(m_strNet, strWhy)) << strWhy;
    if (m_strNet.empty()) GTEST_SKIP() << "every documentation network is this machine's own";
  }
  std::string Net(int nHost = -1) const {
    return m_strNet + (nHost < 0 ? ".0/24" : "." + std::to_string(nHost));
  }

  std::string Dir() const { return m_root.RealPath("/var/lib/crackhost"); }

  // Starts the service and keeps the number of restored bans in m_nRestored. The listener captures
  // the fixture, which outlives the services because they are locals of a test body. A failed
  // assertion leaves only this helper, so the calling test runs on.
  void Start(CBanService& service, const stBanConfig& config = stBanConfig()) {
    CBanService::stSettings settings;
    settings.activeBansListener = [this](uint64_t nBans) {
      std::lock_guard<std::mutex> guard(m_lockTold);
      m_vecTold.push_back(nBans);
    };
    settings.config = config;
    settings.strStateDir = Dir();
    // A dry run is given no firewall at all, so it has nothing to call.
    settings.pFirewall = config.bDryRun ? nullptr : &m_firewall;
    settings.strSource = "following the login log files /var/log/auth.log";
    size_t nRestored = 0;
    std::string strError;
    ASSERT_TRUE(service.Start(settings, nRestored, strError)) << strError;
    m_nRestored = nRestored;
  }

  // `nTimes` events of one kind from `strAddress`, then one step of the
  // clock, in which the service's thread decides them.
  void Attempts(CBanService& service, int nTimes, const std::string& strAddress,
                stLoginAttemptEvent::Kind eKind = stLoginAttemptEvent::kFailed,
                const std::string& strUser = "root") {
    for (int i = 0; i < nTimes; ++i) {
      stLoginAttemptEvent event;
      event.eKind = eKind;
      event.strAddress = strAddress;
      event.strUser = strUser;
      service.OnAttempt(event);
    }
    // Advance counts milliseconds, so a few of these steps stay within the second kNow, and a ban
    // decided here is stored with tSince - kNow equal to 0.
    m_clock.Advance(1);
  }

  // A command as crackhost runs it; returns "STATUS OUT" or "STATUS ERR".
  std::string Command(const std::string& strCommand, const std::string& strTarget = "",
                      const std::string& strFor = "") {
    stBanCommand command;
    command.strCommand = strCommand;
    command.strStateDir = Dir();
    command.strConfig = m_root.RealPath("/etc/crackhost/crackhost.conf");
    command.strTarget = strTarget;
    command.strFor = strFor;
    std::string strOut, strErr;
    int nStatus = RunBanCommand(command, &m_firewall, strOut, strErr);
    return std::to_string(nStatus) + " " + (nStatus == 0 ? strOut : strErr);
  }

  // Reads the bans over a second connection while the service may have the store open; the false
  // keeps Open from moving a damaged file aside under it. A ban made at kNow for an hour reads as
  // the target, then 0+3600 #1: start offset, length and ban count.
  Strings StoredBans() {
    CBanStore store;
    std::string strError;
    std::vector<stBanRecord> vecBans;
    EXPECT_TRUE(store.Open(Dir(), false, strError)) << strError;
    EXPECT_TRUE(store.ReadBans(vecBans));
    Strings vecText;
    for (const stBanRecord& ban : vecBans) {
      vecText.push_back(ban.target.ToString() + " " + std::to_string(ban.tSince - kNow) + "+" +
                        std::to_string(ban.tUntil - ban.tSince) + " #" +
                        std::to_string(ban.nCount) + (ban.bDryRun ? " dry" : ""));
    }
    return vecText;
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CManualClockScope m_clock{kNow};
  CFakeFirewall m_firewall;
  size_t m_nRestored = 0;
  std::string m_strNet;
  std::mutex m_lockTold;
  std::vector<uint64_t> m_vecTold;  // what the listener was told, in order
};

TEST_F(BanServiceTest, TheAttemptThatReachesMaxretryIsBannedAtOnceAndStored) {
  CBanService service;
  Start(service);
  EXPECT_EQ(Strings{"replace"}, m_firewall.TakeCalls()) << "the table is made at start";
  // Four attempts are one short of the five that ban. The fifth is of another kind, kRefused with
  // no user name, and counts toward the same limit.
  Attempts(service, 4, Net(7));
  EXPECT_EQ(Strings{}, m_firewall.TakeCalls());
  EXPECT_EQ(Strings{}, StoredBans());
  Attempts(service, 1, Net(7), stLoginAttemptEvent::kRefused, "");
  EXPECT_EQ(Strings{"add " + Net(7) + "=3600"}, m_firewall.TakeCalls());
  EXPECT_EQ(Strings{Net(7) + " 0+3600 #1"}, StoredBans());
  EXPECT_EQ(1u, m_capture.CountLogs("crackhost: ban " + Net(7) +
                                    " for 1h (ban 1: 5 attempts within 10m)"));
  // Attempts already on their way change nothing.
  Attempts(service, 20, Net(7));
  EXPECT_EQ(Strings{}, m_firewall.TakeCalls());
}

TEST_F(BanServiceTest, ARestartPutsBackBansCountsAndKnownGoodPairs) {
  {
    CBanService service;
    Start(service);
    Attempts(service, 5, Net(7));
    Attempts(service, 4, Net(8));
    Attempts(service, 1, Net(9), stLoginAttemptEvent::kSuccess, "alice");
    service.Stop();
  }
  m_firewall.TakeCalls();
  // Five minutes pass; the firewall is emptied meanwhile (a reboot).
  m_clock.Advance(300 * 1000);
  std::string strError;
  m_firewall.RemoveTable(strError);
  m_firewall.TakeCalls();

  CBanService service;
  // A restored ban keeps its original end: 3600 s less the 300 s that passed leaves 3300. The four
  // attempts from Net(8) are five minutes old, still inside the ten-minute window, so one more
  // makes five.
  Start(service);
  EXPECT_EQ(1u, m_nRestored);
  EXPECT_EQ(Strings{"replace " + Net(7) + "=3300"}, m_firewall.TakeCalls());
  Attempts(service, 1, Net(8));
  EXPECT_EQ(Strings{"add " + Net(8) + "=3600"}, m_firewall.TakeCalls())
      << "the four counted before";
  // Five failures would ban a stranger, yet 14 by a user with an earlier success from this address
  // do not.
  Attempts(service, 14, Net(9), stLoginAttemptEvent::kFailed, "alice");
  EXPECT_EQ(Strings{}, m_firewall.TakeCalls()) << "alice logged in from there";
}

TEST_F(BanServiceTest, TheRunningServiceFollowsTheCommandsWithinASecond) {
  CBanService service;
  Start(service);
  m_firewall.TakeCalls();

  EXPECT_EQ("0 banned " + Net(9) + " for 2h (ban 1)\n", Command("ban", Net(9), "2h"));
  EXPECT_EQ(Strings{"add " + Net(9) + "=7200"}, m_firewall.TakeCalls());
  m_clock.Advance(1000);
  // The command made its add itself; a second later the service sees the changed state and sets
  // the whole table anew, with 7200 - 1 s left.
  EXPECT_EQ(Strings{"replace " + Net(9) + "=7199"}, m_firewall.TakeCalls());
  Attempts(service, 5, Net(9));
  EXPECT_EQ(Strings{}, m_firewall.TakeCalls()) << "banned already, by hand";

  // Unbanning one's address lifts the ban of its prefix too; counts start
  // again from zero.
  Attempts(service, 3, Net(7));
  EXPECT_EQ("0 banned " + Net() + " for 1h (ban 1)\n", Command("ban", Net()));
  EXPECT_EQ("0 unbanned " + Net() + "\n", Command("unban", Net(7)));
  m_clock.Advance(1000);
  m_firewall.TakeCalls();
  // The three attempts made before the unban no longer count: kept, they would make seven with
  // these four and ban the address.
  Attempts(service, 4, Net(7));
  EXPECT_EQ(Strings{}, m_firewall.TakeCalls());
  Attempts(service, 1, Net(7));
  EXPECT_EQ(Strings{"add " + Net(7) + "=3600"}, m_firewall.TakeCalls());

  // After a flush the table stays away until the next ban needs it.
  EXPECT_EQ("0 removed 2 running bans and the table inet crackhost\n", Command("flush"));
  EXPECT_EQ(Strings{"remove"}, m_firewall.TakeCalls());
  m_clock.Advance(1000);
  EXPECT_EQ(Strings{}, m_firewall.TakeCalls());
  EXPECT_FALSE(m_firewall.HasTable());
  // With no table the add fails, so the service falls back to a replace that builds the table with
  // this ban in it; the fake records both calls.
  Attempts(service, 5, Net(9));
  EXPECT_EQ((Strings{"add " + Net(9) + "=3600", "replace " + Net(9) + "=3600"}),
            m_firewall.TakeCalls());
  // Three steps of 1000 ms put the start at kNow + 3, and the flush also dropped the earlier ban
  // of this address from its count, hence #1.
  EXPECT_EQ(Strings{Net(9) + " 3+3600 #1"}, StoredBans());
}

TEST_F(BanServiceTest, AWiderBanHidesANarrowerOneUntilItEnds) {
  CBanService service;
  Start(service);
  EXPECT_EQ("0 banned " + Net(7) + " for 1d (ban 1)\n", Command("ban", Net(7), "1d"));
  EXPECT_EQ("0 banned " + Net() + " for 1h (ban 1)\n", Command("ban", Net(), "1h"));
  m_clock.Advance(1000);
  m_firewall.TakeCalls();
  // The hour passes; then the address goes back in for the rest of its day.
  m_clock.Advance(3600 * 1000);
  // The remaining time is taken at the end of the hour: 86400 - 3600 = 82800. Reckoned from where
  // the clock stops, 3601 s after the bans, it would be 82799.
  EXPECT_EQ(Strings{"replace " + Net(7) + "=82800"}, m_firewall.TakeCalls());
}

TEST_F(BanServiceTest, TellsHowManyBansAreInForce) {
  CBanService service;
  Start(service);
  Attempts(service, 5, Net(7));
  Attempts(service, 5, Net(8));
  m_clock.Advance(1000);
  // The hour ends; the minute's look sees it.
  m_clock.Advance(3600 * 1000 + 60 * 1000);
  // Taken only after the last step of the clock, since holding it during Advance would block the
  // listener.
  std::lock_guard<std::mutex> guard(m_lockTold);
  ASSERT_GE(m_vecTold.size(), 3u);
  EXPECT_EQ(0u, m_vecTold.front()) << "at start";
  EXPECT_NE(m_vecTold.end(), std::find(m_vecTold.begin(), m_vecTold.end(), 2u));
  EXPECT_EQ(0u, m_vecTold.back());
}

TEST_F(BanServiceTest, DryRunDecidesAndStoresButTouchesNoFirewall) {
  stBanConfig config;
  config.bDryRun = true;
  CBanService service;
  Start(service, config);
  Attempts(service, 5, Net(7));
  EXPECT_EQ(Strings{}, m_firewall.TakeCalls());
  EXPECT_EQ(Strings{Net(7) + " 0+3600 #1 dry"}, StoredBans());
  EXPECT_EQ(1u,
            m_capture.CountLogs("dry run, no firewall touched: would ban " + Net(7) + " for 1h"));
}

TEST_F(BanServiceTest, OneServicePerStateAndAFirewallThatRefusesStopsTheStart) {
  CBanService first;
  Start(first);
  CBanService second;
  CBanService::stSettings settings;
  settings.strStateDir = Dir();
  settings.pFirewall = &m_firewall;
  size_t nRestored = 0;
  std::string strError;
  // Both services live in this process, so the pid in the message is the test's own. The first
  // must be stopped before the second can get past this check.
  EXPECT_FALSE(second.Start(settings, nRestored, strError));
  EXPECT_EQ("another crackhost run --ban uses the state in " + Dir() + " (pid " +
                std::to_string(getpid()) + ")",
            strError);
  first.Stop();

  m_firewall.Refuse(true);
  EXPECT_FALSE(second.Start(settings, nRestored, strError));
  EXPECT_EQ("cannot make the firewall's table inet crackhost: nftables: Operation not permitted",
            strError);
  m_firewall.Refuse(false);
  // The same object starts after two failures, so a failed Start must leave nothing behind that
  // blocks the next one.
  EXPECT_TRUE(second.Start(settings, nRestored, strError)) << strError;
}

}  // namespace
