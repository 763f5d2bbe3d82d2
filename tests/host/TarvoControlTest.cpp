/*
 * Takes the shared switch store through setting, overwriting, reading, removing and clearing.
 */
#include "agent/TarvoControl.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(TarvoControlTest, SwitchesAreSetReadAndRemoved) {
  CTarvoControl* pStore = CSingleton<CTarvoControl>::GetInstance();
  ASSERT_NE(nullptr, pStore);
  std::string strValue = "unchanged";
  EXPECT_FALSE(pStore->GetSwitchByKey("logon", strValue));
  // A failed lookup leaves the caller's string alone, so it can hold a default beforehand.
  EXPECT_EQ("unchanged", strValue);

  pStore->SetSwitch("logon", "1");
  pStore->SetSwitch("login_report_period", "60");
  pStore->SetSwitch("logon", "0");
  pStore->SetSwitch("empty", "");
  EXPECT_TRUE(pStore->GetSwitchByKey("logon", strValue));
  EXPECT_EQ("0", strValue);
  // An empty value still counts as set; only the return value tells it from a missing key.
  EXPECT_TRUE(pStore->GetSwitchByKey("empty", strValue));
  EXPECT_EQ("", strValue);
  // Keys are case-sensitive.
  EXPECT_FALSE(pStore->GetSwitchByKey("Logon", strValue));

  pStore->RemoveSwitch("logon");
  EXPECT_FALSE(pStore->GetSwitchByKey("logon", strValue));
  EXPECT_TRUE(pStore->GetSwitchByKey("login_report_period", strValue));
  pStore->ClearSwitches();
  EXPECT_FALSE(pStore->GetSwitchByKey("login_report_period", strValue));
}

}  // namespace
