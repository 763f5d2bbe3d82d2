#pragma once

#include <cstddef>

// The module's limits and switches that a host may know: the check engine's
// periods, the work one parse tick does on one file, the line bound and the
// runtime switches the module reads. The module's classes take their values
// from here; crackhost paces a replay by them and checks the switches it is
// given against them. The one module header, beside ModuleBase.h and the
// login-log discovery's, that crackhost includes: no engine class is named
// here.
namespace crack {

// The parse tick: every source reads its new lines once per period.
inline constexpr unsigned long kParsePeriodMs = 100;
// The report thread wakes once per period to see whether a report is due.
inline constexpr long kReportWakeMs = 1000;
// The report period, in seconds, until login_report_period sets one.
inline constexpr long kDefaultReportPeriodSeconds = 60;

// The lines one parse tick takes from one file as its usual step; while
// more wait it goes on until kDrainMsPerTick milliseconds of the tick clock
// have passed since the tick began (the files of a tick share that time),
// up to kMaxLinesPerTick lines of each file: while it is behind, the
// detector reads with at most half of one core.
inline constexpr int kLinesPerParse = 50;
inline constexpr int kMaxLinesPerTick = 100000;
inline constexpr long kDrainMsPerTick = 50;

// The longest line classified: a longer one is cut to its first
// kMaxLineLength bytes.
inline constexpr size_t kMaxLineLength = 65536;

// The runtime switches, read from the host's switch store as decimal
// integers whenever the host reports a configuration change.
inline constexpr char kSwitchLogon[] = "logon";               // non-zero: the sources are enabled
inline constexpr char kSwitchStopMonitor[] = "stop_monitor";  // non-zero: disabled all the same
inline constexpr char kSwitchReportPeriod[] = "login_report_period";  // seconds between reports
inline constexpr char kSwitchCheckTime[] = "login_check_time";        // non-zero: drop stale stamps
inline constexpr char kSwitchRdpFilter[] = "rdp_filter";  // stored, read by nothing here
// Non-zero: the campaign checks (SSHCRACKNET, SSHSPRAY, SSHCAMPAIGN,
// SSHSLOWCRACK, SSHFLEET) run, counts are kept per host of origin and every
// message body ends with "host"; 0 (the default): none of it, the bodies as
// the agent's server knows them.
inline constexpr char kSwitchCampaignCheck[] = "crack_campaign_check";
// Every switch the module reads.
inline constexpr const char* kSwitchNames[] = {kSwitchLogon,        kSwitchStopMonitor,
                                               kSwitchReportPeriod, kSwitchCheckTime,
                                               kSwitchRdpFilter,    kSwitchCampaignCheck};

}  // namespace crack
