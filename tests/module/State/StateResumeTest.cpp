#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CrackProtocolSender.h"
#include "EventCheck/SysLoginLog.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "support/TextLines.h"

namespace {

const time_t kStart = 1741168862;  // 2025-03-05 10:01:02 UTC
const char kAuthLog[] = "/var/log/auth.log";

// A login log taken up again from a saved position: what a source that
// starts from the saved records reads of what happened to the file while no
// source ran.
class StateResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSingleton<CCrackProtocolSender>::NewInstance();
    m_root.MakeDir("/var/log");
  }
  void TearDown() override { CSingleton<CCrackProtocolSender>::RemoveInstance(); }

  static std::string Line(int nHost) {
    return FailedLine("192.0.2." + std::to_string(nHost), "root");
  }

  // A source that reads the log as it is, then stops: its saved records.
  std::vector<stDetectorState::stFile> SavedAfterReading() {
    CSysLoginLog log;
    log.SetEnable(true);
    log.ParseRecord();
    std::vector<stDetectorState::stFile> vecFiles;
    log.ExportFiles(vecFiles);
    log.UnInit();
    return vecFiles;
  }

  // The addresses whose lines a source started from `vecFiles` reads.
  std::vector<std::string> ReadAfterResuming(const std::vector<stDetectorState::stFile>& vecFiles) {
    m_capture.Clear();
    CSysLoginLog log;
    log.SetResumeFiles(vecFiles);
    log.SetEnable(true);
    for (int i = 0; i < 3; ++i) log.ParseRecord();
    log.UnInit();
    std::vector<std::string> vecAddresses;
    for (const std::string& strBody : m_capture.Bodies("T_MSG_WARN")) {
      size_t nAt = strBody.find("\"warn_ip\":\"") + 11;
      vecAddresses.push_back(strBody.substr(nAt, strBody.find('"', nAt) - nAt));
    }
    return vecAddresses;
  }

  // Rewrites the file's bytes in place, its identity kept.
  void Overwrite(const std::string& strPath, const std::string& strContent) {
    std::fstream file(m_root.RealPath(strPath), std::ios::in | std::ios::out | std::ios::binary);
    file.write(strContent.data(), static_cast<std::streamsize>(strContent.size()));
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CManualClockScope m_clock{kStart};
};

TEST_F(StateResumeTest, SavedFileIsResumedOnlyWhenItOrItsRotationIsFound) {
  const std::string strRotated = std::string(kAuthLog) + ".1";
  struct stCase {
    const char* pszName;
    std::function<void(std::vector<stDetectorState::stFile>&)> whileStopped;
    std::vector<std::string> vecRead;
  };
  const stCase cases[] = {
      {"grown",
       [&](std::vector<stDetectorState::stFile>&) { m_root.AppendFile(kAuthLog, Line(2)); },
       {"192.0.2.2"}},
      {"rewritten in place, as long",
       [&](std::vector<stDetectorState::stFile>&) {
         Overwrite(kAuthLog, Line(9) + Line(9));
         m_root.AppendFile(kAuthLog, Line(2));
       },
       {}},
      {"truncated and written again, no copy",
       [&](std::vector<stDetectorState::stFile>&) { m_root.WriteFile(kAuthLog, Line(2)); },
       {}},
      {"copied and truncated",
       [&](std::vector<stDetectorState::stFile>&) {
         m_root.AppendFile(kAuthLog, Line(2));
         std::filesystem::copy_file(m_root.RealPath(kAuthLog), m_root.RealPath(strRotated));
         std::filesystem::resize_file(m_root.RealPath(kAuthLog), 0);
         m_root.AppendFile(kAuthLog, Line(3));
       },
       {"192.0.2.2", "192.0.2.3"}},
      {"renamed and replaced",
       [&](std::vector<stDetectorState::stFile>&) {
         m_root.AppendFile(kAuthLog, Line(2));
         m_root.Rename(kAuthLog, strRotated);
         m_root.WriteFile(kAuthLog, Line(3));
       },
       {"192.0.2.2", "192.0.2.3"}},
      {"renamed and gone",
       [&](std::vector<stDetectorState::stFile>&) {
         m_root.AppendFile(kAuthLog, Line(2));
         m_root.Rename(kAuthLog, strRotated);
         m_root.Remove(strRotated);
         m_root.WriteFile(kAuthLog, Line(3));
       },
       {}},
      {"another file's identity",
       [&](std::vector<stDetectorState::stFile>& vecFiles) {
         for (stDetectorState::stFile& file : vecFiles) file.nInode += 1000003;
         m_root.AppendFile(kAuthLog, Line(2));
       },
       {}},
      {"its tail another's",
       [&](std::vector<stDetectorState::stFile>& vecFiles) {
         for (stDetectorState::stFile& file : vecFiles) {
           if (!file.strTail.empty()) file.strTail[0] ^= 1;
         }
         m_root.AppendFile(kAuthLog, Line(2));
       },
       {}},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_root.Remove("/var/log");
    m_root.WriteFile(kAuthLog, "");
    std::vector<stDetectorState::stFile> vecFiles;
    {
      // Read up to the first line, which is the last read before the stop.
      CSysLoginLog log;
      log.SetEnable(true);
      m_root.AppendFile(kAuthLog, Line(1) + Line(1));
      log.ParseRecord();
      log.ExportFiles(vecFiles);
      log.UnInit();
    }
    c.whileStopped(vecFiles);
    EXPECT_EQ(c.vecRead, ReadAfterResuming(vecFiles));
    EXPECT_EQ(c.vecRead.empty() ? 1u : 0u,
              m_capture.CountLogs("file /var/log/auth.log is not the one saved"));
  }
}

// A path that had no file when the state was saved: the file made since is
// read from its start, as it would have been.
TEST_F(StateResumeTest, FileMadeWhileStoppedIsReadFromItsStart) {
  std::vector<stDetectorState::stFile> vecFiles = SavedAfterReading();
  ASSERT_EQ(2u, vecFiles.size());
  for (const stDetectorState::stFile& file : vecFiles) EXPECT_FALSE(file.bIdentity);
  m_root.WriteFile(kAuthLog, Line(4));
  EXPECT_EQ(std::vector<std::string>{"192.0.2.4"}, ReadAfterResuming(vecFiles));
}

// Saved positions of paths that discovery no longer finds are forgotten at
// enabling; before it they are saved again as they came.
TEST_F(StateResumeTest, SavedPositionsWaitForTheirPathsUntilEnabling) {
  stDetectorState::stFile gone;
  gone.strPath = "/srv/log/secure";
  gone.bIdentity = true;
  gone.nOffset = 4096;
  CSysLoginLog log;
  log.SetResumeFiles({gone});
  std::vector<stDetectorState::stFile> vecFiles;
  log.ExportFiles(vecFiles);
  ASSERT_EQ(1u, vecFiles.size());
  EXPECT_EQ(4096, vecFiles[0].nOffset);
  log.SetEnable(true);
  vecFiles.clear();
  log.ExportFiles(vecFiles);
  for (const stDetectorState::stFile& file : vecFiles) EXPECT_NE(gone.strPath, file.strPath);
  log.UnInit();
}

}  // namespace
