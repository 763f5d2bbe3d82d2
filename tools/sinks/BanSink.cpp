/*
 * Turns the sink's settings into those of the ban service, starts it and sums up the result in one
 * line for the operator. The settings file is read first, because its dry-run flag decides whether
 * the service is given a firewall.
 */
#include "sinks/BanSink.h"

#include "ban/BanConfig.h"
#include "ban/BanDuration.h"

int CBanSink::Start(const stSettings& settings, std::string& strSummary, std::string& strError) {
  CBanService::stSettings service;
  bool bFound = false;
  if (!ReadBanConfig(settings.strConfig, settings.bConfigGiven, service.config, bFound, strError)) {
    return 2;
  }
  service.strStateDir = settings.strStateDir;
  // In a dry run the service gets a null firewall, so m_firewall is never handed over.
  service.pFirewall = service.config.bDryRun ? nullptr : &m_firewall;
  service.strSource = settings.strSource;
  service.activeBansListener = settings.activeBansListener;
  size_t nRestored = 0;
  if (!m_service.Start(service, nRestored, strError)) return 1;
  const stBanConfig& config = service.config;
  // Built after the service has started, since the count of restored bans comes from that call; on
  // failure strSummary is left untouched.
  strSummary = std::string(config.bDryRun ? "dry run, firewall untouched: " : "") +
               "banning after " + std::to_string(config.nMaxRetry) + " attempts within " +
               FormatBanDuration(config.nFindTime) + ", for " + FormatBanDuration(config.nBanTime) +
               " doubling up to " + FormatBanDuration(config.nBanTimeMax) +
               "; running bans put back: " + std::to_string(nRestored) + "; state in " +
               settings.strStateDir;
  return 0;
}
