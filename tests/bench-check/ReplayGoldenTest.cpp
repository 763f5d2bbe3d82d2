#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/AuthLogGenerator.h"
#include "support/ArgList.h"
#include "support/TempRoot.h"

extern char** environ;

namespace {

// The generated log of the golden files: seed 7, stamps from 2025-03-05
// 10:00:00 (the test runs in UTC), as the benchmarks generate it.
const uint64_t kSeed = 7;
const time_t kLogStart = 1741168800;
const int kLines = 10000;

const char kGoldenMessages[] = CRACK_TEST_DATA_DIR "/replay_golden_messages.jsonl";
const char kGoldenLog[] = CRACK_TEST_DATA_DIR "/replay_golden_log.txt";

std::vector<std::string> ReadLines(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::vector<std::string> vecLines;
  for (std::string strLine; std::getline(in, strLine);) vecLines.push_back(strLine);
  return vecLines;
}

void WriteLines(const std::string& strPath, const std::vector<std::string>& vecLines) {
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  for (const std::string& strLine : vecLines) out << strLine << '\n';
}

// Log lines name the source line that wrote them ("2025-03-05 10:01:02 L4
// EventCheck/SysLoginLog:697 text"); any edit of a source file moves those
// numbers, so they are left out of the comparison.
std::string WithoutLineNumber(const std::string& strLine) {
  size_t nSource = 0;
  for (int nField = 0; nField < 3; ++nField) {
    nSource = strLine.find(' ', nSource);
    if (nSource == std::string::npos) return strLine;
    ++nSource;
  }
  size_t nEnd = strLine.find(' ', nSource);
  if (nEnd == std::string::npos) return strLine;
  size_t nColon = strLine.rfind(':', nEnd);
  if (nColon == std::string::npos || nColon < nSource || nColon + 1 == nEnd) return strLine;
  for (size_t i = nColon + 1; i < nEnd; ++i) {
    if (strLine[i] < '0' || strLine[i] > '9') return strLine;
  }
  return strLine.substr(0, nColon) + strLine.substr(nEnd);
}

std::vector<std::string> WithoutLineNumbers(const std::vector<std::string>& vecLines) {
  std::vector<std::string> vecResult;
  for (const std::string& strLine : vecLines) vecResult.push_back(WithoutLineNumber(strLine));
  return vecResult;
}

// The exit status of crackhost with the arguments, or -1.
int RunCrackhost(const std::vector<std::string>& vecArgs) {
  CArgList argv(CRACKHOST_PATH, vecArgs);
  pid_t nPid = 0;
  if (posix_spawn(&nPid, CRACKHOST_PATH, nullptr, nullptr, argv.Get(), environ) != 0) {
    return -1;
  }
  int nStatus = 0;
  if (waitpid(nPid, &nStatus, 0) != nPid || !WIFEXITED(nStatus)) return -1;
  return WEXITSTATUS(nStatus);
}

// Reports the first line where the two differ.
void ExpectSameLines(const std::vector<std::string>& vecGolden,
                     const std::vector<std::string>& vecActual, const char* pszWhat) {
  size_t nCommon = std::min(vecGolden.size(), vecActual.size());
  for (size_t i = 0; i < nCommon; ++i) {
    if (vecGolden[i] != vecActual[i]) {
      ADD_FAILURE() << pszWhat << " differ first at line " << i + 1
                    << "\n  golden: " << vecGolden[i] << "\n  actual: " << vecActual[i];
      return;
    }
  }
  EXPECT_EQ(vecGolden.size(), vecActual.size()) << pszWhat << ": line counts differ";
}

// With CRACK_UPDATE_GOLDEN=1 the test writes the golden files from this run
// instead of comparing: for a change that is meant to alter what the
// detector says, never for an optimisation.
TEST(ReplayGoldenTest, GeneratedLogGivesTheRecordedMessagesAndLogLines) {
  CTempRoot dir;
  const std::string strInput = dir.RealPath("/auth.log");
  const std::string strOutput = dir.RealPath("/messages.jsonl");
  const std::string strLog = dir.RealPath("/crackhost.log");
  {
    CAuthLogGenerator generator(kSeed, kLogStart);
    std::ofstream out(strInput, std::ios::binary);
    for (int i = 0; i < kLines; ++i) out << generator.NextLine();
  }
  // The module's default: no campaign checks, which crackhost turns on.
  ASSERT_EQ(0, RunCrackhost({"replay", "--set", "crack_campaign_check=0", "--output", strOutput,
                             "--log-level", "4", "--log", strLog, strInput}));
  std::vector<std::string> vecMessages = ReadLines(strOutput);
  std::vector<std::string> vecLog = WithoutLineNumbers(ReadLines(strLog));
  // A replay that read nothing would pass against empty golden files.
  ASSERT_GT(vecMessages.size(), 5000u);
  ASSERT_GT(vecLog.size(), 5000u);

  const char* pszUpdate = getenv("CRACK_UPDATE_GOLDEN");
  if (pszUpdate != nullptr && std::string(pszUpdate) == "1") {
    WriteLines(kGoldenMessages, vecMessages);
    WriteLines(kGoldenLog, vecLog);
    GTEST_SKIP() << "golden files written";
  }
  ExpectSameLines(ReadLines(kGoldenMessages), vecMessages, "messages");
  ExpectSameLines(ReadLines(kGoldenLog), vecLog, "log lines");
}

}  // namespace
