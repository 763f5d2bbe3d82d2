// crack_memory_bench [ADDRESSES] [PER_REPORT]: the memory that per-address
// counting takes. ADDRESSES (default 1,000,000) distinct source addresses,
// one address in ten IPv6, each fail one password through OnLoginFailed, as
// within one cleaning window of six hours; the reporting singleton's report
// runs after every PER_REPORT addresses (default 10,000; 0 never), as its
// timer would drain the merged attempts while they arrive. Prints the
// resident memory before, at the peak and at the end, the records held and
// those the bound on records made room by.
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
//
// crack_memory_bench allocations [LINES]: the heap allocations per line in
// the steady state. LINES (default 200,000) lines of the generated mix are
// classified and dispatched twice, with a report every 27,000 lines (a
// replay's report period) across both; the second pass, whose addresses, users and
// connections the first made known, is counted by a hook on malloc. Prints
// the allocations per line, the messages per line, what sending one warning
// and one login record allocates alone, and so the share of messages and
// that of the rest (reading the line, classifying, counting, logging).
//
// crack_memory_bench flood [ADDRESSES] [campaign]: the memory of the
// detector's bounded state under a flood that fills every part of it.
// ADDRESSES (default 3,000,000) fresh addresses each fail a password for a
// user name of their own, 40 bytes long, and try an invalid user of their
// own; no report runs, so the merged attempts fill their maps and go out
// early. With "campaign", the campaign checks count them too. Prints the
// records held and the peak resident memory.
//
// crack_memory_bench log LINES FILE: writes a login log of LINES password
// failures, each from an address of its own and under a process of its own,
// for a replay of that many distinct addresses.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/MsgTransmit.h"
#include "bench/AuthLogGenerator.h"
#include "bench/BenchHost.h"
#include "EventCheck/Campaign/CampaignDetector.h"
#include "EventCheck/Campaign/CampaignKey.h"
#include "EventCheck/Campaign/SlowCrackCheck.h"
#include "EventCheck/SysLoginLog.h"
#include "CrackProtocolSender.h"

// The C library's own allocator, which the hook below hands every call to.
extern "C" void* __libc_malloc(size_t nSize);
extern "C" void* __libc_calloc(size_t nCount, size_t nSize);
extern "C" void* __libc_realloc(void* pOld, size_t nSize);

namespace {

std::atomic<bool> s_bCountAllocations{false};
std::atomic<long> s_nAllocations{0};

void CountAllocation() {
  if (s_bCountAllocations.load(std::memory_order_relaxed)) {
    s_nAllocations.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

// Every allocation of the process, operator new's included, goes through
// these: while counting is on, each call counts one.
extern "C" void* malloc(size_t nSize) {
  CountAllocation();
  return __libc_malloc(nSize);
}
extern "C" void* calloc(size_t nCount, size_t nSize) {
  CountAllocation();
  return __libc_calloc(nCount, nSize);
}
extern "C" void* realloc(void* pOld, size_t nSize) {
  CountAllocation();
  return __libc_realloc(pOld, nSize);
}

namespace {

const time_t kStart = 1741168800;  // 2025-03-05 10:00:00 UTC
// The lines a replay takes in one report period of 60 seconds: 50 lines a
// parse tick, nine ticks in ten.
const long kReplayLinesPerReport = 27000;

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

// One pass over `vecLines`, as parse ticks and reports take them: a report
// after every kReplayLinesPerReport lines, counted in `nTaken` across
// passes, so that every report period is as long as a replay's.
void DispatchAll(CSysLoginLog& log, const std::vector<std::string>& vecLines, long& nTaken) {
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  CSysLoginLog::stLoginLine line;
  for (const std::string& strLine : vecLines) {
    line.Reset();
    if (log.ClassifyLine(strLine, line)) log.DispatchLine(line);
    if (++nTaken % kReplayLinesPerReport == 0) pSender->OnReportTimer();
  }
}

// The allocations of `nTimes` calls of `send`, per call.
template <typename Send>
double AllocationsPerCall(int nTimes, Send send) {
  s_nAllocations = 0;
  s_bCountAllocations = true;
  for (int i = 0; i < nTimes; ++i) send();
  s_bCountAllocations = false;
  return static_cast<double>(s_nAllocations.load()) / nTimes;
}

int Allocations(long nLines) {
  CBenchHost host;
  host.WriteFile("/var/log/auth.log", "");
  CSysLoginLog log;
  log.Init();
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  pSender->SetCheckTimeEnable(false);
  CAuthLogGenerator generator(7, kStart);
  std::vector<std::string> vecLines;
  vecLines.reserve(static_cast<size_t>(nLines));
  for (long i = 0; i < nLines; ++i) {
    vecLines.push_back(generator.NextLine());
    vecLines.back().pop_back();
  }
  long nWarnings = 0;
  long nRecords = 0;
  GetMsgTransmitInstance()->SetSink([&](const std::string& strType, const std::string&) {
    ++(strType == "T_MSG_WARN" ? nWarnings : nRecords);
  });
  long nTaken = 0;
  DispatchAll(log, vecLines, nTaken);
  nWarnings = 0;
  nRecords = 0;
  s_nAllocations = 0;
  s_bCountAllocations = true;
  DispatchAll(log, vecLines, nTaken);
  s_bCountAllocations = false;
  const long nAllocations = s_nAllocations.load();
  const long nPassWarnings = nWarnings;
  const long nPassRecords = nRecords;

  // What sending messages takes alone (serialising, and the host's sink):
  // a warning and a login record of an IPv4 address as most are.
  const std::string strStamp = "Mar  5 10:01:02";
  const double dPerWarning = AllocationsPerCall(10000, [&] {
    pSender->ReportLogin("192.0.2.7", "root", "SSHCRACK", strStamp, 6, 22, "N/A", "N/A");
  });
  const double dPerRecord = AllocationsPerCall(10000, [&] {
    pSender->ReportRawLogin("192.0.2.7", "", "root", "SSH", "1", strStamp, "22", 1, 22, false,
                            false, "812", "N/A", "");
  });
  pSender->OnReportTimer();
  GetMsgTransmitInstance()->SetSink(nullptr);
  const double dLines = static_cast<double>(nLines);
  const double dPerLine = static_cast<double>(nAllocations) / dLines;
  const double dMessagesPerLine = (static_cast<double>(nPassWarnings) * dPerWarning +
                                   static_cast<double>(nPassRecords) * dPerRecord) /
                                  dLines;
  printf(
      "allocations lines=%ld allocations=%ld per_line=%.3f warnings_per_line=%.3f "
      "records_per_line=%.3f per_warning=%.2f per_record=%.2f messages_share_per_line=%.3f "
      "rest_per_line=%.3f\n",
      nLines, nAllocations, dPerLine, static_cast<double>(nPassWarnings) / dLines,
      static_cast<double>(nPassRecords) / dLines, dPerWarning, dPerRecord, dMessagesPerLine,
      dPerLine - dMessagesPerLine);
  log.UnInit();
  return 0;
}

int WriteDistinctLog(long nLines, const char* pszPath) {
  FILE* pFile = fopen(pszPath, "w");
  if (pFile == nullptr) {
    perror(pszPath);
    return 2;
  }
  for (long i = 0; i < nLines; ++i) {
    fprintf(pFile,
            "Mar  5 10:01:02 web1 sshd[%ld]: Failed password for root from %s port %ld ssh2\n",
            1000 + i % 4000000, Address(i).c_str(), 1024 + i % 60000);
  }
  return fclose(pFile) == 0 ? 0 : 2;
}

int Flood(long nAddresses, bool bCampaign) {
  CBenchHost host;
  host.WriteFile("/var/log/auth.log", "");
  CSysLoginLog log;
  log.Init();
  log.Pipeline().SetCampaignCheck(bCampaign);
  CSingleton<CCrackProtocolSender>::GetInstance()->SetCheckTimeEnable(false);
  const double dBaseline = ResidentMiB();
  const std::string strPrefix = "SSH_CRACK or SSH_CRACK3 From: ip -> ";
  const std::string strTime = "Mar  5 10:01:02";
  char szUser[64];
  for (long i = 0; i < nAddresses; ++i) {
    const std::string strAddress = Address(i);
    snprintf(szUser, sizeof(szUser), "user-%035ld", i);
    log.OnLoginFailed(strAddress, szUser, strPrefix, "1", strTime, 0, "", "812");
    szUser[0] = 'U';
    log.OnLoginInvalid(strAddress, szUser, "1", strTime, "", "813");
  }
  printf(
      "flood addresses=%ld campaign=%d failed_records=%zu invalid_records=%zu messages=%ld "
      "baseline_mib=%.1f end_mib=%.1f peak_mib=%.1f\n",
      nAddresses, bCampaign ? 1 : 0, log.GetFailedLoginCount(), log.GetInvalidLoginCount(),
      host.Messages(), dBaseline, ResidentMiB(), PeakMiB());
  log.UnInit();
  return PeakMiB() < 256 ? 0 : 1;
}

int Addresses(long nAddresses, long nPerReport) {
  double dBaseline = 0;
  size_t nFailed = 0;
  long nMessages = 0;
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
  const double dEnd = ResidentMiB();
  printf(
      "memory addresses=%ld per_report=%ld records=%zu messages=%ld baseline_mib=%.1f "
      "end_mib=%.1f peak_mib=%.1f per_address_bytes=%.0f\n",
      nAddresses, nPerReport, nFailed, nMessages, dBaseline, dEnd, PeakMiB(),
      (dEnd - dBaseline) * 1024.0 * 1024.0 / static_cast<double>(nFailed));
  log.UnInit();
  return nFailed > 0 && nFailed <= static_cast<size_t>(nAddresses) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string strMode = argc > 1 ? argv[1] : "";
  if (strMode == "connections") {
    return Connections(argc > 2 ? strtol(argv[2], nullptr, 10) : 100000);
  }
  if (strMode == "allocations") {
    return Allocations(argc > 2 ? strtol(argv[2], nullptr, 10) : 200000);
  }
  if (strMode == "campaign") {
    return Campaign(argc > 2 ? strtol(argv[2], nullptr, 10) : 1000000);
  }
  if (strMode == "flood") {
    return Flood(argc > 2 ? strtol(argv[2], nullptr, 10) : 3000000,
                 argc > 3 && std::string(argv[3]) == "campaign");
  }
  if (strMode == "log") {
    if (argc != 4) {
      fputs("usage: crack_memory_bench log LINES FILE\n", stderr);
      return 2;
    }
    return WriteDistinctLog(strtol(argv[2], nullptr, 10), argv[3]);
  }
  return Addresses(argc > 1 ? strtol(argv[1], nullptr, 10) : 1000000,
                   argc > 2 ? strtol(argv[2], nullptr, 10) : 10000);
}
