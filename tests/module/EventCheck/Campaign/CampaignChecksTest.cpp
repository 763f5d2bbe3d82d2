#include "EventCheck/Campaign/CampaignDetector.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventCheck/Campaign/CampaignKey.h"
#include "EventCheck/Campaign/FleetCheck.h"
#include "EventCheck/Campaign/PrefixCheck.h"
#include "EventCheck/Campaign/SlowCrackCheck.h"
#include "EventCheck/Campaign/SprayCheck.h"
#include "support/HostCapture.h"

namespace {

const time_t kStart = 1741168862;  // 2025-03-05 10:01:02 UTC
const time_t kHour = 3600;

// One step of a scenario: `nTimes` failures of the user from the address
// on the host, at `tAt` seconds after kStart (each a second later), with
// the address's count within the cleaning window `nWindow` (0: the number
// of the failure since the step began, as a fresh address's would be).
struct stStep {
  time_t tAt;
  std::string strAddress;
  std::string strUser = "root";
  std::string strHost = "";
  int nTimes = 1;
  long nWindow = 0;
  bool bCleanBefore = false;  // the cleaning runs at tAt first
};

struct stScenario {
  const char* pszName;
  std::vector<stStep> vecSteps;
  // What warns, "TYPE IP USER COUNT", in order.
  std::vector<std::string> vecWarnings;
};

std::string Describe(const stCampaignWarning& warning) {
  return warning.strType + " " + warning.strIp + " " + warning.strUser + " " +
         std::to_string(warning.nCount);
}

std::vector<std::string> Feed(CCampaignDetector& detector, const std::vector<stStep>& vecSteps) {
  std::vector<std::string> vecWarned;
  for (const stStep& step : vecSteps) {
    if (step.bCleanBefore) detector.CleanRecordCache(kStart + step.tAt);
    for (int i = 0; i < step.nTimes; ++i) {
      std::vector<stCampaignWarning> vecWarnings;
      detector.OnFailure({step.strAddress, step.strUser, step.strHost, 1,
                          step.nWindow > 0 ? step.nWindow : i + 1, kStart + step.tAt + i},
                         vecWarnings);
      for (const stCampaignWarning& warning : vecWarnings) vecWarned.push_back(Describe(warning));
    }
  }
  return vecWarned;
}

// Steps of `nAddresses` addresses 10.N.M.1, `nEach` failures of `strUser`
// each, from `tAt` on, a second apart.
std::vector<stStep> Many(time_t tAt, int nAddresses, int nEach, const std::string& strUser) {
  std::vector<stStep> vecSteps;
  for (int i = 0; i < nAddresses; ++i) {
    stStep step;
    step.tAt = tAt + i;
    step.strAddress = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    step.strUser = strUser;
    step.nTimes = nEach;
    step.nWindow = 1;
    vecSteps.push_back(step);
  }
  return vecSteps;
}

std::vector<std::string> Only(const std::vector<std::string>& vecWarnings, const char* pszType) {
  std::vector<std::string> vecOf;
  for (const std::string& strWarning : vecWarnings) {
    if (strWarning.rfind(std::string(pszType) + " ", 0) == 0) vecOf.push_back(strWarning);
  }
  return vecOf;
}

void RunScenarios(const stScenario* pBegin, const stScenario* pEnd, const char* pszType) {
  for (const stScenario* p = pBegin; p != pEnd; ++p) {
    SCOPED_TRACE(p->pszName);
    CCampaignDetector detector;
    EXPECT_EQ(p->vecWarnings, Only(Feed(detector, p->vecSteps), pszType));
  }
}

// SSHCRACKNET: a prefix's failures together, once two of its addresses
// failed, at SSHCRACK's counts; per host; forgotten after the cleaning
// window.
TEST(CampaignChecksTest, PrefixesWarnAtTheCountsOfAnAddress) {
  const stScenario scenarios[] = {
      {"one address", {{0, "192.0.2.7", "root", "", 13}}, {}},
      {"two of one /24",
       {{0, "192.0.2.7", "root", "", 5}, {10, "192.0.2.8", "admin", "", 8}},
       {"SSHCRACKNET 192.0.2.0/24 N/A 6", "SSHCRACKNET 192.0.2.0/24 N/A 12"}},
      {"the second address after the first count",
       {{0, "192.0.2.7", "root", "", 9}, {10, "192.0.2.200", "root", "", 3}},
       {"SSHCRACKNET 192.0.2.0/24 N/A 12"}},
      {"two of one /64",
       {{0, "2001:db8:5::1", "root", "", 3}, {10, "2001:db8:5:0:1::9", "root", "", 3}},
       {"SSHCRACKNET 2001:db8:5::/64 N/A 6"}},
      {"neighbouring prefixes",
       {{0, "192.0.2.7", "root", "", 6}, {10, "192.0.3.7", "root", "", 6}},
       {}},
      {"the same /24 on two hosts",
       {{0, "192.0.2.7", "root", "web1", 6}, {10, "192.0.2.8", "root", "web2", 6}},
       {}},
      {"quiet for the cleaning window",
       {{0, "192.0.2.7", "root", "", 5},
        {6 * kHour + 10, "192.0.2.8", "root", "", 1, 0, true},
        {6 * kHour + 20, "192.0.2.9", "root", "", 5}},
       {"SSHCRACKNET 192.0.2.0/24 N/A 6"}},
      {"not yet quiet for the cleaning window",
       {{0, "192.0.2.7", "root", "", 5}, {6 * kHour - 10, "192.0.2.8", "root", "", 1, 0, true}},
       {"SSHCRACKNET 192.0.2.0/24 N/A 6"}},
  };
  RunScenarios(std::begin(scenarios), std::end(scenarios), "SSHCRACKNET");
}

// SSHSPRAY: distinct addresses of one user name, at 10, 50, 100, 500.
TEST(CampaignChecksTest, SpraysWarnAtTheNumberOfAddresses) {
  std::vector<stStep> vecNineTwice = Many(0, 9, 2, "admin");
  std::vector<stStep> vecAcrossHosts = Many(0, 6, 1, "admin");
  for (stStep& step : vecAcrossHosts) step.strHost = "web1";
  for (stStep step : Many(100, 6, 1, "admin")) {
    step.strAddress += "0";
    step.strHost = "web2";
    vecAcrossHosts.push_back(step);
  }
  std::vector<stStep> vecForgotten = Many(0, 9, 1, "admin");
  for (stStep step : Many(7 * kHour, 9, 1, "admin")) {
    step.strAddress += "0";
    vecForgotten.push_back(step);
  }
  vecForgotten[9].bCleanBefore = true;
  const stScenario scenarios[] = {
      {"nine addresses, twice each", vecNineTwice, {}},
      {"ten addresses", Many(0, 10, 1, "admin"), {"SSHSPRAY N/A admin 10"}},
      {"five hundred addresses",
       Many(0, 500, 1, "root"),
       {"SSHSPRAY N/A root 10", "SSHSPRAY N/A root 50", "SSHSPRAY N/A root 100",
        "SSHSPRAY N/A root 500"}},
      {"six on each of two hosts", vecAcrossHosts, {}},
      {"nine, then nine after the cleaning window", vecForgotten, {}},
      {"one an hour: seven within the cleaning window",
       [] {
         std::vector<stStep> vecHourly = Many(0, 30, 1, "root");
         for (size_t i = 0; i < vecHourly.size(); ++i) {
           vecHourly[i].tAt = static_cast<time_t>(i) * kHour;
           vecHourly[i].bCleanBefore = i % 3 == 0;
         }
         return vecHourly;
       }(),
       {}},
  };
  RunScenarios(std::begin(scenarios), std::end(scenarios), "SSHSPRAY");
}

// SSHCAMPAIGN: the hour's failures against the floor (500 from 100
// addresses) and the host's baseline; once at the start, then as it
// doubles.
TEST(CampaignChecksTest, CampaignsWarnWhenTheHourIsFarAboveTheBaseline) {
  // 499 failures of 200 addresses in an hour, then the 500th.
  std::vector<stStep> vecFloor;
  for (int i = 0; i < 500; ++i) {
    vecFloor.push_back({i * 7, "10.0.0." + std::to_string(1 + i % 200)});
  }
  std::vector<stStep> vecFew = vecFloor;
  for (size_t i = 0; i < vecFew.size(); ++i)
    vecFew[i].strAddress = "10.9.9." + std::to_string(i % 99);
  // The same 500 over two hours: never 500 within one.
  std::vector<stStep> vecSlow = vecFloor;
  for (size_t i = 0; i < vecSlow.size(); ++i) vecSlow[i].tAt = static_cast<time_t>(i) * 15;
  // 2000 in the hour.
  std::vector<stStep> vecGrowing;
  for (int i = 0; i < 2000; ++i) {
    vecGrowing.push_back({i, "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)});
  }
  // A busy host: 250 in each clock hour for a day and a half, then 1100 in
  // an hour: its baseline is 250, so 1000 start a campaign, not 500.
  const time_t tHour = kHour - kStart % kHour;  // the first clock hour after kStart
  std::vector<stStep> vecBusy;
  for (int nHour = 0; nHour < 36; ++nHour) {
    for (int i = 0; i < 250; ++i) {
      vecBusy.push_back({tHour + nHour * kHour + i * 14, "10.2." + std::to_string(i % 200) + ".1"});
    }
  }
  for (int i = 0; i < 1100; ++i) {
    vecBusy.push_back({tHour + 36 * kHour + i * 3, "10.3." + std::to_string(i % 250) + ".1"});
  }
  const stScenario scenarios[] = {
      {"the floor", vecFloor, {"SSHCAMPAIGN N/A N/A 500"}},
      {"too few addresses", vecFew, {}},
      {"spread over two hours", vecSlow, {}},
      {"growing",
       vecGrowing,
       {"SSHCAMPAIGN N/A N/A 500", "SSHCAMPAIGN N/A N/A 1000", "SSHCAMPAIGN N/A N/A 2000"}},
      {"above a busy host's baseline", vecBusy, {"SSHCAMPAIGN N/A N/A 1000"}},
  };
  RunScenarios(std::begin(scenarios), std::end(scenarios), "SSHCAMPAIGN");
}

// SSHSLOWCRACK: 12 over 7 days while the window never counted 6.
TEST(CampaignChecksTest, SlowAttacksWarnAtTwelveOverSevenDays) {
  auto every = [](time_t tStep, int nCount, long nWindow) {
    std::vector<stStep> vecSteps;
    for (int i = 0; i < nCount; ++i) {
      vecSteps.push_back({i * tStep, "203.0.113.5", "root", "", 1, nWindow});
    }
    return vecSteps;
  };
  std::vector<stStep> vecFastOnce = every(8 * kHour, 12, 1);
  vecFastOnce[3].nWindow = 6;
  std::vector<stStep> vecFastLongAgo = every(8 * kHour, 40, 1);
  vecFastLongAgo[0].nWindow = 6;
  const stScenario scenarios[] = {
      {"every 8 hours", every(8 * kHour, 13, 1), {"SSHSLOWCRACK 203.0.113.5 root 12"}},
      {"eleven", every(8 * kHour, 11, 1), {}},
      {"every 16 hours: never 12 within 7 days", every(16 * kHour, 30, 1), {}},
      {"once counted 6 within the window", vecFastOnce, {}},
      // Warned once the 6 are 7 days old, with the failures of those days.
      {"counted 6 more than 7 days before", vecFastLongAgo, {"SSHSLOWCRACK 203.0.113.5 root 19"}},
      {"fast all along", {{0, "203.0.113.5", "root", "", 20}}, {}},
  };
  RunScenarios(std::begin(scenarios), std::end(scenarios), "SSHSLOWCRACK");

  // A login from the address forgets its failures.
  CCampaignDetector detector;
  std::vector<stStep> vecBefore = every(8 * kHour, 11, 1);
  EXPECT_TRUE(Only(Feed(detector, vecBefore), "SSHSLOWCRACK").empty());
  detector.OnSuccess("203.0.113.5", "");
  EXPECT_TRUE(Only(Feed(detector, {{90 * kHour, "203.0.113.5", "root", "", 1, 1}}), "SSHSLOWCRACK")
                  .empty());
}

// SSHFLEET: one address on 3 hosts, then 10; nothing on one host.
TEST(CampaignChecksTest, FleetsWarnAtTheNumberOfHosts) {
  // Another address on two hosts first: the collector's hosts are known.
  const std::vector<stStep> vecKnown = {{0, "192.0.2.1", "root", "web1"},
                                        {0, "192.0.2.1", "root", "web2"}};
  auto after = [&vecKnown](std::vector<stStep> vecSteps) {
    vecSteps.insert(vecSteps.begin(), vecKnown.begin(), vecKnown.end());
    return vecSteps;
  };
  std::vector<stStep> vecTen;
  for (int i = 0; i < 10; ++i)
    vecTen.push_back({i, "198.51.100.9", "root", "web" + std::to_string(i)});
  const stScenario scenarios[] = {
      {"one host", {{0, "198.51.100.9", "root", "web1", 20}}, {}},
      {"two hosts",
       after({{1, "198.51.100.9", "root", "web1"}, {2, "198.51.100.9", "root", "web2", 5}}),
       {}},
      {"three hosts",
       after({{1, "198.51.100.9", "root", "web1"},
              {2, "198.51.100.9", "root", "web2"},
              {3, "198.51.100.9", "admin", "web3"}}),
       {"SSHFLEET 198.51.100.9 admin 3"}},
      {"ten hosts",
       after(vecTen),
       {"SSHFLEET 198.51.100.9 root 3", "SSHFLEET 198.51.100.9 root 10"}},
      // The first host's failures before a second host came count too.
      {"three hosts, the first before any other",
       {{0, "198.51.100.9", "root", "web1"},
        {1, "198.51.100.9", "root", "web2"},
        {2, "198.51.100.9", "root", "web3"}},
       {"SSHFLEET 198.51.100.9 root 3"}},
      {"three hosts, one of them after the cleaning window",
       after({{1, "198.51.100.9", "root", "web1"},
              {2, "198.51.100.9", "root", "web2"},
              {7 * kHour, "198.51.100.9", "root", "web3", 1, 0, true}}),
       {}},
  };
  RunScenarios(std::begin(scenarios), std::end(scenarios), "SSHFLEET");
}

// A quiet host's failures: one an hour from addresses here and there, half
// of them for root, over three days with the cleaning every three hours,
// give no campaign warning of any kind.
TEST(CampaignChecksTest, QuietHostGivesNoCampaignWarning) {
  std::vector<stStep> vecSteps;
  uint64_t nState = 11;
  for (int i = 0; i < 72; ++i) {
    nState = campaign::Mix(nState);
    stStep step;
    step.tAt = i * 3600;
    step.strAddress = "198.51." + std::to_string(nState % 200) + "." + std::to_string(1 + i % 250);
    step.strUser = (nState >> 20) % 2 == 0 ? "root" : "user" + std::to_string(nState % 40);
    step.nWindow = 1;
    step.bCleanBefore = i % 3 == 0;
    vecSteps.push_back(step);
  }
  CCampaignDetector detector;
  EXPECT_EQ(std::vector<std::string>{}, Feed(detector, vecSteps));
}

// Each kind of record stays within its bound, the busiest kept.
TEST(CampaignChecksTest, RecordsStayWithinTheirBounds) {
  const uint32_t tNow = static_cast<uint32_t>(kStart);
  std::vector<stCampaignWarning> vecWarnings;
  CSlowCrackCheck slow(1000);
  CPrefixCheck prefixes(1000);
  CSprayCheck spray(1000, 500);
  CFleetCheck fleet(1000, 500);
  // A busy address first, then a flood of fresh ones.
  campaign::stNetAddress busy;
  ASSERT_TRUE(campaign::ParseAddress("203.0.113.5", busy));
  const uint64_t nBusy = campaign::AddressKey(busy, 0);
  for (int i = 0; i < 11; ++i) {
    slow.OnFailure(nBusy, "203.0.113.5", "root", 1, 1, tNow + i, vecWarnings);
  }
  for (int i = 0; i < 20000; ++i) {
    campaign::stNetAddress address;
    const std::string strAddress = std::to_string(1 + i / 65536) + "." +
                                   std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
                                   ".9";
    ASSERT_TRUE(campaign::ParseAddress(strAddress, address));
    const uint64_t nKey = campaign::AddressKey(address, 0);
    slow.OnFailure(nKey, strAddress, "root", 1, 1, tNow + 20 + i / 100, vecWarnings);
    prefixes.OnFailure(address, campaign::PrefixKey(address, 0), nKey, 1, tNow + i / 100,
                       vecWarnings);
    spray.OnFailure(campaign::TextKey("user" + std::to_string(i % 3000), 2), nKey, "u",
                    tNow + i / 100, vecWarnings);
    fleet.OnFailure(nKey, campaign::TextKey("web" + std::to_string(i % 2), 1), strAddress, "root",
                    tNow + i / 100, vecWarnings);
  }
  EXPECT_LE(slow.Size(), 1000u);
  EXPECT_GT(slow.Evicted(), 0u);
  EXPECT_LE(prefixes.Size(), 1000u);
  EXPECT_LE(spray.Counter().PairCount(), 1000u);
  EXPECT_LE(fleet.Counter().PairCount(), 1000u);
  // The busy address kept its eleven: the twelfth warns.
  vecWarnings.clear();
  slow.OnFailure(nBusy, "203.0.113.5", "root", 1, 1, tNow + 300, vecWarnings);
  ASSERT_EQ(1u, vecWarnings.size());
  EXPECT_EQ("SSHSLOWCRACK 203.0.113.5 root 12", Describe(vecWarnings[0]));
}

TEST(CampaignChecksTest, LevelsGrowAsSaid) {
  std::vector<uint32_t> vecSpray;
  for (uint32_t n = 0; vecSpray.size() < 7; n = CSprayCheck::NextLevel(n)) {
    vecSpray.push_back(CSprayCheck::NextLevel(n));
  }
  EXPECT_EQ((std::vector<uint32_t>{10, 50, 100, 500, 1000, 5000, 10000}), vecSpray);
  EXPECT_EQ(3u, CFleetCheck::NextLevel(0));
  EXPECT_EQ(10u, CFleetCheck::NextLevel(3));
  EXPECT_EQ(50u, CFleetCheck::NextLevel(10));
}

}  // namespace
