#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ban/BanService.h"
#include "ban/NftFirewall.h"
#include "sinks/CrackHostSink.h"

// The bans as one of crackhost run's outputs (`run --ban`): every login
// attempt the module counts goes to a CBanService, which bans in nftables
// by the [ban] settings. Start before the module starts; the fan-out's Stop
// stops the service after the module stopped, leaving the bans in the
// firewall. Threads as ICrackHostSink says: OnLoginAttempt only queues.
class CBanSink : public ICrackHostSink {
 public:
  struct stSettings {
    std::string strConfig;      // the settings file
    bool bConfigGiven = false;  // --config: the file must exist
    std::string strStateDir;    // the state directory
    std::string strSource;      // what crackhost follows, for status
    // Told how many bans are in force, from the service's thread, when
    // that may have changed (at most once a second) and once a minute.
    std::function<void(uint64_t nBans)> activeBansListener;
  };

  CBanSink() = default;
  CBanSink(const CBanSink&) = delete;
  CBanSink& operator=(const CBanSink&) = delete;

  // Reads the settings and starts the service. Returns 0, or crackhost's
  // exit status with `strError` set: 2 for a bad settings file, 1 when the
  // state or the firewall refuses. `strSummary` is set to one line for
  // the operator: the settings and the running bans put back.
  int Start(const stSettings& settings, std::string& strSummary, std::string& strError);

  bool WantsLoginAttempts() const override { return true; }
  void OnLoginAttempt(const stLoginAttemptEvent& event) override { m_service.OnAttempt(event); }
  void Stop() override { m_service.Stop(); }

 private:
  CNftFirewall m_firewall;  // outlives the service, which uses it
  CBanService m_service;
};
