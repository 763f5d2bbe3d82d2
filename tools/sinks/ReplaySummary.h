#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "ReplayInput.h"
#include "sinks/CrackHostSink.h"
#include "sinks/DistinctCount.h"
#include "sinks/MissedLineGroups.h"

struct stBanConfig;
class CBanPolicy;

// What a replayed log held, from what the module counted (its feed of login
// attempts) and the warnings it sent: login attempts, addresses, the
// warnings of each type with the addresses they name and their highest
// count, the addresses that failed most, the
// campaigns, sprays, prefixes, slow attacks and fleets; with a ban
// configuration, what the ban policy would have banned (its dry run over
// the attempts the module counted); and, when asked, sshd's lines that no
// form recognised, grouped by form. The sink of replay's summary (see
// ICrackHostSink).
//
// Bounded whatever the input: the addresses are counted exactly up to
// kExactAddresses and estimated beyond; the addresses that failed most are
// found among kTrackedAddresses (exact while no more failed); each listing
// keeps its kTopKept best; the ban policy holds kMaxBanTargets targets; the
// missed lines, CMissedLineGroups's groups.
//
// The callbacks are safe from any thread; the rest is called from the main
// thread once the module has stopped.
class CReplaySummary : public ICrackHostSink {
 public:
  // What the summary shows. Without bDetailed only whether any login was
  // recognised is kept, which costs no parsing.
  struct stSettings {
    bool bDetailed = false;
    bool bMissed = false;                     // group the lines no form took
    std::shared_ptr<stBanConfig> pBanConfig;  // the dry run's settings, or none
    std::string strBanConfigPath;             // where they were read, as shown
  };
  explicit CReplaySummary(const stSettings& settings);
  // The summary of `bDetailed`, without missed lines or bans.
  explicit CReplaySummary(bool bDetailed);
  ~CReplaySummary() override;
  CReplaySummary(const CReplaySummary&) = delete;
  CReplaySummary& operator=(const CReplaySummary&) = delete;

  void OnMessage(const std::string& strType, const std::string& strBody) override EXCLUDES(m_lock);
  // The attempts are counted from the module's feed: with bDetailed.
  bool WantsLoginAttempts() const override { return m_settings.bDetailed; }
  void OnLoginAttempt(const stLoginAttemptEvent& event) override EXCLUDES(m_lock);
  bool WantsMissedLines() const override { return m_settings.bMissed; }
  void OnMissedLine(const std::string& strMessage) override EXCLUDES(m_lock);

  // True once a login record or a warning came: the module recognised at
  // least one sshd login.
  bool AnyLoginRecognised() const { return m_bAnyLogin.load(); }

  // The summary for a person, several lines, the `nTop` addresses with the
  // most failed attempts in a table and `nTop` of each listing. Needs
  // bDetailed.
  std::string Render(long long nLinesRead, const stInputHints& hints, size_t nTop) const
      EXCLUDES(m_lock);

  // One line telling why no login may have been recognised in `nLinesRead`
  // lines that looked like `hints`; `bTimeChecked` when login_check_time
  // was on.
  static std::string NothingReason(long long nLinesRead, const stInputHints& hints,
                                   bool bTimeChecked);

  static constexpr size_t kExactAddresses = 65536;
  static constexpr size_t kTrackedAddresses = 16384;
  static constexpr size_t kTopKept = 1024;
  static constexpr size_t kMaxBanTargets = 20000;
  static constexpr size_t kMaxUsers = 128;  // users of an address counted exactly
  static constexpr size_t kMaxHosts = 64;   // hosts of the campaigns listed

 private:
  // One address among those that failed most (the "space saving" count:
  // an address taken in the place of the least of a few looked at carries
  // its count as a possible overcount in nError).
  struct stTracked {
    std::string strAddress;
    uint64_t nHash = 0;  // CDistinctCount::HashOf(strAddress)
    long long nFailed = 0;
    long long nError = 0;
    std::vector<uint32_t> vecUsers;  // hashes of the users of its failures, sorted
    bool bUsersCapped = false;
    long long nFirstKey = -1;  // ordering key of strFirst; -1: no time seen
    long long nLastKey = -1;
    std::string strFirst, strLast;
  };
  // The warnings of one type.
  struct stWarnings {
    long long nCount = 0;
    long long nHighest = 0;
    CDistinctCount subjects{8192};  // addresses, prefixes, users or hosts
  };
  // The best value of each name, bounded: beyond 2 * kTopKept names the
  // lower go.
  struct stTop {
    std::unordered_map<std::string, long long> mapBest;
    void See(const std::string& strName, long long nValue);
    std::vector<std::pair<std::string, long long>> Best(size_t nCount) const;
  };
  // A campaign of one host.
  struct stCampaign {
    std::string strFirst;
    long long nHighest = 0;
    long long nWarnings = 0;
  };

  void TrackFailure(const std::string& strAddress, const std::string& strUser,
                    const std::string& strTime, long long nCount) REQUIRES(m_lock);
  stTracked* FindTracked(const std::string& strAddress) REQUIRES(m_lock);
  // The slot of m_vecSlots that holds the tracked address of hash `nHash`,
  // or the empty slot where it would go.
  size_t SlotOf(uint64_t nHash) const REQUIRES(m_lock);
  // Empties slot `nSlot`, moving back the entries after it that probed past it.
  void EraseSlot(size_t nSlot) REQUIRES(m_lock);
  // The place of the least tracked address among a few looked at.
  size_t LeastTracked() REQUIRES(m_lock);
  static void SeeTime(stTracked& address, const std::string& strTime);
  std::string RenderWarnings() const REQUIRES(m_lock);
  std::string RenderListings(size_t nTop) const REQUIRES(m_lock);

  const stSettings m_settings;
  std::unique_ptr<CBanPolicy> m_pPolicy;  // the dry run, with a ban configuration
  std::atomic<bool> m_bAnyLogin{false};
  mutable vek::CMutexUtil m_lock;
  long long m_nFailed GUARDED_BY(m_lock) = 0;
  long long m_nSucceeded GUARDED_BY(m_lock) = 0;
  long long m_nRefused GUARDED_BY(m_lock) = 0;  // connections sshd refused
  CDistinctCount m_addresses GUARDED_BY(m_lock){kExactAddresses};
  std::map<std::string, stWarnings> m_mapWarnings GUARDED_BY(m_lock);
  // The tracked addresses, and their places by the hash of the address: an
  // open-addressing index of 2 * kTrackedAddresses slots, each the place
  // plus 1 (0: empty), probed linearly.
  std::vector<stTracked> m_vecTracked GUARDED_BY(m_lock);
  std::vector<uint32_t> m_vecSlots GUARDED_BY(m_lock);
  size_t m_nNextLook GUARDED_BY(m_lock) = 0;  // where LeastTracked looks next
  // The values of the fields read of a message, reused.
  std::string m_arrValues[6] GUARDED_BY(m_lock);
  bool m_arrFound[6] GUARDED_BY(m_lock) = {};  // which of them the message had
  stTop m_sprays GUARDED_BY(m_lock);
  stTop m_prefixes GUARDED_BY(m_lock);
  stTop m_slow GUARDED_BY(m_lock);
  stTop m_fleets GUARDED_BY(m_lock);
  std::map<std::string, stCampaign> m_mapCampaigns GUARDED_BY(m_lock);
  // The addresses an SSHCRACKOK came for, with the latest one's user: at most
  // kTrackedAddresses of them, the first that came.
  std::unordered_map<std::string, std::string> m_mapBrokeIn GUARDED_BY(m_lock);
  CMissedLineGroups m_missed GUARDED_BY(m_lock);
  long long m_nBans GUARDED_BY(m_lock) = 0;
  CDistinctCount m_banned GUARDED_BY(m_lock){kExactAddresses};  // targets banned
  long long m_nBanEvents GUARDED_BY(m_lock) = 0;
};
