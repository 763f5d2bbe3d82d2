#include "sinks/ReplaySummary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vek/MutexLockUtil.h"
#include "vek/StringUtil.h"
#include "HostOptions.h"
#include "MessageFields.h"

namespace {

// An ordering key for a syslog stamp "Mmm dd HH:MM:SS" (no year), or -1.
long long StampKey(const std::string& strTime) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (strTime.size() != 15) return -1;
  const char* pMonth = strstr(kMonths, strTime.substr(0, 3).c_str());
  if (pMonth == nullptr || (pMonth - kMonths) % 3 != 0) return -1;
  int nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
  if (sscanf(strTime.c_str() + 4, "%2d %2d:%2d:%2d", &nDay, &nHour, &nMinute, &nSecond) != 4) {
    return -1;
  }
  long long nMonth = (pMonth - kMonths) / 3;
  return ((nMonth * 32 + nDay) * 24 + nHour) * 3600 + nMinute * 60 + nSecond;
}

std::string Padded(const std::string& strText, size_t nWidth, bool bRight) {
  if (strText.size() >= nWidth) return strText;
  std::string strPad(nWidth - strText.size(), ' ');
  return bRight ? strPad + strText : strText + strPad;
}

// Control characters and bytes of no text shown as "?", at most 32 bytes:
// the summary goes to a terminal.
std::string Shown(const std::string& strText) {
  std::string strShown = strText.substr(0, 32);
  for (char& c : strShown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return strShown;
}

}  // namespace

void CReplaySummary::OnMessage(const std::string& strType, const std::string& strBody) {
  bool bLogin = strType == "T_MSG_LOGIN_INFO";
  bool bWarning = strType == "T_MSG_WARN";
  if (!bLogin && !bWarning) return;
  m_bAnyLogin.store(true);
  if (!m_bDetailed) return;
  CMessageFields fields;
  if (!fields.Parse(strBody)) return;
  vek::CMutexLockUtil guard(&m_lock);
  if (bWarning) {
    std::string strKind = fields.Get("warn_type");
    ++m_mapWarnings[strKind];
    stAddress& address = m_mapAddresses[fields.Get("warn_ip")];
    SeeTime(address, fields.Get("event_time"));
    if (strKind == "SSHCRACKOK") {
      address.bBrokeIn = true;
      address.strBrokeInUser = fields.Get("warn_user");
    }
    return;
  }
  bool bOk = false;
  long long nCount = vek::CStringUtil::StringToInt(fields.Get("count", "1"), &bOk, 10);
  if (!bOk || nCount < 0) nCount = 1;
  stAddress& address = m_mapAddresses[fields.Get("ip")];
  SeeTime(address, fields.Get("event_time"));
  if (fields.Get("success") == "1") {
    m_nSucceeded += nCount;
    address.nSucceeded += nCount;
    return;
  }
  m_nFailed += nCount;
  address.nFailed += nCount;
  if (address.setUsers.size() < kMaxUsers) {
    address.setUsers.insert(fields.Get("user"));
  } else if (address.setUsers.count(fields.Get("user")) == 0) {
    address.bUsersCapped = true;
  }
}

void CReplaySummary::SeeTime(stAddress& address, const std::string& strTime) {
  long long nKey = StampKey(strTime);
  if (nKey < 0) return;
  if (address.nFirstKey < 0 || nKey < address.nFirstKey) {
    address.nFirstKey = nKey;
    address.strFirst = strTime;
  }
  if (nKey > address.nLastKey) {
    address.nLastKey = nKey;
    address.strLast = strTime;
  }
}

std::string CReplaySummary::Render(long long nLinesRead, const stInputHints& hints,
                                   size_t nTop) const {
  vek::CMutexLockUtil guard(&m_lock);
  auto row = [](const std::string& strName, const std::string& strValue) {
    return "  " + Padded(strName, 22, false) + strValue + "\n";
  };
  std::string strOut = "crackhost: replay summary\n";
  strOut += row("lines read", std::to_string(nLinesRead));
  if (hints.nCutLines > 0) {
    strOut += row("lines cut", std::to_string(hints.nCutLines) + " (longer than " +
                                   std::to_string(CReplayInput::kMaxLineLength) + " bytes)");
  }
  strOut += row("sshd login attempts", std::to_string(m_nFailed + m_nSucceeded) + " recognised: " +
                                           std::to_string(m_nFailed) + " failed, " +
                                           std::to_string(m_nSucceeded) + " successful");
  strOut += row("distinct addresses", std::to_string(m_mapAddresses.size()));
  std::string strWarnings;
  std::map<std::string, long long> mapRest = m_mapWarnings;
  for (size_t nType = 0; nType < sizeof(kWarningTypes) / sizeof(kWarningTypes[0]); ++nType) {
    const char* pszType = kWarningTypes[nType];
    auto found = mapRest.find(pszType);
    long long nCount = found == mapRest.end() ? 0 : found->second;
    if (found != mapRest.end()) mapRest.erase(found);
    // The campaign checks' types (after the module's four) only when they
    // warned.
    if (nCount == 0 && nType >= 4) continue;
    strWarnings +=
        (strWarnings.empty() ? "" : ", ") + std::string(pszType) + " " + std::to_string(nCount);
  }
  for (const auto& entry : mapRest) {
    strWarnings += ", " + Shown(entry.first) + " " + std::to_string(entry.second);
  }
  strOut += row("warnings", strWarnings);

  std::vector<std::pair<const std::string*, const stAddress*>> vecFailing;
  for (const auto& entry : m_mapAddresses) {
    if (entry.second.nFailed > 0) vecFailing.emplace_back(&entry.first, &entry.second);
  }
  if (vecFailing.empty()) return strOut;
  std::sort(vecFailing.begin(), vecFailing.end(), [](const auto& a, const auto& b) {
    if (a.second->nFailed != b.second->nFailed) return a.second->nFailed > b.second->nFailed;
    return *a.first < *b.first;
  });
  if (vecFailing.size() > nTop) vecFailing.resize(nTop);
  size_t nWidth = 7;
  for (const auto& entry : vecFailing) nWidth = std::max(nWidth, Shown(*entry.first).size());
  strOut += "  top " + std::to_string(vecFailing.size()) + " addresses by failed attempts:\n";
  strOut += "    " + Padded("address", nWidth, false) + "  failed  users  " +
            Padded("first", 15, false) + "  " + Padded("last", 15, false) +
            "  login after failures\n";
  for (const auto& entry : vecFailing) {
    const stAddress& address = *entry.second;
    std::string strUsers =
        std::to_string(address.setUsers.size()) + (address.bUsersCapped ? "+" : "");
    std::string strAfter = address.bBrokeIn ? "yes (" + Shown(address.strBrokeInUser) + ")" : "no";
    strOut += "    " + Padded(Shown(*entry.first), nWidth, false) + "  " +
              Padded(std::to_string(address.nFailed), 6, true) + "  " + Padded(strUsers, 5, true) +
              "  " + Padded(address.strFirst.empty() ? "-" : address.strFirst, 15, false) + "  " +
              Padded(address.strLast.empty() ? "-" : address.strLast, 15, false) + "  " + strAfter +
              "\n";
  }
  return strOut;
}

std::string CReplaySummary::NothingReason(long long nLinesRead, const stInputHints& hints,
                                          bool bTimeChecked) {
  // "1 line looks", "2 lines look".
  auto lines = [](long long nCount, const char* pszOne, const char* pszMany) {
    return std::to_string(nCount) + (nCount == 1 ? pszOne : pszMany);
  };
  std::string strStart = "no sshd login was recognised in ";
  if (nLinesRead == 0) return strStart + "the input: it is empty";
  strStart += lines(nLinesRead, " line: ", " lines: ");
  if (hints.nLinesWithNul * 2 > nLinesRead) {
    return strStart + lines(hints.nLinesWithNul, " holds", " hold") +
           " NUL bytes; binary data is no text log";
  }
  if (hints.nSshdLoginLines > 0) {
    std::string strWhy = lines(hints.nSshdLoginLines, " looks", " look") +
                         " like an sshd login, but the time stamp or header layout is not one "
                         "the detector reads";
    if (bTimeChecked) {
      strWhy +=
          ", or stale (login_check_time is on: lines more than 12 hours from the replay "
          "clock are dropped)";
    }
    return strStart + strWhy + "; the first: " + hints.strFirstLoginLine;
  }
  if (hints.nSshdLines > 0) {
    return strStart + lines(hints.nSshdLines, " comes", " come") +
           " from sshd, but none is a failed or accepted login";
  }
  return strStart + "none comes from sshd (no \"sshd[PID]:\" tag); is this the authpriv log?";
}
