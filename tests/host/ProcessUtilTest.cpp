#include "vek/ProcessUtil.h"

#include <errno.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/TempRoot.h"

namespace {

class ProcessUtilTest : public ::testing::Test {
 protected:
  ~ProcessUtilTest() override { vek::GetProcessUtil()->UseSystemProcessList(); }
};

TEST_F(ProcessUtilTest, FixedListIsReturnedInEveryMode) {
  const std::map<long, std::string> mapFixed = {{1, "/sbin/init"}, {812, "rsyslogd"}};
  vek::GetProcessUtil()->SetFixedProcessList(mapFixed);
  EXPECT_EQ(mapFixed, vek::GetProcessUtil()->GetProcessList(1, 0));
  EXPECT_EQ(mapFixed, vek::GetProcessUtil()->GetProcessList(0, 0));
  vek::GetProcessUtil()->SetFixedProcessList({});
  EXPECT_TRUE(vek::GetProcessUtil()->GetProcessList(1, 0).empty());
}

TEST_F(ProcessUtilTest, SystemListHoldsThisProcess) {
  vek::GetProcessUtil()->SetFixedProcessList({{1, "fake"}});
  vek::GetProcessUtil()->UseSystemProcessList();
  // The real /proc is read even under a private file system root.
  CTempRoot root;
  std::map<long, std::string> mapCommands = vek::GetProcessUtil()->GetProcessList(1, 0);
  ASSERT_EQ(1u, mapCommands.count(getpid()));
  EXPECT_EQ(program_invocation_name, mapCommands[getpid()]);
  EXPECT_GT(mapCommands.size(), 1u);

  std::map<long, std::string> mapNames = vek::GetProcessUtil()->GetProcessList(0, 0);
  ASSERT_EQ(1u, mapNames.count(getpid()));
  std::ifstream comm("/proc/self/comm");
  std::string strShortName;
  std::getline(comm, strShortName);
  EXPECT_FALSE(strShortName.empty());
  EXPECT_EQ(strShortName, mapNames[getpid()]);
}

}  // namespace
