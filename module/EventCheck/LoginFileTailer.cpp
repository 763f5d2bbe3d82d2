#include "EventCheck/LoginFileTailer.h"

#include <vector>

#include "agent/MtIntf.h"
#include "vek/DirCom.h"
#include "vek/LogMessage.h"
#include "vek/StringUtil.h"

#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

namespace {

// These lines belong to the source's tailing.
const char kLogSource[] = "EventCheck/SysLoginLog";

// Bounds of the search for a rotated file: entries of its directory looked
// at, and copies whose bytes are compared.
const size_t kMaxDirEntries = 4096;
const int kMaxCopyCandidates = 64;

std::string Decimal(long nValue) { return vek::CStringUtil::IntToString(nValue, nullptr, 10); }

bool SameFile(const CLoginFileMonitorInfo& info, const vek::stFileStatus& status) {
  return info.m_bIdentity && info.m_nDevice == status.nDevice && info.m_nInode == status.nInode;
}

void TakeIdentity(CLoginFileMonitorInfo& info, const vek::stFileStatus& status) {
  info.m_bIdentity = true;
  info.m_nDevice = status.nDevice;
  info.m_nInode = status.nInode;
}

// True, with `status`, when a regular file is at the path; logs once that
// something else is there.
bool RegularAtPath(CLoginFileMonitorInfo& info, vek::stFileStatus& status) {
  if (!vek::CFileInfo(info.m_strFilePath).status(status)) return false;
  if (status.bRegular) {
    info.m_bNotRegular = false;
    return true;
  }
  if (!info.m_bNotRegular) {
    info.m_bNotRegular = true;
    LOG_LINE(vek::VEK_LOG_WARN, "log file %s is not a regular file, skipped",
             info.m_strFilePath.c_str());
  }
  return false;
}

}  // namespace

CLoginFileTailer::CLoginFileTailer(CLoginFileMonitorInfo& info, size_t nMaxLineLength)
    : m_info(info), m_nMaxLineLength(nMaxLineLength) {}

CLoginFileTailer::~CLoginFileTailer() {
  m_pReader.reset();
  m_pFile.reset();
}

bool CLoginFileTailer::HasWork(CLoginFileMonitorInfo& info) {
  vek::stFileStatus atPath;
  const bool bRegular = RegularAtPath(info, atPath);
  if (!info.m_strRotatedPath.empty()) {
    vek::stFileStatus rotated;
    if (!vek::CFileInfo(info.m_strRotatedPath).status(rotated) || !SameFile(info, rotated)) {
      return true;  // moved on again: look for it
    }
    if (rotated.nSize != info.m_nFilePos) return true;
    // Read to its end: a new file at the path with something in it is taken.
    return bRegular && !SameFile(info, atPath) && atPath.nSize > 0;
  }
  // Nothing at the path: a file seen before is looked for once.
  if (!bRegular) return info.m_bIdentity;
  return !SameFile(info, atPath) || atPath.nSize != info.m_nFilePos;
}

bool CLoginFileTailer::StartAtEnd(CLoginFileMonitorInfo& info) {
  vek::stFileStatus atPath;
  if (!RegularAtPath(info, atPath)) return false;
  info.m_strTail.clear();
  vek::CFileCom file(info.m_strFilePath);
  if (file.open(vek::CFileCom::FileComOpenRead) && file.status(atPath) && atPath.bRegular) {
    file.seek(atPath.nSize, vek::CFileCom::FileComSeekBegin);
    vek::CFileLineReader reader(file);
    reader.SetEndOfFile(atPath.nSize);
    reader.bytesBefore(CLoginFileMonitorInfo::kTailSize, info.m_strTail);
  }
  info.m_nFilePos = atPath.nSize;
  TakeIdentity(info, atPath);
  info.m_strRotatedPath.clear();
  return true;
}

void CLoginFileTailer::SkipToEnd(CLoginFileMonitorInfo& info) {
  vek::stFileStatus atPath;
  if (!RegularAtPath(info, atPath)) return;
  if (SameFile(info, atPath) && atPath.nSize == info.m_nFilePos && info.m_strRotatedPath.empty()) {
    return;
  }
  StartAtEnd(info);
}

bool CLoginFileTailer::Resume(CLoginFileMonitorInfo& info) {
  if (!info.m_bIdentity) {
    // Saved before any regular file was at the path: one that is there now
    // was made since, and is read from its start.
    info.m_nFilePos = 0;
    info.m_strTail.clear();
    info.m_strRotatedPath.clear();
    return true;
  }
  CLoginFileTailer tailer(info, 0);
  if (tailer.ResumeSaved()) return true;
  if (!StartAtEnd(info)) {
    info.m_bIdentity = false;
    info.m_nFilePos = 0;
    info.m_strTail.clear();
    info.m_strRotatedPath.clear();
  }
  return false;
}

bool CLoginFileTailer::ResumeSaved() {
  if (m_info.m_nFilePos < 0 || m_info.m_strTail.size() > CLoginFileMonitorInfo::kTailSize) {
    return false;
  }
  vek::stFileStatus atPath;
  if (RegularAtPath(m_info, atPath) && SameFile(m_info, atPath)) {
    if (atPath.nSize >= m_info.m_nFilePos && TailAt(m_info.m_strFilePath)) {
      m_info.m_strRotatedPath.clear();
      return true;
    }
    // Shrunk or written anew in place: the copy that a copying rotation
    // made holds the rest.
    return FindCopy(atPath) && TailAt(m_info.m_strRotatedPath);
  }
  // Another file, or none, at the path: the one saved was renamed.
  vek::stFileStatus rotated;
  return FindRotated() && vek::CFileInfo(m_info.m_strRotatedPath).status(rotated) &&
         rotated.nSize >= m_info.m_nFilePos && TailAt(m_info.m_strRotatedPath);
}

bool CLoginFileTailer::TailAt(const std::string& strPath) const {
  const std::string& strTail = m_info.m_strTail;
  // A position past the start whose bytes are not known cannot be checked.
  if (strTail.empty()) return m_info.m_nFilePos == 0;
  if (m_info.m_nFilePos < static_cast<long>(strTail.size())) return false;
  vek::CFileCom file(strPath);
  vek::stFileStatus status;
  if (!file.open(vek::CFileCom::FileComOpenRead) || !file.status(status) ||
      status.nSize < m_info.m_nFilePos ||
      !file.seek(m_info.m_nFilePos, vek::CFileCom::FileComSeekBegin)) {
    return false;
  }
  vek::CFileLineReader reader(file);
  reader.SetEndOfFile(status.nSize);
  std::string strBefore;
  return reader.bytesBefore(strTail.size(), strBefore) && strBefore == strTail;
}

bool CLoginFileTailer::NextLine(std::string& strLine) {
  strLine.clear();
  if (!m_bOpened) {
    m_bOpened = true;
    Open();
  }
  while (m_eSource != kNone) {
    const long nLineStart = m_pFile->pos();
    if (m_pReader->readLine(strLine)) {
      m_info.m_nFilePos = m_pFile->pos();
      m_pReader->bytesBefore(CLoginFileMonitorInfo::kTailSize, m_info.m_strTail);
      if (m_pReader->lastLineCut()) {
        LOG_LINE(vek::VEK_LOG_WARN, "log file %s: line at offset %s longer than %d bytes, cut",
                 m_info.m_strFilePath.c_str(), Decimal(nLineStart).c_str(),
                 static_cast<int>(m_nMaxLineLength));
      }
      return true;
    }
    strLine.clear();
    // The old file is read to its end; once the writer has moved to the new
    // file at the path, that is taken from its start.
    if (m_eSource == kRotated && m_bOtherAtPath && m_atPath.nSize > 0) SwitchToPathFile();
    m_eSource = kNone;
  }
  m_pReader.reset();
  m_pFile.reset();
  return false;
}

void CLoginFileTailer::Open() {
  vek::CFileCom* pPathFile = nullptr;
  std::unique_ptr<vek::CFileCom> pOpened;
  bool bAtPath = RegularAtPath(m_info, m_atPath);
  if (bAtPath) {
    pOpened.reset(new vek::CFileCom(m_info.m_strFilePath));
    if (!pOpened->open(vek::CFileCom::FileComOpenRead)) return;  // unreadable: try again later
    // The file now open is the one read, whatever the path held a moment ago.
    if (!pOpened->status(m_atPath) || !m_atPath.bRegular) return;
    pPathFile = pOpened.get();
  }

  if (pPathFile == nullptr) {
    // Nothing, or no regular file, at the path: the file that was there may
    // have been renamed, with lines still to read.
    if (!m_info.m_bIdentity) return;
    if (FindRotated() && ReadRotated()) return;
    LoseRotated();
    return;
  }
  if (!m_info.m_bIdentity) TakeIdentity(m_info, m_atPath);
  if (SameFile(m_info, m_atPath)) {
    m_info.m_strRotatedPath.clear();
    if (m_atPath.nSize < m_info.m_nFilePos) {
      // Shrunk in place: what a copying rotation left in a copy is read
      // first; the rest of the file is read from its start.
      if (FindCopy(m_atPath) && ReadRotated()) {
        m_bOtherAtPath = true;
        return;
      }
      LOG_LINE(vek::VEK_LOG_WARN, "log file size change:%s,%s", Decimal(m_info.m_nFilePos).c_str(),
               Decimal(m_atPath.nSize).c_str());
      if (m_atPath.nSize != 0) {
        CMtIntf::AddExceptonInfo("sys_log_file_size_change", 1, true, false);
      }
      m_info.m_nFilePos = 0;
      m_info.m_strTail.clear();
      m_bRestarted = true;
      return;
    }
    m_pFile = std::move(pOpened);
    StartReader(*m_pFile, m_atPath.nSize);
    const std::string strTail = m_info.m_strTail;
    if (!strTail.empty() && m_info.m_nFilePos >= static_cast<long>(strTail.size())) {
      std::string strBefore;
      if (!m_pReader->bytesBefore(strTail.size(), strBefore)) {
        m_pReader.reset();
        m_pFile.reset();
        return;  // shrinking as we look: next time
      }
      if (strBefore != strTail) {
        // Not the bytes read last: truncated and written again past the
        // offset since, perhaps after a copy was made.
        m_pReader.reset();
        m_pFile.reset();
        if (FindCopy(m_atPath) && ReadRotated()) {
          m_bOtherAtPath = true;
          return;
        }
        LOG_LINE(vek::VEK_LOG_WARN, "log file %s rewritten, read from its start",
                 m_info.m_strFilePath.c_str());
        m_info.m_nFilePos = 0;
        m_info.m_strTail.clear();
        m_bRestarted = true;
        return;
      }
    }
    m_eSource = kPath;
    return;
  }
  // Another file is at the path: the rest of the old one comes first.
  m_bOtherAtPath = true;
  if (FindRotated() && ReadRotated()) return;
  LogLost();
  SwitchToPathFile();
}

bool CLoginFileTailer::FindRotated() {
  if (!m_info.m_bIdentity) return false;
  vek::stFileStatus status;
  if (!m_info.m_strRotatedPath.empty() && vek::CFileInfo(m_info.m_strRotatedPath).status(status) &&
      status.bRegular && SameFile(m_info, status)) {
    return true;
  }
  vek::CFileInfo pathInfo(m_info.m_strFilePath);
  const std::string strOwnName = pathInfo.GetFileName();
  vek::CDirCom dir(pathInfo.GetParentDir());
  std::vector<std::string> vecNames;
  if (!dir.entryList(vecNames, kMaxDirEntries)) return false;
  for (const std::string& strName : vecNames) {
    if (strName == strOwnName) continue;
    std::string strCandidate = dir.absoluteFilePath(strName);
    if (vek::CFileInfo(strCandidate).status(status) && status.bRegular &&
        SameFile(m_info, status)) {
      m_info.m_strRotatedPath = strCandidate;
      LOG_LINE(vek::VEK_LOG_INFO, "log file %s rotated to %s, reading its rest",
               m_info.m_strFilePath.c_str(), strCandidate.c_str());
      return true;
    }
  }
  m_info.m_strRotatedPath.clear();
  return false;
}

bool CLoginFileTailer::FindCopy(const vek::stFileStatus& atPath) {
  const std::string strTail = m_info.m_strTail;
  const long nPos = m_info.m_nFilePos;
  if (strTail.empty() || nPos < static_cast<long>(strTail.size())) return false;
  vek::CFileInfo pathInfo(m_info.m_strFilePath);
  const std::string strOwnName = pathInfo.GetFileName();
  vek::CDirCom dir(pathInfo.GetParentDir());
  std::vector<std::string> vecNames;
  if (!dir.entryList(vecNames, kMaxDirEntries)) return false;
  int nCandidates = 0;
  for (const std::string& strName : vecNames) {
    if (strName.size() <= strOwnName.size() ||
        strName.compare(0, strOwnName.size(), strOwnName) != 0) {
      continue;
    }
    std::string strCandidate = dir.absoluteFilePath(strName);
    vek::stFileStatus status;
    if (!vek::CFileInfo(strCandidate).status(status) || !status.bRegular || status.nSize < nPos ||
        (status.nDevice == atPath.nDevice && status.nInode == atPath.nInode)) {
      continue;
    }
    if (++nCandidates > kMaxCopyCandidates) break;
    vek::CFileCom copy(strCandidate);
    if (!copy.open(vek::CFileCom::FileComOpenRead) ||
        !copy.seek(nPos, vek::CFileCom::FileComSeekBegin)) {
      continue;
    }
    vek::CFileLineReader reader(copy);
    reader.SetEndOfFile(status.nSize);
    std::string strBefore;
    if (!reader.bytesBefore(strTail.size(), strBefore) || strBefore != strTail) continue;
    TakeIdentity(m_info, status);
    m_info.m_strRotatedPath = strCandidate;
    LOG_LINE(vek::VEK_LOG_INFO, "log file %s rotated to %s, reading its rest",
             m_info.m_strFilePath.c_str(), strCandidate.c_str());
    return true;
  }
  return false;
}

bool CLoginFileTailer::ReadRotated() {
  std::unique_ptr<vek::CFileCom> pFile(new vek::CFileCom(m_info.m_strRotatedPath));
  vek::stFileStatus status;
  if (!pFile->open(vek::CFileCom::FileComOpenRead) || !pFile->status(status) || !status.bRegular ||
      !SameFile(m_info, status) || status.nSize < m_info.m_nFilePos) {
    return false;
  }
  m_pFile = std::move(pFile);
  StartReader(*m_pFile, status.nSize);
  m_eSource = kRotated;
  return true;
}

void CLoginFileTailer::StartReader(vek::CFileCom& file, long nSize) {
  file.seek(m_info.m_nFilePos, vek::CFileCom::FileComSeekBegin);
  m_pReader.reset(new vek::CFileLineReader(file));
  m_pReader->SetMaxLineLength(m_nMaxLineLength);
  m_pReader->SetEndOfFile(nSize);
}

void CLoginFileTailer::SwitchToPathFile() {
  if (m_atPath.nSize < m_info.m_nFilePos) {
    LOG_LINE(vek::VEK_LOG_WARN, "log file size change:%s,%s", Decimal(m_info.m_nFilePos).c_str(),
             Decimal(m_atPath.nSize).c_str());
    if (m_atPath.nSize != 0) CMtIntf::AddExceptonInfo("sys_log_file_size_change", 1, true, false);
  } else {
    LOG_LINE(vek::VEK_LOG_WARN, "log file %s replaced, read from its start",
             m_info.m_strFilePath.c_str());
  }
  TakeIdentity(m_info, m_atPath);
  m_info.m_nFilePos = 0;
  m_info.m_strTail.clear();
  m_info.m_strRotatedPath.clear();
  m_bOtherAtPath = false;
  m_bRestarted = true;
}

void CLoginFileTailer::LogLost() const {
  LOG_LINE(vek::VEK_LOG_WARN, "log file %s left its path and was not found beside it",
           m_info.m_strFilePath.c_str());
}

void CLoginFileTailer::LoseRotated() {
  LogLost();
  m_info.m_bIdentity = false;
  m_info.m_nFilePos = 0;
  m_info.m_strTail.clear();
  m_info.m_strRotatedPath.clear();
}
