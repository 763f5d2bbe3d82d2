/*
 * Plays scenarios of login attempts through CBanPolicy and compares the bans they start. Most
 * tests are tables: BansOf builds a fresh policy from a row's settings, feeds it the steps with
 * explicit times, and turns each started ban into text through Describe. Time comes only from the
 * arguments, so a step may lie days ahead or before the previous one, which is how clock changes
 * are tested. The last two tests keep one policy alive instead and check restoring, forgetting and
 * pruning, where each step builds on the state left by those before it.
 */
#include "ban/BanPolicy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ban/BanDuration.h"

namespace {

const time_t kStart = 1800000000;  // a Friday in 2027, in UTC
const long kDay = 86400;
const long kWeek = 7 * kDay;

using Kind = stLoginAttemptEvent::Kind;
const Kind F = stLoginAttemptEvent::kFailed;
const Kind I = stLoginAttemptEvent::kInvalidUser;
const Kind S = stLoginAttemptEvent::kSuccess;
const Kind R = stLoginAttemptEvent::kRefused;

// One event of a scenario, `nAt` seconds after kStart, repeated `nTimes`
// one second apart.
struct stStep {
  // Steps are written as positional lists, so the order of these fields is part of every table
  // below: in {0, F, kA, "root", 1, 4} the 1 is nAttempts and the 4 is nTimes.
  long nAt;
  Kind eKind;
  const char* pszAddress;
  const char* pszUser = "root";
  // Attempts that a single event reports; 0 means the line gave no number and is counted as one.
  long nAttempts = 1;
  // Repeats fall on nAt, nAt + 1 and so on: five of them from 0 put the fifth at 4, which is why
  // so many expected bans start at 4.
  int nTimes = 1;
};

// The settings a scenario changes; the rest keep their defaults.
struct stSettings {
  // Also filled by position: {1} sets maxretry, and {5, 3 * 3600} sets maxretry and bantime_max.
  int nMaxRetry = 5;
  long nBanTimeMax = kWeek;
  int nIpv4Prefix = 32;
  int nIpv6Prefix = 64;
  const char* pszIgnore = "";
  bool bDryRun = false;
};

// A scenario and the bans it must start, each as
// "AT TARGET DURATION #COUNT" (and " dry" in dry run).
struct stPolicyCase {
  const char* pszName;
  stSettings settings;
  std::vector<stStep> vecSteps;
  std::vector<std::string> vecBans;
};

// Times are given relative to kStart, and the duration comes from the record's two ends, so a
// wrong end time shows up as a wrong duration.
std::string Describe(const stBanRecord& ban) {
  return std::to_string(ban.tSince - kStart) + " " + ban.target.ToString() + " " +
         FormatBanDuration(ban.tUntil - ban.tSince) + " #" + std::to_string(ban.nCount) +
         (ban.bDryRun ? " dry" : "");
}

stLoginAttemptEvent Event(Kind eKind, const std::string& strAddress, const std::string& strUser,
                          long nAttempts) {
  stLoginAttemptEvent event;
  event.eKind = eKind;
  event.strAddress = strAddress;
  event.strUser = strUser;
  event.nAttempts = nAttempts;
  return event;
}

stBanConfig ConfigOf(const stSettings& settings) {
  // findtime and bantime are not among the scenario settings, so every table relies on their
  // defaults of 600 s and 1 h.
  stBanConfig config;
  config.nMaxRetry = settings.nMaxRetry;
  config.nBanTimeMax = settings.nBanTimeMax;
  config.nIpv4Prefix = settings.nIpv4Prefix;
  config.nIpv6Prefix = settings.nIpv6Prefix;
  config.bDryRun = settings.bDryRun;
  std::string strError;
  EXPECT_TRUE(ParseIgnoreList(settings.pszIgnore, config.vecIgnore, strError)) << strError;
  return config;
}

// Runs the steps through a fresh policy, this host owning 203.0.113.5, and
// returns the bans they started.
std::vector<std::string> BansOf(const stPolicyCase& c) {
  CBanPolicy policy(ConfigOf(c.settings));
  CNetPrefix own;
  CNetPrefix::Parse("203.0.113.5", own);
  // Has to be in place before the first attempt, because the ignore list decides whether an
  // attempt counts at all.
  policy.Ignore().SetOwnAddresses({own});
  std::vector<std::string> vecBans;
  for (const stStep& step : c.vecSteps) {
    for (int i = 0; i < step.nTimes; ++i) {
      // Steps go in as listed, without sorting by time; the clock scenarios depend on that to go
      // backwards.
      stAttemptOutcome outcome = policy.OnAttempt(
          Event(step.eKind, step.pszAddress, step.pszUser, step.nAttempts), kStart + step.nAt + i);
      // Other verdicts are dropped, so an empty list says that no ban began, not why.
      if (outcome.eVerdict == stAttemptOutcome::kBanned) vecBans.push_back(Describe(outcome.ban));
    }
  }
  return vecBans;
}

const char kA[] = "192.0.2.7";
const char kB[] = "192.0.2.8";

TEST(BanPolicyTest, CountsAttemptsTowardMaxretry) {
  // The window is half open: an attempt at 0 still counts at 599 but not at 600, where only those
  // at 1, 2, 3 and 600 remain, four in all. It slides with each attempt instead of restarting in
  // blocks: at 1000 the four from 700 to 703 count with the new one. In the last row the ban ends
  // at 3604, and the four attempts from 4204 on start no ban, which shows that the fifty made
  // during the ban left no count behind.
  const stPolicyCase cases[] = {
      {"four failures ban nothing", {}, {{0, F, kA, "root", 1, 4}}, {}},
      {"the fifth bans, for bantime", {}, {{0, F, kA, "root", 1, 5}}, {"4 192.0.2.7 1h #1"}},
      {"maxretry 1 bans at once", {1}, {{0, F, kA}}, {"0 192.0.2.7 1h #1"}},
      {"invalid users and refusals count alike",
       {},
       {{0, I, kA, "admin"}, {1, R, kA, ""}, {2, F, kA}, {3, I, kA, "test"}, {4, R, kA, ""}},
       {"4 192.0.2.7 1h #1"}},
      {"a summary line counts the attempts it stands for",
       {},
       {{0, F, kA, "root", 4}, {9, F, kA}},
       {"9 192.0.2.7 1h #1"}},
      {"one line of many attempts bans by itself",
       {},
       {{0, F, kA, "root", 500}},
       {"0 192.0.2.7 1h #1"}},
      {"a line that says no count stands for one",
       {},
       {{0, F, kA, "root", 0, 5}},
       {"4 192.0.2.7 1h #1"}},
      {"successes count nothing", {}, {{0, S, kA, "alice", 1, 9}, {10, F, kA, "root", 1, 4}}, {}},
      {"addresses count apart", {}, {{0, F, kA, "root", 1, 4}, {10, F, kB, "root", 1, 4}}, {}},
      {"an attempt counts until findtime has passed",
       {},
       {{0, F, kA, "root", 1, 4}, {599, F, kA}},
       {"599 192.0.2.7 1h #1"}},
      {"at findtime it counts no more",
       {},
       {{0, F, kA}, {1, F, kA, "root", 1, 3}, {600, F, kA}},
       {}},
      {"the window slides: no hole between the counts",
       {},
       {{0, F, kA, "root", 1, 4}, {700, F, kA, "root", 1, 4}, {1000, F, kA}},
       {"1000 192.0.2.7 1h #1"}},
      {"attempts while banned count nothing",
       {},
       {{0, F, kA, "root", 1, 5}, {100, F, kA, "root", 1, 50}, {3604 + 600, F, kA, "root", 1, 4}},
       {"4 192.0.2.7 1h #1"}},
  };
  for (const stPolicyCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(c.vecBans, BansOf(c));
  }
}

TEST(BanPolicyTest, EachBanDoublesAndReoffendersAreBannedAtOnce) {
  // The fifth attempt of a run that starts at 0 comes at 4, and the default ban lasts 3600 s, so
  // this is 3604.
  const long kEnd1 = 4 + 3600;  // the end of a first ban that began at 4
  // First row: the second ban starts at 4208 for 7200 s and ends at 11408; five attempts from
  // 12008 bring the third at 12012. With a maximum of 3h the third ban would be 4h but is cut to
  // 3h, and the count still goes on to 4. Within 600 s after an end one attempt is enough; from
  // 4204 on a full five are needed, though the ban still doubles. The history is dropped at 3604 +
  // 604800 = 608404: a fifth attempt at 608403 gives 2h, one at 608408 gives 1h as ban 1.
  const stPolicyCase cases[] = {
      {"each new ban lasts twice the one before",
       {},
       {{0, F, kA, "root", 1, 5},
        {kEnd1 + 600, F, kA, "root", 1, 5},
        {kEnd1 + 604 + 7200 + 600, F, kA, "root", 1, 5}},
       {"4 192.0.2.7 1h #1", "4208 192.0.2.7 2h #2", "12012 192.0.2.7 4h #3"}},
      {"doubling stops at bantime_max",
       {5, 3 * 3600},
       {{0, F, kA, "root", 1, 5},
        {kEnd1 + 100, F, kA},
        {kEnd1 + 100 + 7200 + 100, F, kA},
        {kEnd1 + 100 + 7200 + 100 + 3 * 3600 + 100, F, kA}},
       {"4 192.0.2.7 1h #1", "3704 192.0.2.7 2h #2", "11004 192.0.2.7 3h #3",
        "21904 192.0.2.7 3h #4"}},
      {"one attempt within findtime of the end bans again at once",
       {},
       {{0, F, kA, "root", 1, 5}, {kEnd1 + 599, I, kA, "guest"}},
       {"4 192.0.2.7 1h #1", "4203 192.0.2.7 2h #2"}},
      {"at the end itself too",
       {},
       {{0, F, kA, "root", 1, 5}, {kEnd1, R, kA, ""}},
       {"4 192.0.2.7 1h #1", "3604 192.0.2.7 2h #2"}},
      {"findtime after the end it counts from zero, and the next ban still doubles",
       {},
       {{0, F, kA, "root", 1, 5}, {kEnd1 + 600, F, kA, "root", 1, 4}, {kEnd1 + 700, F, kA}},
       {"4 192.0.2.7 1h #1", "4304 192.0.2.7 2h #2"}},
      {"a target quiet for bantime_max after its ban starts again from bantime",
       {},
       {{0, F, kA, "root", 1, 5}, {kEnd1 + kWeek, F, kA, "root", 1, 5}},
       {"4 192.0.2.7 1h #1", "608408 192.0.2.7 1h #1"}},
      {"a second less, and it doubles",
       {},
       {{0, F, kA, "root", 1, 5}, {kEnd1 + kWeek - 1 - 4, F, kA, "root", 1, 5}},
       {"4 192.0.2.7 1h #1", "608403 192.0.2.7 2h #2"}},
  };
  for (const stPolicyCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(c.vecBans, BansOf(c));
  }
}

TEST(BanPolicyTest, PrefixesCountTogetherAndSpareIgnoredAddresses) {
  stSettings by24;
  by24.nIpv4Prefix = 24;
  // Host 200 lies inside the /24 of the other test addresses, which forces the policy to fall back
  // from the prefix to single addresses.
  stSettings by24Ignoring = by24;
  by24Ignoring.pszIgnore = "192.0.2.200";
  stSettings by128;
  by128.nIpv6Prefix = 128;
  const stPolicyCase cases[] = {
      {"ipv4_prefix 24: the addresses of a /24 count together",
       by24,
       {{0, F, "192.0.2.1"},
        {1, F, "192.0.2.2"},
        {2, I, "192.0.2.3"},
        {3, F, "192.0.2.4"},
        {4, F, "192.0.2.250"}},
       {"4 192.0.2.0/24 1h #1"}},
      {"an address of a banned prefix counts nothing more",
       by24,
       {{0, F, "192.0.2.1", "root", 1, 5}, {10, F, "192.0.2.99", "root", 1, 20}},
       {"4 192.0.2.0/24 1h #1"}},
      {"a prefix that holds an ignored address: the address alone is banned",
       by24Ignoring,
       {{0, F, kA, "root", 1, 5}, {10, F, kB, "root", 1, 4}},
       {"4 192.0.2.7 1h #1"}},
      {"ipv6_prefix 64 by default",
       {},
       {{0, F, "2001:db8:0:1::1"},
        {1, F, "2001:db8:0:1::2"},
        {2, F, "2001:db8:0:1:ffff::3"},
        {3, F, "2001:db8:0:2::1"},
        {4, F, "2001:db8:0:1::4"},
        {5, F, "2001:db8:0:1::5"}},
       {"5 2001:db8:0:1::/64 1h #1"}},
      {"ipv6_prefix 128 bans the address",
       by128,
       {{0, F, "2001:db8::1", "root", 1, 4}, {4, F, "2001:db8::2"}, {5, F, "2001:db8::1"}},
       {"5 2001:db8::1 1h #1"}},
      {"an IPv4-mapped address is the IPv4 address",
       {},
       {{0, F, "::ffff:192.0.2.7", "root", 1, 3}, {3, F, kA, "root", 1, 2}},
       {"4 192.0.2.7 1h #1"}},
  };
  for (const stPolicyCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(c.vecBans, BansOf(c));
  }
}

TEST(BanPolicyTest, KnownGoodPairsNeedThreeTimesMaxretry) {
  // A failure by a user who has logged in from that address weighs a third, so 15 of them equal
  // the five that ban, and 14 do not. Weights add up with full ones: six such failures make 2, and
  // three by another user make 5 at second 22. Address and user must both match, and an
  // invalid-user event gets no such discount. The login is remembered for less than seven days: at
  // exactly 604800 s the failures count in full again.
  const stPolicyCase cases[] = {
      {"a user who logged in from the address: 14 failures ban nothing",
       {},
       {{0, S, kA, "alice"}, {10, F, kA, "alice", 1, 14}},
       {}},
      {"the fifteenth bans",
       {},
       {{0, S, kA, "alice"}, {10, F, kA, "alice", 1, 15}},
       {"24 192.0.2.7 1h #1"}},
      {"other users from that address count in full",
       {},
       {{0, S, kA, "alice"}, {10, F, kA, "bob", 1, 5}},
       {"14 192.0.2.7 1h #1"}},
      {"known-good failures weigh a third beside the others",
       {},
       {{0, S, kA, "alice"}, {10, F, kA, "alice", 1, 6}, {20, F, kA, "bob", 1, 3}},
       {"22 192.0.2.7 1h #1"}},
      {"the pair is of that address only",
       {},
       {{0, S, kB, "alice"}, {10, F, kA, "alice", 1, 5}},
       {"14 192.0.2.7 1h #1"}},
      {"an invalid user is never known-good",
       {},
       {{0, S, kA, "alice"}, {10, I, kA, "alice", 1, 5}},
       {"14 192.0.2.7 1h #1"}},
      {"a success seven days old counts no more",
       {},
       {{0, S, kA, "alice"}, {kWeek, F, kA, "alice", 1, 5}},
       {"604804 192.0.2.7 1h #1"}},
      {"a second less, and it does",
       {},
       {{0, S, kA, "alice"}, {kWeek - 5, F, kA, "alice", 1, 5}},
       {}},
  };
  for (const stPolicyCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(c.vecBans, BansOf(c));
  }
}

TEST(BanPolicyTest, IgnoredAddressesAreNeverBanned) {
  stSettings ignoring;
  // Mixes a comma and a blank as separators, and holds prefixes of both families along with a
  // single address.
  ignoring.pszIgnore = "198.51.100.0/24, 2001:db8:ffff::/48 192.0.2.99";
  stSettings ignoringBy24 = ignoring;
  ignoringBy24.nIpv4Prefix = 24;
  stSettings dry;
  dry.bDryRun = true;
  const stPolicyCase cases[] = {
      {"ignoreip addresses and prefixes, loopback, this host's address",
       ignoring,
       {{0, F, "198.51.100.9", "root", 1, 20},
        {0, F, "2001:db8:ffff:1::1", "root", 1, 20},
        {0, F, "192.0.2.99", "root", 1, 20},
        {0, F, "127.0.0.1", "root", 1, 20},
        {0, F, "::1", "root", 1, 20},
        {0, F, "203.0.113.5", "root", 1, 20},
        {0, F, "::ffff:127.0.0.1", "root", 1, 20}},
       {}},
      {"the rest of 127.0.0.0/8 is not loopback's own address",
       {},
       {{0, F, "127.0.0.2", "root", 1, 5}},
       {"4 127.0.0.2 1h #1"}},
      {"beside an ignored prefix its neighbours are banned",
       ignoringBy24,
       {{0, F, "198.51.101.1", "root", 1, 5}, {0, F, "192.0.2.1", "root", 1, 5}},
       {"4 198.51.101.0/24 1h #1", "4 192.0.2.1 1h #1"}},
      {"dry run decides the same, marked",
       dry,
       {{0, F, kA, "root", 1, 5}},
       {"4 192.0.2.7 1h #1 dry"}},
  };
  for (const stPolicyCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(c.vecBans, BansOf(c));
  }
}

TEST(BanPolicyTest, TheClockAtItsEdges) {
  // Attempts with a stamp in the future are moved to the present, so four from 1000 and one at 0
  // make five at 0. Moved to 0, they have expired by 600; with their old stamps they would still
  // have counted there and caused a ban. In the third row the ban starts at 3604, then the clock
  // shows 1: the ban now runs from 1 to 3601, and the attempt at 3604 comes soon enough after its
  // end to bring ban 2 at once.
  const stPolicyCase cases[] = {
      {"set back: attempts stamped later count as made now",
       {},
       {{1000, F, kA, "root", 1, 4}, {0, F, kA}},
       {"0 192.0.2.7 1h #1"}},
      {"set back: they count no longer than findtime from the new time",
       {},
       {{1000, F, kA, "root", 1, 3}, {0, F, kA}, {600, F, kA}},
       {}},
      {"set back an hour during a ban: the ban ends after its hour, and one more try bans again",
       {},
       {{3600, F, kA, "root", 1, 5}, {1, F, kA}, {3604, F, kA}},
       {"3604 192.0.2.7 1h #1", "3604 192.0.2.7 2h #2"}},
      {"set forward past the end and findtime: counts start from zero",
       {},
       {{0, F, kA, "root", 1, 5}, {10 * kDay, F, kA, "root", 1, 4}},
       {"4 192.0.2.7 1h #1"}},
  };
  for (const stPolicyCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(c.vecBans, BansOf(c));
  }
}

// The state the store gives back, and what commands change, as the policy
// sees it.
TEST(BanPolicyTest, RestoredStateAndForgetting) {
  CBanPolicy policy{stBanConfig()};
  CNetPrefix a, b, prefix;
  ASSERT_TRUE(CNetPrefix::Parse(kA, a));
  ASSERT_TRUE(CNetPrefix::Parse(kB, b));
  ASSERT_TRUE(CNetPrefix::Parse("192.0.2.0/24", prefix));
  // Takes the policy by reference, so each call adds to what the earlier ones left; the times
  // below must be read as one continuing story.
  auto Try = [&](const char* pszAddress, long nAt) {
    return policy.OnAttempt(Event(F, pszAddress, "root", 1), kStart + nAt);
  };

  // A second ban that ended 100 s ago: one more try is the third, 4h.
  stBanRecord ended;
  ended.target = a;
  // The record spans 7200 s, the length of a second ban, so the next doubling gives the 4h
  // expected below.
  ended.tSince = kStart - 7300;
  ended.tUntil = kStart - 100;
  ended.nCount = 2;
  policy.RestoreBan(ended);
  stAttemptOutcome outcome = Try(kA, 0);
  ASSERT_EQ(stAttemptOutcome::kBanned, outcome.eVerdict);
  EXPECT_EQ("0 192.0.2.7 4h #3", Describe(outcome.ban));
  EXPECT_EQ("tried again 1m 40s after its ban ended", outcome.ban.strReason);

  // Counted attempts come back in any order and keep counting.
  for (long nAt : {-30L, -50L, -10L, -40L}) {
    // Each entry carries kAttemptUnits, the weight of one full attempt, so these four and the live
    // attempt at 0 make exactly the five that ban.
    policy.RestoreAttempt(b, stCountedAttempt{kStart + nAt, kAttemptUnits, 1});
  }
  outcome = Try(kB, 0);
  ASSERT_EQ(stAttemptOutcome::kBanned, outcome.eVerdict);
  EXPECT_EQ("5 attempts within 10m", outcome.ban.strReason);
  EXPECT_EQ(5, outcome.ban.nAttempts);

  // An unban of the prefix forgets both: the next bans are first ones.
  policy.Forget(prefix);
  // A target without history is answered with a record whose count is 0, so callers can ask
  // without checking first.
  EXPECT_EQ(0, policy.LastBan(a).nCount);
  // Four attempts that merely count show that the rule of an immediate new ban after an old one is
  // gone too, not just the ban number.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stAttemptOutcome::kCounted, Try(kA, 10 + i).eVerdict);
  outcome = Try(kA, 20);
  ASSERT_EQ(stAttemptOutcome::kBanned, outcome.eVerdict);
  EXPECT_EQ("20 192.0.2.7 1h #1", Describe(outcome.ban));

  // A ban made by hand on a prefix covers its addresses.
  stBanRecord manual;
  manual.target = prefix;
  manual.tSince = kStart + 30;
  manual.tUntil = kStart + 3630;
  manual.nCount = 1;
  policy.RestoreBan(manual);
  // The policy counts by /32 here, so this ban is found by containment and not by looking up the
  // attempt's own target.
  outcome = Try("192.0.2.77", 40);
  EXPECT_EQ(stAttemptOutcome::kWhileBanned, outcome.eVerdict);
  // The outcome names the ban that applied, the /24, and not the address that tried.
  EXPECT_EQ(prefix, outcome.target);

  policy.ForgetAll();
  EXPECT_EQ(stAttemptOutcome::kCounted, Try("192.0.2.77", 50).eVerdict);
}

TEST(BanPolicyTest, PruneHoldsItsBoundsAndKeepsRunningBans) {
  CBanPolicy policy{stBanConfig()};
  // Ten addresses with one attempt each, one banned, and a pair.
  for (int i = 1; i <= 10; ++i) {
    policy.OnAttempt(Event(F, "192.0.2." + std::to_string(i), "root", 1), kStart + i);
  }
  for (int i = 0; i < 4; ++i) policy.OnAttempt(Event(F, "192.0.2.1", "root", 1), kStart + 20 + i);
  // A success is kept apart from the counted targets: there are still ten of those, and one login.
  policy.OnAttempt(Event(S, "192.0.2.50", "alice", 1), kStart);
  ASSERT_EQ(10u, policy.TargetCount());
  ASSERT_EQ(1u, policy.LoginCount());

  // The arguments are the present time, the most targets to keep and the most logins to keep. Only
  // three of the ten targets may stay, and the one with the running ban has to be among them.
  policy.Prune(kStart + 30, 3, 10);
  EXPECT_EQ(3u, policy.TargetCount());
  CNetPrefix banned;
  CNetPrefix::Parse("192.0.2.1", banned);
  EXPECT_TRUE(policy.LastBan(banned).IsActive(kStart + 30));

  // Findtime later only the ban is left; a week after its end, nothing.
  policy.Prune(kStart + 700, 100, 10);
  EXPECT_EQ(1u, policy.TargetCount());
  // This is exactly bantime_max after the end of the ban, when its history no longer matters. The
  // login made at 0 is more than seven days old by then and goes as well.
  policy.Prune(kStart + 23 + 3600 + kWeek, 100, 10);
  EXPECT_EQ(0u, policy.TargetCount());
  EXPECT_EQ(0u, policy.LoginCount());

  // A clock set back moves a running ban to start now, and says so.
  policy.OnAttempt(Event(F, kA, "root", 500), kStart + 10000);
  // The moved ban keeps its length of 3600 s. Changed records are returned so that the caller
  // learns which bans have new times.
  std::vector<stBanRecord> vecMoved = policy.Prune(kStart, 100, 10);
  ASSERT_EQ(1u, vecMoved.size());
  EXPECT_EQ(kStart, vecMoved[0].tSince);
  EXPECT_EQ(kStart + 3600, vecMoved[0].tUntil);
}

}  // namespace
