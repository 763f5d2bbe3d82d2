#include "sinks/WarningQueue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

CWarningQueue::stWarning Warning(const std::string& strAddress, long long nCount) {
  CWarningQueue::stWarning warning;
  warning.strKey = "SSHCRACK " + strAddress;
  warning.nCount = nCount;
  warning.strBody = strAddress + "=" + std::to_string(nCount);
  return warning;
}

// "ADDRESS=COUNT" of what waits, first to last, taken out.
std::vector<std::string> TakeAll(CWarningQueue& queue) {
  std::vector<std::string> vecBodies;
  CWarningQueue::stWarning warning;
  while (queue.Pop(warning)) vecBodies.push_back(warning.strBody);
  return vecBodies;
}

struct stPush {
  const char* pszAddress;
  long long nCount;
  CWarningQueue::Result eResult;
};

// A full queue of three under a flood of fresh addresses: a newer count of
// an address that waits takes its place, count 1 is dropped first, a
// higher count takes the place of the newest waiting one of the lowest
// count below its own, and every drop is counted.
TEST(WarningQueueTest, CoalescesPerAddressAndDropsCountOneFirst) {
  const stPush pushes[] = {
      {"a", 1, CWarningQueue::kQueued},   {"b", 1, CWarningQueue::kQueued},
      {"c", 1, CWarningQueue::kQueued},   {"a", 6, CWarningQueue::kReplaced},
      {"d", 1, CWarningQueue::kDropped},  {"e", 6, CWarningQueue::kQueued},  // c goes
      {"f", 12, CWarningQueue::kQueued},                                     // b goes
      {"g", 6, CWarningQueue::kDropped},   // nothing below 6 waits
      {"h", 100, CWarningQueue::kQueued},  // e goes, the newer of the two at 6
      {"f", 6, CWarningQueue::kReplaced},  // an older count: 12 stays
  };
  CWarningQueue queue(3);
  for (const stPush& push : pushes) {
    SCOPED_TRACE(std::string(push.pszAddress) + "=" + std::to_string(push.nCount));
    EXPECT_EQ(push.eResult, queue.Push(Warning(push.pszAddress, push.nCount)));
  }
  EXPECT_EQ(5, queue.Dropped());
  EXPECT_EQ(3, queue.DroppedOfCountOne());
  EXPECT_EQ((std::vector<std::string>{"a=6", "f=12", "h=100"}), TakeAll(queue));

  // Once taken, an address waits again as a new warning.
  EXPECT_EQ(CWarningQueue::kQueued, queue.Push(Warning("a", 12)));
  EXPECT_EQ(1u, queue.Clear());
  EXPECT_EQ(0u, queue.Size());
}

}  // namespace
