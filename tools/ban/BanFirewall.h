#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "ban/BanRecord.h"
#include "ban/NetPrefix.h"

// One address or prefix in the firewall's sets, dropped for `nSeconds`
// more (the kernel counts them down by itself).
struct stFirewallEntry {
  CNetPrefix target;
  long nSeconds = 0;
};

// Where bans take effect: table inet crackhost, whose sets banned4 and
// banned6 (flags interval and timeout) an input chain at priority -10
// drops. The table stays when crackhost stops, so bans outlive it.
class IBanFirewall {
 public:
  virtual ~IBanFirewall() = default;

  // Makes the table anew, its sets holding exactly `vecEntries`, in one
  // transaction: no moment without the old or the new bans. The entries
  // must not overlap (see PlanFirewallEntries). False with `strError` set,
  // and the firewall as it was, on failure.
  virtual bool Replace(const std::vector<stFirewallEntry>& vecEntries, std::string& strError) = 0;

  // Adds `vecEntries` to the sets of the existing table, in one
  // transaction. False with `strError` set, and nothing added, when the
  // table is missing or an entry overlaps one already there; the caller
  // then replaces the whole.
  virtual bool Add(const std::vector<stFirewallEntry>& vecEntries, std::string& strError) = 0;

  // Removes the table with its bans. True also when it was not there.
  virtual bool RemoveTable(std::string& strError) = 0;
};

// The entries that put the bans of `vecBans` running at `tNow` (and not
// decided in dry run) into the firewall. Interval sets take no overlapping
// entries: of two that overlap, the wider one is taken; when a narrower
// one it hides lasts longer, `tRecheck` is set to the moment the wider one
// ends, when the entries must be planned again (0 when no such moment).
std::vector<stFirewallEntry> PlanFirewallEntries(const std::vector<stBanRecord>& vecBans,
                                                 time_t tNow, time_t& tRecheck);
