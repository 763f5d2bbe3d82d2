#include "EventCheck/LoginFileTailer.h"

#include <algorithm>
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
// at, and copies whose bytes are compared; files that came to the path
// between two reads looked at.
const size_t kMaxDirEntries = 4096;
const int kMaxCopyCandidates = 64;
const int kMaxBetweenCandidates = 64;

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

// True when the file's first bytes are those of a compressed file (gzip,
// bzip2, xz, zstd, lz4): a rotated log that was compressed, no log.
bool LooksCompressed(vek::CFileCom& file) {
  unsigned char szHead[6] = {};
  if (!file.seek(0, vek::CFileCom::FileComSeekBegin)) return false;
  long nRead = file.read(reinterpret_cast<char*>(szHead), sizeof(szHead));
  if (nRead < 4) return false;
  static const unsigned char kMagics[][4] = {
      {0x1f, 0x8b, 0, 0},       {'B', 'Z', 'h', 0},       {0xfd, '7', 'z', 'X'},
      {0x28, 0xb5, 0x2f, 0xfd}, {0x04, 0x22, 0x4d, 0x18},
  };
  static const size_t kMagicLengths[] = {2, 3, 4, 4, 4};
  for (size_t i = 0; i < sizeof(kMagicLengths) / sizeof(kMagicLengths[0]); ++i) {
    if (std::equal(kMagics[i], kMagics[i] + kMagicLengths[i], szHead)) return true;
  }
  return false;
}

// The open file and its status; null when none is open or it cannot be
// asked.
bool FollowedStatus(CLoginFileMonitorInfo& info, vek::stFileStatus& status) {
  return info.m_pFile && info.m_pFile->status(status);
}

// Closes the followed file, remembering it (while it still has a name) as
// left, so that it is never taken again as a file that was at the path
// between two reads.
void LeaveFollowed(CLoginFileMonitorInfo& info) {
  vek::stFileStatus left;
  if (FollowedStatus(info, left) && left.nLinks > 0) {
    info.m_vecDone.push_back({left.nDevice, left.nInode, left.nModifiedNs});
    if (info.m_vecDone.size() > CLoginFileMonitorInfo::kMaxDone) {
      info.m_vecDone.erase(info.m_vecDone.begin());
    }
  }
  info.m_pFile.reset();
  info.m_nNulRun = 0;
}

}  // namespace

CLoginFileTailer::CLoginFileTailer(CLoginFileMonitorInfo& info, size_t nMaxLineLength)
    : m_info(info), m_nMaxLineLength(nMaxLineLength) {}

CLoginFileTailer::~CLoginFileTailer() { m_pReader.reset(); }

bool CLoginFileTailer::NeedsRead(CLoginFileMonitorInfo& info) {
  vek::stFileStatus atPath;
  const bool bRegular = RegularAtPath(info, atPath);
  vek::stFileStatus followed;
  if (!info.m_pFile) {
    // Nothing at the path: a file seen before is looked for once.
    if (!bRegular) return info.m_bIdentity;
    return !SameFile(info, atPath) || atPath.nSize != info.m_nFilePos;
  }
  if (!info.m_pFile->status(followed) || followed.nSize != info.m_nFilePos) return true;
  const bool bSame = bRegular && SameFile(info, atPath);
  // Left the path since the last look: noted at once.
  if (info.m_eFollow == CLoginFileMonitorInfo::kAtPath) return !bSame;
  if (bSame) return true;  // back at its path
  // Read to its end: a new file at the path with something in it is taken.
  return bRegular && atPath.nSize > 0;
}

bool CLoginFileTailer::StartAtEnd(CLoginFileMonitorInfo& info) {
  vek::stFileStatus atPath;
  if (!RegularAtPath(info, atPath)) return false;
  info.m_strTail.clear();
  // What was followed and is not read on (skipped while the source is off)
  // is left for good.
  if (!SameFile(info, atPath) || info.m_eFollow != CLoginFileMonitorInfo::kAtPath) {
    LeaveFollowed(info);
  }
  std::unique_ptr<vek::CFileCom> pFile(new vek::CFileCom(info.m_strFilePath));
  if (pFile->open(vek::CFileCom::FileComOpenRead) && pFile->status(atPath) && atPath.bRegular) {
    pFile->seek(atPath.nSize, vek::CFileCom::FileComSeekBegin);
    {
      vek::CFileLineReader reader(*pFile);
      reader.SetEndOfFile(atPath.nSize);
      reader.bytesBefore(CLoginFileMonitorInfo::kTailSize, info.m_strTail);
    }
    info.m_pFile = std::move(pFile);
  } else {
    // Not readable now: opened once it is.
    info.m_pFile.reset();
  }
  info.m_nFilePos = atPath.nSize;
  info.m_nSeenSize = atPath.nSize;
  TakeIdentity(info, atPath);
  info.m_eFollow = CLoginFileMonitorInfo::kAtPath;
  info.m_strRotatedPath.clear();
  info.m_nNulRun = 0;
  return true;
}

void CLoginFileTailer::SkipToEnd(CLoginFileMonitorInfo& info) {
  vek::stFileStatus atPath;
  if (!RegularAtPath(info, atPath)) return;
  vek::stFileStatus followed;
  if (FollowedStatus(info, followed) && SameFile(info, atPath) &&
      followed.nSize == info.m_nFilePos && info.m_eFollow == CLoginFileMonitorInfo::kAtPath) {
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
    const long nLineStart = m_info.m_pFile->pos();
    const bool bRead = m_pReader->readLine(strLine);
    NoteNulRun(nLineStart);
    if (bRead) {
      m_info.m_nFilePos = m_info.m_pFile->pos();
      m_pReader->bytesBefore(CLoginFileMonitorInfo::kTailSize, m_info.m_strTail);
      if (m_pReader->lastLineCut()) {
        LOG_LINE(vek::VEK_LOG_WARN, "log file %s: line at offset %s longer than %d bytes, cut",
                 m_info.m_strFilePath.c_str(), Decimal(nLineStart).c_str(),
                 static_cast<int>(m_nMaxLineLength));
      }
      return true;
    }
    strLine.clear();
    if (m_info.m_pFile->pos() != m_info.m_nFilePos) {
      // NUL bytes passed over.
      m_info.m_nFilePos = m_info.m_pFile->pos();
      m_pReader->bytesBefore(CLoginFileMonitorInfo::kTailSize, m_info.m_strTail);
    }
    if (m_pReader->nulRunGoesOn()) break;  // the rest of the run next time
    // The old file is read to its end; once the writer has moved to the new
    // file at the path, that is taken.
    if (m_eSource == kFollowed && m_bOtherAtPath && m_atPath.nSize > 0) TakeNext();
    break;
  }
  m_eSource = kNone;
  m_pReader.reset();
  return false;
}

void CLoginFileTailer::Open() {
  const bool bAtPath = RegularAtPath(m_info, m_atPath);
  if (!m_info.m_pFile && !TakeUp(bAtPath)) return;
  vek::stFileStatus followed;
  if (!m_info.m_pFile->status(followed)) return;
  if (bAtPath && SameFile(m_info, m_atPath)) {
    if (m_info.m_eFollow != CLoginFileMonitorInfo::kAtPath) {
      m_info.m_eFollow = CLoginFileMonitorInfo::kAtPath;  // back at its path
      m_info.m_strRotatedPath.clear();
    }
    ReadAtPath(followed);
    return;
  }
  m_bOtherAtPath = bAtPath;
  if (m_info.m_eFollow == CLoginFileMonitorInfo::kAtPath) NoteDeparture(followed);
  ReadFollowed(followed);
}

bool CLoginFileTailer::TakeUp(bool bAtPath) {
  if (bAtPath) {
    std::unique_ptr<vek::CFileCom> pFile(new vek::CFileCom(m_info.m_strFilePath));
    if (!pFile->open(vek::CFileCom::FileComOpenRead)) return false;  // unreadable: try again later
    // The file now open is the one read, whatever the path held a moment ago.
    if (!pFile->status(m_atPath) || !m_atPath.bRegular) return false;
    if (!m_info.m_bIdentity) TakeIdentity(m_info, m_atPath);
    if (SameFile(m_info, m_atPath)) {
      m_info.m_pFile = std::move(pFile);
      m_info.m_eFollow = CLoginFileMonitorInfo::kAtPath;
      return true;
    }
  }
  // The file the offset counts in was never open, and is not at the path:
  // renamed, perhaps, with lines still to read.
  if (!m_info.m_bIdentity) return false;
  if (FindRotated() && OpenRotated()) return true;
  if (bAtPath) {
    LogLost();
    SwitchToPathFile();
  } else {
    LoseRotated();
  }
  return false;
}

void CLoginFileTailer::ReadAtPath(const vek::stFileStatus& followed) {
  if (followed.nSize < m_info.m_nFilePos) {
    // Shrunk in place: what a copying rotation left in a copy is read
    // first; the rest of the file is read from its start.
    if (FindCopy(followed)) {
      m_bOtherAtPath = true;
      vek::stFileStatus copy;
      if (m_info.m_pFile->status(copy)) ReadFollowed(copy);
      return;
    }
    LOG_LINE(vek::VEK_LOG_WARN, "log file size change:%s,%s", Decimal(m_info.m_nFilePos).c_str(),
             Decimal(followed.nSize).c_str());
    if (followed.nSize != 0) CMtIntf::AddExceptonInfo("sys_log_file_size_change", 1, true, false);
    LogTruncationLoss();
    m_info.m_nFilePos = 0;
    m_info.m_nSeenSize = 0;
    m_info.m_strTail.clear();
    m_bRestarted = true;
    return;
  }
  StartReader(*m_info.m_pFile, followed.nSize);
  const std::string strTail = m_info.m_strTail;
  if (!strTail.empty() && m_info.m_nFilePos >= static_cast<long>(strTail.size())) {
    std::string strBefore;
    if (!m_pReader->bytesBefore(strTail.size(), strBefore)) {
      m_pReader.reset();
      return;  // shrinking as we look: next time
    }
    if (strBefore != strTail) {
      // Not the bytes read last: truncated and written again past the
      // offset since, perhaps after a copy was made.
      m_pReader.reset();
      if (FindCopy(followed)) {
        m_bOtherAtPath = true;
        vek::stFileStatus copy;
        if (m_info.m_pFile->status(copy)) ReadFollowed(copy);
        return;
      }
      LOG_LINE(vek::VEK_LOG_WARN, "log file %s rewritten, read from its start",
               m_info.m_strFilePath.c_str());
      LogTruncationLoss();
      m_info.m_nFilePos = 0;
      m_info.m_nSeenSize = 0;
      m_info.m_strTail.clear();
      m_bRestarted = true;
      return;
    }
  }
  m_info.m_nSeenSize = followed.nSize;
  m_eSource = kPath;
}

void CLoginFileTailer::ReadFollowed(const vek::stFileStatus& followed) {
  if (followed.nSize < m_info.m_nFilePos) {
    // Shrunk where it went: what it held past the offset is gone.
    LogTruncationLoss();
    if (m_bOtherAtPath) {
      SwitchToPathFile();
    } else {
      LoseRotated();
    }
    return;
  }
  if (m_info.m_eFollow == CLoginFileMonitorInfo::kLeftPath && !m_info.m_strRotatedPath.empty()) {
    // Renamed once more since: its new name, for whoever watches it.
    vek::stFileStatus there;
    if (!vek::CFileInfo(m_info.m_strRotatedPath).status(there) || !SameFile(m_info, there)) {
      m_info.m_strRotatedPath.clear();
      FindRotated();
    }
  }
  m_info.m_nSeenSize = followed.nSize;
  StartReader(*m_info.m_pFile, followed.nSize);
  m_eSource = kFollowed;
}

void CLoginFileTailer::NoteDeparture(const vek::stFileStatus& followed) {
  m_info.m_eFollow = CLoginFileMonitorInfo::kLeftPath;
  m_info.m_strRotatedPath.clear();
  if (FindRotated()) return;
  if (followed.nLinks == 0) {
    LOG_LINE(vek::VEK_LOG_INFO, "log file %s deleted, reading its rest",
             m_info.m_strFilePath.c_str());
  } else {
    LOG_LINE(vek::VEK_LOG_INFO, "log file %s moved out of its directory, reading its rest",
             m_info.m_strFilePath.c_str());
  }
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
    std::unique_ptr<vek::CFileCom> pCopy(new vek::CFileCom(strCandidate));
    if (!pCopy->open(vek::CFileCom::FileComOpenRead) || !pCopy->status(status) ||
        !pCopy->seek(nPos, vek::CFileCom::FileComSeekBegin)) {
      continue;
    }
    std::string strBefore;
    {
      vek::CFileLineReader reader(*pCopy);
      reader.SetEndOfFile(status.nSize);
      if (!reader.bytesBefore(strTail.size(), strBefore) || strBefore != strTail) continue;
    }
    TakeIdentity(m_info, status);
    m_info.m_pFile = std::move(pCopy);
    m_info.m_eFollow = CLoginFileMonitorInfo::kCopy;
    m_info.m_strRotatedPath = strCandidate;
    LOG_LINE(vek::VEK_LOG_INFO, "log file %s rotated to %s, reading its rest",
             m_info.m_strFilePath.c_str(), strCandidate.c_str());
    return true;
  }
  return false;
}

bool CLoginFileTailer::OpenRotated() {
  std::unique_ptr<vek::CFileCom> pFile(new vek::CFileCom(m_info.m_strRotatedPath));
  vek::stFileStatus status;
  if (!pFile->open(vek::CFileCom::FileComOpenRead) || !pFile->status(status) || !status.bRegular ||
      !SameFile(m_info, status) || status.nSize < m_info.m_nFilePos) {
    return false;
  }
  m_info.m_pFile = std::move(pFile);
  m_info.m_eFollow = CLoginFileMonitorInfo::kLeftPath;
  return true;
}

void CLoginFileTailer::TakeNext() {
  m_pReader.reset();
  if (m_info.m_eFollow == CLoginFileMonitorInfo::kLeftPath && FindBetween()) return;
  SwitchToPathFile();
}

bool CLoginFileTailer::FindBetween() {
  vek::stFileStatus followed;
  if (!FollowedStatus(m_info, followed)) return false;
  vek::CFileInfo pathInfo(m_info.m_strFilePath);
  const std::string strOwnName = pathInfo.GetFileName();
  vek::CDirCom dir(pathInfo.GetParentDir());
  std::vector<std::string> vecNames;
  if (!dir.entryList(vecNames, kMaxDirEntries)) return false;
  auto done = [this](const vek::stFileStatus& status) {
    for (const CLoginFileMonitorInfo::stDoneFile& file : m_info.m_vecDone) {
      if (file.nDevice == status.nDevice && file.nInode == status.nInode &&
          file.nModifiedNs == status.nModifiedNs) {
        return true;
      }
    }
    return false;
  };
  std::string strBest;
  vek::stFileStatus best;
  int nCandidates = 0;
  // From the oldest name down: rotations number the older files higher.
  for (auto it = vecNames.rbegin(); it != vecNames.rend(); ++it) {
    const std::string& strName = *it;
    if (strName.size() <= strOwnName.size() ||
        strName.compare(0, strOwnName.size(), strOwnName) != 0) {
      continue;
    }
    const std::string strCandidate = dir.absoluteFilePath(strName);
    vek::stFileStatus status;
    if (!vek::CFileInfo(strCandidate).status(status) || !status.bRegular || status.nSize == 0 ||
        status.nDevice != followed.nDevice || SameFile(m_info, status) ||
        (status.nDevice == m_atPath.nDevice && status.nInode == m_atPath.nInode) ||
        status.nModifiedNs < followed.nModifiedNs || done(status)) {
      continue;
    }
    if (++nCandidates > kMaxBetweenCandidates) break;
    if (!strBest.empty() && status.nModifiedNs >= best.nModifiedNs) continue;
    vek::CFileCom candidate(strCandidate);
    if (!candidate.open(vek::CFileCom::FileComOpenRead) || LooksCompressed(candidate)) continue;
    strBest = strCandidate;
    best = status;
  }
  if (strBest.empty()) return false;
  std::unique_ptr<vek::CFileCom> pFile(new vek::CFileCom(strBest));
  vek::stFileStatus opened;
  if (!pFile->open(vek::CFileCom::FileComOpenRead) || !pFile->status(opened) ||
      opened.nDevice != best.nDevice || opened.nInode != best.nInode) {
    return false;
  }
  Leave();
  LOG_LINE(vek::VEK_LOG_WARN,
           "log file %s: %s was at its path between two reads, read from its start",
           m_info.m_strFilePath.c_str(), strBest.c_str());
  m_info.m_pFile = std::move(pFile);
  TakeIdentity(m_info, opened);
  m_info.m_eFollow = CLoginFileMonitorInfo::kLeftPath;
  m_info.m_strRotatedPath = strBest;
  m_info.m_nFilePos = 0;
  m_info.m_nSeenSize = 0;
  m_info.m_strTail.clear();
  m_bRestarted = true;
  return true;
}

void CLoginFileTailer::StartReader(vek::CFileCom& file, long nSize) {
  file.seek(m_info.m_nFilePos, vek::CFileCom::FileComSeekBegin);
  m_pReader.reset(new vek::CFileLineReader(file));
  m_pReader->SetMaxLineLength(m_nMaxLineLength);
  m_pReader->SetEndOfFile(nSize);
}

void CLoginFileTailer::SwitchToPathFile() {
  m_pReader.reset();
  if (m_atPath.nSize < m_info.m_nFilePos) {
    LOG_LINE(vek::VEK_LOG_WARN, "log file size change:%s,%s", Decimal(m_info.m_nFilePos).c_str(),
             Decimal(m_atPath.nSize).c_str());
    if (m_atPath.nSize != 0) CMtIntf::AddExceptonInfo("sys_log_file_size_change", 1, true, false);
  } else {
    LOG_LINE(vek::VEK_LOG_WARN, "log file %s replaced, read from its start",
             m_info.m_strFilePath.c_str());
  }
  Leave();
  // The file at the path is opened by the next read, which checks it is
  // still the one seen.
  TakeIdentity(m_info, m_atPath);
  m_info.m_eFollow = CLoginFileMonitorInfo::kAtPath;
  m_info.m_nFilePos = 0;
  m_info.m_nSeenSize = 0;
  m_info.m_strTail.clear();
  m_info.m_strRotatedPath.clear();
  m_bOtherAtPath = false;
  m_bRestarted = true;
}

void CLoginFileTailer::Leave() {
  m_pReader.reset();
  LeaveFollowed(m_info);
}

void CLoginFileTailer::LogTruncationLoss() const {
  // Lines appended after the last read and truncated before this one are
  // beyond anyone's knowledge: the count is of what was seen.
  const long nLost = m_info.m_nSeenSize - m_info.m_nFilePos;
  if (nLost <= 0) return;
  LOG_LINE(vek::VEK_LOG_ERROR, "log file %s truncated, %s bytes not read are lost",
           m_info.m_strFilePath.c_str(), Decimal(nLost).c_str());
}

void CLoginFileTailer::NoteNulRun(long nFrom) {
  const long nSkipped = m_pReader->nulBytesSkipped();
  if (nSkipped > 0) {
    if (m_info.m_nNulRun == 0) m_info.m_nNulRunStart = nFrom;
    m_info.m_nNulRun += nSkipped;
  }
  if (m_info.m_nNulRun == 0 || m_pReader->nulRunGoesOn()) return;
  LOG_LINE(vek::VEK_LOG_WARN, "log file %s: %s NUL bytes at offset %s skipped",
           m_info.m_strFilePath.c_str(), Decimal(m_info.m_nNulRun).c_str(),
           Decimal(m_info.m_nNulRunStart).c_str());
  m_info.m_nNulRun = 0;
}

void CLoginFileTailer::LogLost() const {
  LOG_LINE(vek::VEK_LOG_WARN, "log file %s left its path and was not found beside it",
           m_info.m_strFilePath.c_str());
}

void CLoginFileTailer::LoseRotated() {
  LogLost();
  Leave();
  m_info.m_bIdentity = false;
  m_info.m_eFollow = CLoginFileMonitorInfo::kAtPath;
  m_info.m_nFilePos = 0;
  m_info.m_nSeenSize = 0;
  m_info.m_strTail.clear();
  m_info.m_strRotatedPath.clear();
}
