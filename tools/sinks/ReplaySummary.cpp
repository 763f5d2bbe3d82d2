/*
 * Turns the callbacks of a replayed log into a bounded text report. Warnings come through
 * OnMessage and single attempts through OnLoginAttempt; both update the same counters, tables and
 * tracked addresses under one lock, and Render reads them under it once the feed has ended.
 * Failures are kept per address in a fixed number of records found through a hash index, and a
 * newcomer takes over a low record once they are full. With a ban configuration the same attempts
 * also run through a ban policy in dry-run mode. When nothing was recognised, NothingReason builds
 * one line of explanation from the input hints alone.
 */
#include "sinks/ReplaySummary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vek/MutexLockUtil.h"
#include "vek/StringUtil.h"
#include "HostOptions.h"
#include "MessageFields.h"
#include "ban/BanConfig.h"
#include "ban/BanPolicy.h"

namespace {

// How often the dry run's policy drops what no longer matters.
const long long kPruneEvents = 32768;

// An ordering key for a syslog stamp "Mmm dd HH:MM:SS" (no year), or -1.
long long StampKey(const std::string& strTime) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (strTime.size() != 15 || strTime[3] != ' ' || strTime[6] != ' ' || strTime[9] != ':' ||
      strTime[12] != ':') {
    return -1;
  }
  int nMonth = -1;
  // The table is read in steps of three, so letters that straddle two months, such as "anF", never
  // match. An unknown month leaves -1, which is rejected below together with bad digits.
  for (int i = 0; i < 12; ++i) {
    if (strTime.compare(0, 3, kMonths + 3 * i, 3) == 0) nMonth = i;
  }
  // Two digits at `nAt`; the day's first may be a blank.
  auto two = [&strTime](size_t nAt, bool bBlankFirst) {
    const char cFirst = strTime[nAt];
    const char cSecond = strTime[nAt + 1];
    if (cSecond < '0' || cSecond > '9') return -1;
    // Syslog pads a one-digit day with a blank: "Feb  3" gives 3. The hour, minute and second must
    // have both digits.
    if (bBlankFirst && cFirst == ' ') return cSecond - '0';
    if (cFirst < '0' || cFirst > '9') return -1;
    return (cFirst - '0') * 10 + (cSecond - '0');
  };
  const int nDay = two(4, true);
  const int nHour = two(7, false);
  const int nMinute = two(10, false);
  const int nSecond = two(13, false);
  if (nMonth < 0 || nDay < 0 || nHour < 0 || nMinute < 0 || nSecond < 0) return -1;
  // Counting 32 days to a month keeps the months apart without a calendar; the key orders stamps
  // but is no count of seconds. "Feb  3 04:05:06" gives ((1 * 32 + 3) * 24 + 4) * 3600 + 5 * 60 +
  // 6 = 3038706.
  return ((static_cast<long long>(nMonth) * 32 + nDay) * 24 + nHour) * 3600 + nMinute * 60 +
         nSecond;
}

// Text as wide as the column or wider comes back whole, so a long value pushes its line to the
// right rather than being cut. That early return also keeps the unsigned subtraction from
// wrapping.
std::string Padded(const std::string& strText, size_t nWidth, bool bRight) {
  if (strText.size() >= nWidth) return strText;
  std::string strPad(nWidth - strText.size(), ' ');
  return bRight ? strPad + strText : strText + strPad;
}

// Control characters and bytes of no text shown as "?", at most `nMax`
// bytes: the summary goes to a terminal.
std::string Shown(const std::string& strText, size_t nMax = 32) {
  std::string strShown = strText.substr(0, nMax);
  for (char& c : strShown) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and turn
    // into "?", UTF-8 text among them.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return strShown;
}

// An empty name leaves the column blank, which RenderListings uses for the further lines of a
// list.
std::string Row(const std::string& strName, const std::string& strValue) {
  return "  " + Padded(strName, 22, false) + strValue + "\n";
}

// A count, with "~" when it is an estimate.
std::string Counted(const CDistinctCount& count) {
  return (count.IsExact() ? "" : "~") + std::to_string(count.Count());
}

long long NumberOf(const std::string& strText, long long nDefault) {
  bool bOk = false;
  long long nValue = vek::CStringUtil::StringToInt(strText, &bOk, 10);
  return bOk ? nValue : nDefault;
}

// Only the first four entries of kWarningTypes count here, and RenderWarnings relies on the same
// four, so the order of that array matters to both.
bool IsModuleType(const std::string& strType) {
  for (size_t i = 0; i < 4; ++i) {
    if (strType == kWarningTypes[i]) return true;
  }
  return false;
}

}  // namespace

// Keeps the highest value seen for each name and trims only when the map passes 2 * kTopKept
// names. A trim leaves at most kTopKept, so more than kTopKept new names must come before the next
// one, which spreads its cost.
void CReplaySummary::stTop::See(const std::string& strName, long long nValue) {
  long long& nBest = mapBest[strName];
  nBest = std::max(nBest, nValue);
  if (mapBest.size() <= 2 * kTopKept) return;
  std::vector<long long> vecValues;
  vecValues.reserve(mapBest.size());
  for (const auto& entry : mapBest) vecValues.push_back(entry.second);
  std::nth_element(vecValues.begin(), vecValues.begin() + kTopKept, vecValues.end(),
                   std::greater<long long>());
  // In descending order, index kTopKept holds the value just below the kTopKept highest: with 2049
  // names, the 1025th. Names equal to it go as well, so fewer than kTopKept may stay but never
  // more.
  const long long nCut = vecValues[kTopKept];
  for (auto it = mapBest.begin(); it != mapBest.end();) {
    it = it->second <= nCut ? mapBest.erase(it) : std::next(it);
  }
}

std::vector<std::pair<std::string, long long>> CReplaySummary::stTop::Best(size_t nCount) const {
  std::vector<std::pair<std::string, long long>> vecBest(mapBest.begin(), mapBest.end());
  // Equal values are ordered by name, because the order of an unordered_map is arbitrary and the
  // report would otherwise vary.
  std::sort(vecBest.begin(), vecBest.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  if (vecBest.size() > nCount) vecBest.resize(nCount);
  return vecBest;
}

// The index must have its full size before any lookup, as SlotOf derives its mask from it. Its 2 *
// 16384 = 32768 slots are a power of two, which the mask needs, and at most half are ever filled,
// so a probe always meets an empty slot.
CReplaySummary::CReplaySummary(const stSettings& settings) : m_settings(settings) {
  {
    vek::CMutexLockUtil guard(&m_lock);
    m_vecSlots.assign(2 * kTrackedAddresses, 0);
  }
  if (settings.bDetailed && settings.pBanConfig) {
    stBanConfig config = *settings.pBanConfig;
    // The flag is set on a copy, so the caller's shared configuration stays as it was, whatever
    // mode it asked for.
    config.bDryRun = true;
    m_pPolicy.reset(new CBanPolicy(config));
  }
}

CReplaySummary::CReplaySummary(bool bDetailed)
    : CReplaySummary([bDetailed] {
        // A delegating constructor can pass on only an expression, so a lambda called on the spot
        // builds the settings.
        stSettings settings;
        settings.bDetailed = bDetailed;
        return settings;
      }()) {}

// Defined here because destroying the unique_ptr needs the complete CBanPolicy, which the header
// only forward-declares.
CReplaySummary::~CReplaySummary() = default;

void CReplaySummary::OnMessage(const std::string& strType, const std::string& strBody) {
  bool bLogin = strType == "T_MSG_LOGIN_INFO";
  bool bWarning = strType == "T_MSG_WARN";
  if (!bLogin && !bWarning) return;
  // Set before the detail check and without the lock, so AnyLoginRecognised works in a summary
  // without details and also when the body cannot be parsed.
  m_bAnyLogin.store(true);
  if (!m_settings.bDetailed) return;
  // The attempts come through OnLoginAttempt, already read: of the
  // messages only the warnings are read here.
  if (!bWarning) return;
  // The order of these keys fixes the indices of pValues below; the two must change together.
  static const char* const kWarningKeys[] = {"warn_type", "warn_count", "warn_ip",
                                             "warn_user", "event_time", "host"};
  vek::CMutexLockUtil guard(&m_lock);
  std::string* pValues = m_arrValues;
  {
    if (!CMessageFields::ParseOnly(strBody, kWarningKeys, 6, pValues, m_arrFound)) return;
    const std::string& strKind = pValues[0];
    const long long nCount = NumberOf(pValues[1], 0);
    const std::string& strIp = pValues[2];
    const std::string& strUser = pValues[3];
    const std::string& strTime = pValues[4];
    const std::string& strHost = pValues[5];
    // The map of types is bounded by the module's few; a type of its own
    // is shown as sent.
    if (m_mapWarnings.size() < 64 || m_mapWarnings.count(strKind) != 0) {
      stWarnings& warnings = m_mapWarnings[strKind];
      ++warnings.nCount;
      warnings.nHighest = std::max(warnings.nHighest, nCount);
      // What is counted as distinct depends on the type: for a spray the user, for a campaign the
      // host, and otherwise whatever warn_ip holds, which for SSHCRACKNET is a prefix.
      if (strKind == "SSHSPRAY") {
        warnings.subjects.Add(strUser);
      } else if (strKind == "SSHCAMPAIGN") {
        warnings.subjects.Add(strHost);
      } else {
        warnings.subjects.Add(strIp);
      }
    }
    if (strKind == "SSHSPRAY") {
      m_sprays.See(strUser, nCount);
    } else if (strKind == "SSHCRACKNET") {
      m_prefixes.See(strIp, nCount);
    } else if (strKind == "SSHSLOWCRACK") {
      m_slow.See(strIp, nCount);
    } else if (strKind == "SSHFLEET") {
      m_fleets.See(strIp, nCount);
    } else if (strKind == "SSHCAMPAIGN") {
      if (m_mapCampaigns.size() < kMaxHosts || m_mapCampaigns.count(strHost) != 0) {
        stCampaign& campaign = m_mapCampaigns[strHost];
        // The first warning to arrive sets the start time; later ones can only raise the highest
        // count.
        if (campaign.nWarnings++ == 0) campaign.strFirst = strTime;
        campaign.nHighest = std::max(campaign.nHighest, nCount);
      }
    }
    if (!IsModuleType(strKind)) return;
    m_addresses.Add(strIp);
    // The lookup adds nothing: a warning for an address without a recorded failure creates no
    // record, and so no line in the table of failures.
    if (stTracked* pTracked = FindTracked(strIp)) SeeTime(*pTracked, strTime);
    // A warning comes at once, the failures it follows with the next report.
    if (strKind == "SSHCRACKOK" &&
        (m_mapBrokeIn.size() < kTrackedAddresses || m_mapBrokeIn.count(strIp) != 0)) {
      m_mapBrokeIn[strIp] = strUser;  // the latest login's user
    }
  }
}

// Starts at the low bits of the hash and steps on until it meets the same hash or an empty slot. A
// slot value of 5 means m_vecTracked[4]. Only the 64-bit hashes are compared, so addresses of
// equal hash would share one record.
size_t CReplaySummary::SlotOf(uint64_t nHash) const {
  const size_t nMask = m_vecSlots.size() - 1;
  size_t nSlot = static_cast<size_t>(nHash) & nMask;
  while (m_vecSlots[nSlot] != 0 && m_vecTracked[m_vecSlots[nSlot] - 1].nHash != nHash) {
    nSlot = (nSlot + 1) & nMask;
  }
  return nSlot;
}

// A plain gap would end SlotOf's probe early and hide the entries behind it, so they are moved
// back. With homes 5, 5 and 6 in slots 5, 6 and 7, emptying 5 moves the second to 5 and the third
// to 6, and leaves 7 empty. The records must still hold their old hashes while this runs.
void CReplaySummary::EraseSlot(size_t nSlot) {
  const size_t nMask = m_vecSlots.size() - 1;
  m_vecSlots[nSlot] = 0;
  for (size_t nNext = (nSlot + 1) & nMask; m_vecSlots[nNext] != 0; nNext = (nNext + 1) & nMask) {
    // Both distances are taken through the mask, so they hold across the end of the table: from
    // slot 32767 to slot 0 is 1. An entry already in its home has distance 0 and stays.
    const size_t nHome = static_cast<size_t>(m_vecTracked[m_vecSlots[nNext] - 1].nHash) & nMask;
    // An entry whose home is not cyclically within (nSlot, nNext] moves back.
    if (((nNext - nHome) & nMask) >= ((nNext - nSlot) & nMask)) {
      m_vecSlots[nSlot] = m_vecSlots[nNext];
      m_vecSlots[nNext] = 0;
      nSlot = nNext;
    }
  }
}

// The pointer holds only until the next TrackFailure, which may grow the vector or hand the record
// to another address.
CReplaySummary::stTracked* CReplaySummary::FindTracked(const std::string& strAddress) {
  const size_t nSlot = SlotOf(CDistinctCount::HashOf(strAddress));
  return m_vecSlots[nSlot] == 0 ? nullptr : &m_vecTracked[m_vecSlots[nSlot] - 1];
}

size_t CReplaySummary::LeastTracked() {
  // A few places in turn: the least of them stands for the least of all,
  // which an exact search would find at a far higher cost.
  const size_t kLooks = 16;
  // Needs at least one record, or the modulo divides by zero; TrackFailure calls this only when
  // all places are taken.
  size_t nLeast = m_nNextLook % m_vecTracked.size();
  for (size_t i = 1; i < kLooks; ++i) {
    // With 16384 records the 16 looks are spread over the whole vector, from the start to 15 *
    // 1031 = 15465 places on, with no place looked at twice.
    const size_t nIndex = (m_nNextLook + i * 1031) % m_vecTracked.size();
    if (m_vecTracked[nIndex].nFailed < m_vecTracked[nLeast].nFailed) nLeast = nIndex;
  }
  // The step of 7 shares no factor with 16384, so over many calls the start passes through every
  // place.
  m_nNextLook = (m_nNextLook + 7) % m_vecTracked.size();
  return nLeast;
}

// Finds the address's record, adds one while there is room, or takes over a low one; then adds the
// count, the time and the user to it. The hash is computed once and serves both the distinct count
// and the index.
void CReplaySummary::TrackFailure(const std::string& strAddress, const std::string& strUser,
                                  const std::string& strTime, long long nCount) {
  const uint64_t nHash = CDistinctCount::HashOf(strAddress);
  m_addresses.AddHash(nHash);
  size_t nSlot = SlotOf(nHash);
  size_t nIndex = 0;
  if (m_vecSlots[nSlot] != 0) {
    nIndex = m_vecSlots[nSlot] - 1;
  } else if (m_vecTracked.size() < kTrackedAddresses) {
    nIndex = m_vecTracked.size();
    m_vecTracked.emplace_back();
    m_vecTracked[nIndex].strAddress = strAddress;
    m_vecTracked[nIndex].nHash = nHash;
    m_vecSlots[nSlot] = static_cast<uint32_t>(nIndex + 1);
  } else {
    // The least one's place, and its count as a possible overcount; its
    // strings keep their memory for the one taken in.
    nIndex = LeastTracked();
    stTracked& least = m_vecTracked[nIndex];
    // Must come before the hash is overwritten, since both the search for the old slot and the
    // moving back read it from the record.
    EraseSlot(SlotOf(least.nHash));
    least.strAddress = strAddress;
    least.nHash = nHash;
    // nFailed is deliberately not reset. If the old address had 3 failures and the new one brings
    // 1, the record ends with nFailed 4 and nError 3, and is shown as "~4".
    least.nError = least.nFailed;
    least.vecUsers.clear();
    least.bUsersCapped = false;
    // The times must be cleared as well: SeeTime skips a stamp equal to strLast and compares keys,
    // so leftovers would give the newcomer the old address's times.
    least.nFirstKey = -1;
    least.nLastKey = -1;
    least.strFirst.clear();
    least.strLast.clear();
    // The slot is searched again because EraseSlot may have moved entries, which makes the nSlot
    // found above stale.
    m_vecSlots[SlotOf(nHash)] = static_cast<uint32_t>(nIndex + 1);
  }
  stTracked& tracked = m_vecTracked[nIndex];
  tracked.nFailed += nCount;
  SeeTime(tracked, strTime);
  // 32 bits of the hash stand for the name to save memory; two users who agree in them count as
  // one.
  const uint32_t nUser = static_cast<uint32_t>(CDistinctCount::HashOf(strUser));
  auto user = std::lower_bound(tracked.vecUsers.begin(), tracked.vecUsers.end(), nUser);
  if (user == tracked.vecUsers.end() || *user != nUser) {
    if (tracked.vecUsers.size() < kMaxUsers) {
      // Inserting at the position lower_bound found keeps the vector sorted, which the next search
      // depends on.
      tracked.vecUsers.insert(user, nUser);
    } else {
      tracked.bUsersCapped = true;
    }
  }
}

void CReplaySummary::OnLoginAttempt(const stLoginAttemptEvent& event) {
  if (!m_settings.bDetailed) return;
  vek::CMutexLockUtil guard(&m_lock);
  // An event without a positive count still stands for one attempt.
  const long long nAttempts = event.nAttempts > 0 ? event.nAttempts : 1;
  switch (event.eKind) {
    case stLoginAttemptEvent::kFailed:
    case stLoginAttemptEvent::kInvalidUser:
      m_nFailed += nAttempts;
      TrackFailure(event.strAddress, event.strUser, event.strEventTime, nAttempts);
      break;
    case stLoginAttemptEvent::kSuccess:
      ++m_nSucceeded;
      m_addresses.Add(event.strAddress);
      if (stTracked* pTracked = FindTracked(event.strAddress)) {
        SeeTime(*pTracked, event.strEventTime);
      }
      break;
    case stLoginAttemptEvent::kRefused:
      m_nRefused += nAttempts;
      break;
  }
  if (!m_pPolicy) return;
  // The policy gets the event's own time rather than the machine's clock, so the dry run follows
  // the log's time however fast it is replayed.
  stAttemptOutcome outcome = m_pPolicy->OnAttempt(event, event.tEventTime);
  if (outcome.eVerdict == stAttemptOutcome::kBanned) {
    ++m_nBans;
    // m_nBans counts every ban and m_banned the different targets, so a target banned twice adds 2
    // to the first and 1 to the second.
    m_banned.Add(outcome.ban.target.ToString());
  }
  if (++m_nBanEvents % kPruneEvents == 0) {
    m_pPolicy->Prune(event.tEventTime, kMaxBanTargets, kMaxBanTargets);
  }
}

// The lock is what allows calls from several threads, as CMissedLineGroups has none of its own.
void CReplaySummary::OnMissedLine(const std::string& strMessage) {
  vek::CMutexLockUtil guard(&m_lock);
  m_missed.Add(strMessage);
}

// Lines may come out of order, so first and last are tested separately; the first readable stamp
// sets both. A stamp StampKey cannot read changes nothing.
void CReplaySummary::SeeTime(stTracked& address, const std::string& strTime) {
  // The lines of one second come together.
  if (strTime == address.strLast) return;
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

std::string CReplaySummary::RenderWarnings() const {
  // The module's types always, then those of its campaign checks that
  // warned, then any other type as it came.
  std::vector<std::string> vecTypes;
  for (size_t i = 0; i < sizeof(kWarningTypes) / sizeof(kWarningTypes[0]); ++i) {
    if (i < 4 || m_mapWarnings.count(kWarningTypes[i]) != 0) vecTypes.push_back(kWarningTypes[i]);
  }
  for (const auto& entry : m_mapWarnings) {
    if (std::find(vecTypes.begin(), vecTypes.end(), entry.first) == vecTypes.end()) {
      vecTypes.push_back(entry.first);
    }
  }
  std::string strOut =
      "  warnings by type (distinct: addresses; prefixes of SSHCRACKNET, users of "
      "SSHSPRAY, hosts of SSHCAMPAIGN):\n";
  strOut += "    " + Padded("type", 16, false) + Padded("warnings", 10, true) +
            Padded("distinct", 10, true) + Padded("highest", 9, true) + "\n";
  for (const std::string& strType : vecTypes) {
    // A type without warnings is shown as 0, 0 and "-"; find is used because this method is const
    // and must not add entries.
    auto found = m_mapWarnings.find(strType);
    const std::string strCount =
        found == m_mapWarnings.end() ? "0" : std::to_string(found->second.nCount);
    const std::string strDistinct =
        found == m_mapWarnings.end() ? "0" : Counted(found->second.subjects);
    const std::string strHighest =
        found == m_mapWarnings.end() ? "-" : std::to_string(found->second.nHighest);
    strOut += "    " + Padded(Shown(strType), 16, false) + Padded(strCount, 10, true) +
              Padded(strDistinct, 10, true) + Padded(strHighest, 9, true) + "\n";
  }
  return strOut;
}

std::string CReplaySummary::RenderListings(size_t nTop) const {
  std::string strOut;
  for (const auto& entry : m_mapCampaigns) {
    // Only the first campaign carries the row's name. The campaigns are not cut to nTop; kMaxHosts
    // bounds them when they are recorded.
    strOut += Row(strOut.empty() ? "campaigns" : "",
                  Shown(entry.first.empty() ? "(no host)" : entry.first) + ": from " +
                      Shown(entry.second.strFirst) + ", up to " +
                      std::to_string(entry.second.nHighest) + " failures within an hour");
  }
  // The unit follows the first entry only, as in "root 120 addresses, admin 80". A listing without
  // entries yields no row at all.
  auto listing = [nTop](const char* pszName, const stTop& top, const char* pszUnit) {
    std::vector<std::pair<std::string, long long>> vecBest = top.Best(nTop);
    if (vecBest.empty()) return std::string();
    std::string strList;
    for (const auto& entry : vecBest) {
      strList += (strList.empty() ? "" : ", ") + Shown(entry.first) + " " +
                 std::to_string(entry.second) + (strList.empty() ? pszUnit : "");
    }
    return Row(pszName, strList);
  };
  strOut += listing("sprays", m_sprays, " addresses");
  strOut += listing("prefixes", m_prefixes, " failures");
  strOut += listing("slow attacks", m_slow, " failures in 7 days");
  strOut += listing("fleets", m_fleets, " hosts");
  return strOut;
}

std::string CReplaySummary::Render(long long nLinesRead, const stInputHints& hints,
                                   size_t nTop) const {
  vek::CMutexLockUtil guard(&m_lock);
  std::string strOut = "crackhost: replay summary\n";
  strOut += Row("lines read", std::to_string(nLinesRead));
  if (hints.nCutLines > 0) {
    strOut += Row("lines cut", std::to_string(hints.nCutLines) + " (longer than " +
                                   std::to_string(CReplayInput::kMaxLineLength) + " bytes)");
  }
  strOut += Row("sshd login attempts", std::to_string(m_nFailed + m_nSucceeded) + " recognised: " +
                                           std::to_string(m_nFailed) + " failed, " +
                                           std::to_string(m_nSucceeded) + " successful");
  if (m_nRefused > 0) {
    strOut += Row("connections refused",
                  std::to_string(m_nRefused) + " (sshd's penalties and MaxStartups)");
  }
  strOut += Row("distinct addresses", Counted(m_addresses));
  strOut += RenderWarnings();
  strOut += RenderListings(nTop);
  if (m_pPolicy) {
    strOut += Row("bans (dry run)", Counted(m_banned) + " addresses or prefixes banned by " +
                                        Shown(m_settings.strBanConfigPath, 4096) + ", " +
                                        std::to_string(m_nBans) + " bans in all");
  }

  // Pointers are sorted instead of records, to avoid moving their strings and vectors; they stay
  // valid because the lock is held to the end.
  std::vector<const stTracked*> vecFailing;
  for (const stTracked& tracked : m_vecTracked) {
    if (tracked.nFailed > 0) vecFailing.push_back(&tracked);
  }
  if (!vecFailing.empty()) {
    const size_t nShown = std::min(nTop, vecFailing.size());
    std::partial_sort(vecFailing.begin(), vecFailing.begin() + nShown, vecFailing.end(),
                      [](const stTracked* a, const stTracked* b) {
                        if (a->nFailed != b->nFailed) return a->nFailed > b->nFailed;
                        return a->strAddress < b->strAddress;
                      });
    vecFailing.resize(nShown);
    // 7 is the length of the heading "address". Widths are measured on the text after Shown, the
    // same text that is printed.
    size_t nWidth = 7;
    for (const stTracked* pTracked : vecFailing) {
      nWidth = std::max(nWidth, Shown(pTracked->strAddress).size());
    }
    strOut += "  top " + std::to_string(vecFailing.size()) + " addresses by failed attempts:\n";
    strOut += "    " + Padded("address", nWidth, false) + "  failed  users  " +
              Padded("first", 15, false) + "  " + Padded("last", 15, false) +
              "  login after failures\n";
    for (const stTracked* pTracked : vecFailing) {
      const stTracked& address = *pTracked;
      // An address taken in the place of another may count some of its
      // failures: at most nError of them.
      std::string strFailed = (address.nError > 0 ? "~" : "") + std::to_string(address.nFailed);
      // "128+" means that at least one more user came after kMaxUsers were stored.
      std::string strUsers =
          std::to_string(address.vecUsers.size()) + (address.bUsersCapped ? "+" : "");
      auto brokeIn = m_mapBrokeIn.find(address.strAddress);
      std::string strAfter =
          brokeIn != m_mapBrokeIn.end() ? "yes (" + Shown(brokeIn->second) + ")" : "no";
      // The two times need no Shown: SeeTime stores only stamps StampKey accepted, which are 15
      // bytes of month letters, digits, blanks and colons.
      strOut += "    " + Padded(Shown(address.strAddress), nWidth, false) + "  " +
                Padded(strFailed, 6, true) + "  " + Padded(strUsers, 5, true) + "  " +
                Padded(address.strFirst.empty() ? "-" : address.strFirst, 15, false) + "  " +
                Padded(address.strLast.empty() ? "-" : address.strLast, 15, false) + "  " +
                strAfter + "\n";
    }
  }
  if (m_settings.bMissed) strOut += m_missed.Render();
  return strOut;
}

// The causes are tried in a fixed order and the first that fits is returned: empty input, binary
// data, logins in an unread form, sshd lines without a login, no sshd at all. A later test would
// give a misleading answer if it ran before an earlier one.
std::string CReplaySummary::NothingReason(long long nLinesRead, const stInputHints& hints,
                                          bool bTimeChecked) {
  // "1 line looks", "2 lines look".
  auto lines = [](long long nCount, const char* pszOne, const char* pszMany) {
    return std::to_string(nCount) + (nCount == 1 ? pszOne : pszMany);
  };
  std::string strStart = "no sshd login was recognised in ";
  if (nLinesRead == 0) return strStart + "the input: it is empty";
  strStart += lines(nLinesRead, " line: ", " lines: ");
  // True when more than half of the lines hold NUL bytes: 2 of 3 gives 4 > 3, while 2 of 4 gives 4
  // > 4 and goes on to the next test.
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
