// crack_memory_bench [ADDRESSES] [PER_REPORT]: the memory that per-address
// counting takes. ADDRESSES (default 1,000,000) distinct source addresses,
// one address in ten IPv6, each fail one password through OnLoginFailed, as
// within one cleaning window of six hours; the reporting singleton's report
// runs after every PER_REPORT addresses (default 10,000; 0 never), as its
// timer would drain the merged attempts while they arrive. Prints the
// resident memory before, at the peak and at the end, and the records held.
//
// crack_memory_bench connections [CONNECTIONS]: the memory that connection
// records take in a flood of sshd connections that never end. CONNECTIONS
// (default 100,000) connections, each its own process, address and port,
// name an invalid user and are never heard of again; every line is
// classified and dispatched as a parse tick does.
//
// crack_memory_bench campaign [ADDRESSES]: the memory that the campaign
// checks take beyond the per-address counts. ADDRESSES (default 1,000,000)
// distinct addresses fail once each on one host, root's and other users' in
// turn, an hour apart in all, first through the SSHSLOWCRACK check alone,
// then through every check (CCampaignDetector); prints the resident memory
// each added and the records held.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchHost.h"
#include "EventCheck/Campaign/CampaignDetector.h"
#include "EventCheck/Campaign/CampaignKey.h"
#include "EventCheck/Campaign/SlowCrackCheck.h"
#include "EventCheck/SysLoginLog.h"
#include "CrackProtocolSender.h"

namespace {

// Resident memory now, in MiB, from the kernel's page counts.
double ResidentMiB() {
  FILE* pFile = fopen("/proc/self/statm", "r");
  if (pFile == nullptr) return -1;
  long nPages = 0;
  long nResident = 0;
  int nFields = fscanf(pFile, "%ld %ld", &nPages, &nResident);
  fclose(pFile);
  if (nFields != 2) return -1;
  return static_cast<double>(nResident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

double PeakMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string Address(long nIndex) {
  char szText[64];
  if (nIndex % 10 == 9) {
    snprintf(szText, sizeof(szText), "2a01:4f8:%lx:%lx::%lx", (nIndex >> 24) & 0xffff,
             (nIndex >> 12) & 0xfff, (nIndex & 0xfff) + 1);
  } else {
    snprintf(szText, sizeof(szText), "%ld.%ld.%ld.%ld", 11 + (nIndex >> 24) % 200,
             (nIndex >> 16) & 0xff, (nIndex >> 8) & 0xff, nIndex & 0xff);
  }
  return szText;
}

}  // namespace

int Connections(long nConnections) {
  CBenchHost host;
  host.WriteFile("/var/log/auth.log", "");
  CSysLoginLog log;
  log.Init();
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  pSender->SetCheckTimeEnable(false);
  const double dBaseline = ResidentMiB();
  for (long i = 0; i < nConnections; ++i) {
    const std::string strLine = "Mar  5 10:01:02 web1 sshd[" + std::to_string(100000 + i) +
                                "]: Invalid user admin from " + Address(i) + " port " +
                                std::to_string(1024 + i % 60000);
    CSysLoginLog::stLoginLine line;
    if (log.ClassifyLine(strLine, line)) log.DispatchLine(line);
  }
  const size_t nHeld = log.GetConnectionCount();
  const double dEnd = ResidentMiB();
  printf(
      "memory connections=%ld held=%zu baseline_mib=%.1f end_mib=%.1f peak_mib=%.1f "
      "per_held_bytes=%.0f\n",
      nConnections, nHeld, dBaseline, dEnd, PeakMiB(),
      nHeld == 0 ? 0.0 : (dEnd - dBaseline) * 1024.0 * 1024.0 / static_cast<double>(nHeld));
  log.UnInit();
  return nHeld > 0 && nHeld <= static_cast<size_t>(nConnections) ? 0 : 1;
}

int Campaign(long nAddresses) {
  const time_t tStart = 1741168862;
  std::vector<stCampaignWarning> vecWarnings;
  size_t nSlowHeld = 0;
  double dSlowMiB = 0;
  {
    const double dBaseline = ResidentMiB();
    CSlowCrackCheck slow(CCampaignDetector::kMaxSlowAddresses);
    for (long i = 0; i < nAddresses; ++i) {
      campaign::stNetAddress address;
      const std::string strAddress = Address(i);
      if (!campaign::ParseAddress(strAddress, address)) return 1;
      slow.OnFailure(campaign::AddressKey(address, 0), strAddress, "root", 1, 1,
                     static_cast<uint32_t>(tStart + i * 3600 / nAddresses), vecWarnings);
    }
    nSlowHeld = slow.Size();
    dSlowMiB = ResidentMiB() - dBaseline;
    printf("memory campaign=slow addresses=%ld held=%zu added_mib=%.1f table_mib=%.1f\n",
           nAddresses, nSlowHeld, dSlowMiB,
           static_cast<double>(slow.MemoryBytes()) / (1024.0 * 1024.0));
  }
  const double dBaseline = ResidentMiB();
  CCampaignDetector detector;
  const std::string strHost = "web1";
  const std::string arrUsers[] = {"root", "admin", "oracle", "test"};
  for (long i = 0; i < nAddresses; ++i) {
    const std::string strAddress = Address(i);
    detector.OnFailure({strAddress, arrUsers[i % 4], strHost, 1, 1,
                        static_cast<time_t>(tStart + i * 3600 / nAddresses)},
                       vecWarnings);
  }
  const CCampaignDetector::stSizes sizes = detector.GetSizes();
  printf(
      "memory campaign=all addresses=%ld slow=%zu prefixes=%zu spray_users=%zu spray_pairs=%zu "
      "hosts=%zu warnings=%zu added_mib=%.1f table_mib=%.1f peak_mib=%.1f\n",
      nAddresses, sizes.nSlowAddresses, sizes.nPrefixes, sizes.nSprayUsers, sizes.nSprayPairs,
      sizes.nHosts, vecWarnings.size(), ResidentMiB() - dBaseline,
      static_cast<double>(sizes.nMemoryBytes) / (1024.0 * 1024.0), PeakMiB());
  return nSlowHeld > 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "connections") {
    return Connections(argc > 2 ? strtol(argv[2], nullptr, 10) : 100000);
  }
  if (argc > 1 && std::string(argv[1]) == "campaign") {
    return Campaign(argc > 2 ? strtol(argv[2], nullptr, 10) : 1000000);
  }
  long nAddresses = argc > 1 ? strtol(argv[1], nullptr, 10) : 1000000;
  long nPerReport = argc > 2 ? strtol(argv[2], nullptr, 10) : 10000;
  double dBaseline = 0;
  size_t nFailed = 0;
  long nMessages = 0;
  {
    CBenchHost host;
    host.WriteFile("/var/log/auth.log", "");
    CSysLoginLog log;
    log.Init();
    CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
    pSender->SetCheckTimeEnable(false);
    dBaseline = ResidentMiB();
    const std::string strPrefix = "SSH_CRACK or SSH_CRACK3 From: ip -> ";
    const std::string strTime = "Mar  5 10:01:02";
    for (long i = 0; i < nAddresses; ++i) {
      log.OnLoginFailed(Address(i), "root", strPrefix, "1", strTime, 0, "", "812");
      if (nPerReport > 0 && (i + 1) % nPerReport == 0) pSender->OnReportTimer();
    }
    if (nPerReport > 0) pSender->OnReportTimer();
    nFailed = log.GetFailedLoginCount();
    nMessages = host.Messages();
    printf(
        "memory addresses=%ld per_report=%ld records=%zu messages=%ld baseline_mib=%.1f "
        "end_mib=%.1f peak_mib=%.1f per_address_bytes=%.0f\n",
        nAddresses, nPerReport, nFailed, nMessages, dBaseline, ResidentMiB(), PeakMiB(),
        (ResidentMiB() - dBaseline) * 1024.0 * 1024.0 / static_cast<double>(nAddresses));
    log.UnInit();
  }
  return nFailed == static_cast<size_t>(nAddresses) ? 0 : 1;
}
