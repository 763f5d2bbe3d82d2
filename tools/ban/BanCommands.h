#pragma once

#include <string>

class IBanFirewall;

// One of the commands that look at or change the bans, with or without a
// running `crackhost run --ban`: status, ban, unban, flush.
struct stBanCommand {
  std::string strCommand;     // "status", "ban", "unban" or "flush"
  std::string strStateDir;    // the state directory, the one run --ban uses
  std::string strConfig;      // the configuration file (ban, unban)
  bool bConfigGiven = false;  // --config was given: the file must exist
  bool bJson = false;         // status: one JSON object instead of text
  std::string strTarget;      // ban, unban: an address or prefix
  std::string strFor;         // ban: --for DURATION; empty: bantime
};

// Runs `command`, writing what it tells to `strOut` and a failure's reason
// to `strErr`, and returns crackhost's exit status: 0 done (an unban of a
// target that was not banned included), 1 the state or the firewall
// failed, 2 bad usage (a target, duration or configuration value).
//
// ban and unban write the state (a running daemon follows within a second)
// and then make the firewall hold the state's running bans; ban refuses an
// ignored address and a prefix wider than /16 (IPv4) or /32 (IPv6).
// unban removes every ban that overlaps the target, so unbanning one's own
// address also lifts a ban of its prefix. flush removes every ban and count
// from the state and the table from the firewall. In dry run (the
// configuration's dry_run) ban and unban leave the firewall alone.
// `pFirewall` may be null: the firewall is then left alone.
int RunBanCommand(const stBanCommand& command, IBanFirewall* pFirewall, std::string& strOut,
                  std::string& strErr);
