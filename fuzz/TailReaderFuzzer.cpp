// The tail reader on arbitrary file contents and rotations: the input is a
// script of appends (any bytes: NUL, no line end, lines far longer than the
// longest line kept), truncations, extensions by a hole, rewrites and
// removals of the tailed log, rotations by renaming (the writer going on in
// the old file for a while) and by copying and truncating, between which
// GetLine and the source's parse step read it. Checks that every line
// returned is bounded and holds no line end and no NUL byte, that the saved
// offset only moves forward within the file it counts in (past NUL bytes
// only, when no line is read), or back to a file's start, and that the parse
// step ends.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzHost.h"
#include "vek/MutexLockUtil.h"
#include "EventCheck/LoginFileMonitorInfo.h"
#include "EventCheck/SysLoginLog.h"
#include "CrackProtocolSender.h"

namespace {

const char kLog[] = "/var/log/auth.log";
const char kRotated[] = "/var/log/auth.log.1";
const char kRotatedTwice[] = "/var/log/auth.log.2";
// Each file stays below this size, so one input cannot take long.
const long kMaxFileSize = 1 << 20;
const long kReportRuns = 1000;

CSysLoginLog* s_pLog = nullptr;
long s_nRuns = 0;

long FileSize(const std::string& strPath) {
  std::error_code ec;
  uintmax_t nSize = std::filesystem::file_size(strPath, ec);
  return ec ? -1 : static_cast<long>(nSize);
}

void Append(const std::string& strPath, const std::string& strBytes) {
  long nSize = FileSize(strPath);
  if (nSize < 0) nSize = 0;
  if (nSize + static_cast<long>(strBytes.size()) > kMaxFileSize) return;
  std::ofstream out(strPath, std::ios::binary | std::ios::app);
  out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

void Fail(const char* pszWhat) {
  fprintf(stderr, "tail reader: %s\n", pszWhat);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzHost* pHost = CFuzzHost::Get();
  if (s_pLog == nullptr) {
    s_pLog = new CSysLoginLog();
    s_pLog->SetEnable(true);
    CSingleton<CCrackProtocolSender>::GetInstance()->SetCheckTimeEnable(false);
  }
  ++s_nRuns;
  const std::string strReal = pHost->RealPath(kLog);
  const std::string strRotated = pHost->RealPath(kRotated);
  pHost->RemoveFile(kRotated);
  pHost->RemoveFile(kRotatedTwice);
  pHost->WriteFile(kLog, "");
  linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
  pInfo->m_strFilePath = kLog;

  FuzzedDataProvider provider(pData, nSize);
  std::error_code ec;
  while (provider.remaining_bytes() > 0) {
    switch (provider.ConsumeIntegralInRange<int>(0, 10)) {
      case 0:
        Append(strReal, provider.ConsumeRandomLengthString(4096));
        break;
      case 1: {
        // A line far past the longest line kept, with or without its end.
        std::string strLong(
            provider.ConsumeIntegralInRange<size_t>(0, 3 * CSysLoginLog::kMaxLineLength), 'a');
        if (provider.ConsumeBool()) strLong += '\n';
        Append(strReal, strLong);
        break;
      }
      case 2: {
        long nFileSize = FileSize(strReal);
        if (nFileSize < 0) break;
        std::filesystem::resize_file(
            strReal, static_cast<uintmax_t>(provider.ConsumeIntegralInRange<long>(0, nFileSize)),
            ec);
        break;
      }
      case 3:
        pHost->WriteFile(kLog, provider.ConsumeRandomLengthString(4096));
        break;
      case 4:
        pHost->RemoveFile(kLog);
        break;
      case 5: {
        int nCalls = provider.ConsumeIntegralInRange<int>(1, 60);
        for (int i = 0; i < nCalls; ++i) {
          long nBefore = pInfo->m_nFilePos;
          std::string strLine;
          bool bRead = false;
          {
            vek::CMutexLockUtil guard(s_pLog->SourceLock());  // as GetLine asks
            bRead = s_pLog->GetLine(pInfo, strLine);
          }
          // The file the offset counts in: the one the record holds open,
          // else the log.
          long nFileSize =
              pInfo->m_pFile ? pInfo->m_pFile->size() : FileSize(pHost->RealPath(kLog));
          if (bRead) {
            if (strLine.size() > CSysLoginLog::kMaxLineLength) Fail("line over the limit");
            if (strLine.find('\n') != std::string::npos) Fail("line end inside a line");
            if (strLine.find('\0') != std::string::npos) Fail("NUL byte inside a line");
            if (pInfo->m_nFilePos <= nBefore) Fail("offset did not move forward");
            if (pInfo->m_nFilePos > nFileSize) Fail("offset past the end of the file");
          } else {
            if (!strLine.empty()) Fail("text without a line");
            if (pInfo->m_nFilePos > nBefore && pInfo->m_pFile) {
              // Only NUL bytes, and the line ends right after them, are
              // passed over without a line.
              if (pInfo->m_nFilePos > nFileSize) Fail("offset past the end of the file");
              std::string strPassed(static_cast<size_t>(pInfo->m_nFilePos - nBefore), '\0');
              pInfo->m_pFile->seek(nBefore, vek::CFileCom::FileComSeekBegin);
              long nGot = pInfo->m_pFile->read(&strPassed[0], static_cast<long>(strPassed.size()));
              if (nGot == static_cast<long>(strPassed.size()) &&
                  strPassed.find_first_not_of(std::string("\0\r\n", 3)) != std::string::npos) {
                Fail("offset moved past text without a line");
              }
            } else if (pInfo->m_nFilePos != nBefore && pInfo->m_nFilePos != 0) {
              Fail("offset moved without a line");
            }
          }
        }
        break;
      }
      case 6:
        s_pLog->ParseLoginLogFile(pInfo);
        break;
      case 7:
        // Renamed away; perhaps a new empty file at once.
        std::filesystem::rename(strRotated, pHost->RealPath(kRotatedTwice), ec);
        std::filesystem::rename(strReal, strRotated, ec);
        if (provider.ConsumeBool()) pHost->WriteFile(kLog, "");
        break;
      case 8:
        // Copied, then truncated.
        std::filesystem::rename(strRotated, pHost->RealPath(kRotatedTwice), ec);
        std::filesystem::copy_file(strReal, strRotated, ec);
        std::filesystem::resize_file(strReal, 0, ec);
        break;
      case 9:
        // The writer still at the renamed file.
        Append(strRotated, provider.ConsumeRandomLengthString(512));
        break;
      default: {
        // Extended by a hole, as a sparse file is; perhaps deleted with it.
        long nFileSize = FileSize(strReal);
        if (nFileSize < 0) break;
        long nTo = std::min(kMaxFileSize,
                            nFileSize + provider.ConsumeIntegralInRange<long>(1, kMaxFileSize));
        std::filesystem::resize_file(strReal, static_cast<uintmax_t>(nTo), ec);
        if (provider.ConsumeBool()) pHost->RemoveFile(kLog);
        break;
      }
    }
  }
  if (s_nRuns % kReportRuns == 0) CSingleton<CCrackProtocolSender>::GetInstance()->OnReportTimer();
  pHost->CheckAndClear();
  return 0;
}
