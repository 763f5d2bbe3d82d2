// Micro-benchmarks of the per-line work: classification of one line,
// GetLine, one counting call and its parts (merging an attempt, counting
// an address, tracking a connection, ordering a report), and one
// serialised message. Each reports the time per item and items per second.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vek/FileSystemRoot.h"
#include "vek/MutexLockUtil.h"
#include "bench/AuthLogGenerator.h"
#include "bench/BenchHost.h"
#include "EventCheck/LoginAttemptCounter.h"
#include "EventCheck/LoginConnectionTracker.h"
#include "EventCheck/LoginFileMonitorInfo.h"
#include "EventCheck/LoginFileTailer.h"
#include "EventCheck/SysLoginLog.h"
#include "CrackProtocol.h"
#include "CrackProtocolSender.h"
#include "LoginMergeMap.h"
#include "State/StateWriter.h"

namespace {

const time_t kStart = 1741168800;  // 2025-03-05 10:00:00 UTC

const char kFailedPassword[] =
    "Mar  5 10:01:02 web1 sshd[812]: Failed password for root from 192.0.2.7 port 52211 ssh2";
const char kAcceptedPubkey[] =
    "Mar  5 10:01:02 web1 sshd[812]: Accepted publickey for deploy from 192.0.2.7 port 52211 "
    "ssh2: ED25519 SHA256:Yp7bM4nF2cQq0yq8m5kGJ2zq0m5zr6w0kT4dQ2c1lQ8";
const char kInvalidUser[] =
    "Mar  5 10:01:02 web1 sshd[812]: Failed password for invalid user oracle from "
    "2a01:4f8:c17:3a2::1 port 40022 ssh2";
// A password failure cut short before its port: it has a login message's
// phrase but not sshd's full shape, so every one of the eleven
// classification patterns is tried, and none takes it.
const char kCutShort[] = "Mar  5 10:01:02 web1 sshd[812]: Failed password for root from 192.0.2.7";
const char kNoMatch[] =
    "Mar  5 10:01:02 web1 sshd[812]: Received disconnect from 192.0.2.7 port 52211:11: Bye Bye "
    "[preauth]";
// A scanner's connection closed before it named a user: taken, so that its
// record ends, though it counts nothing.
const char kClosedNoUser[] =
    "Mar  5 10:01:02 web1 sshd[812]: Connection closed by 192.0.2.7 port 52211 [preauth]";

// The host, the source with its patterns compiled, and a generated mix.
struct stFixture {
  stFixture() {
    host.WriteFile("/var/log/auth.log", "");
    log.Init();
    // As in a replay of old lines: no line is stale.
    CSingleton<CCrackProtocolSender>::GetInstance()->SetCheckTimeEnable(false);
    CAuthLogGenerator generator(7, kStart);
    for (int i = 0; i < 20000; ++i) {
      std::string strLine = generator.NextLine();
      strLine.pop_back();
      vecMix.push_back(strLine);
      // The same line as rsyslog writes it with RFC 3339 stamps: the
      // generated stamps all fall on 5 March 2025.
      std::string strDay = strLine.substr(4, 2);
      if (strDay[0] == ' ') strDay[0] = '0';
      vecMixRfc3339.push_back("2025-03-" + strDay + "T" + strLine.substr(7, 8) + ".123456+00:00" +
                              strLine.substr(15));
    }
  }
  ~stFixture() { log.UnInit(); }

  CBenchHost host;
  CSysLoginLog log;
  std::vector<std::string> vecMix;
  std::vector<std::string> vecMixRfc3339;
};

stFixture* s_pFixture = nullptr;

stFixture& Fixture() {
  if (s_pFixture == nullptr) s_pFixture = new stFixture();
  return *s_pFixture;
}

void ClassifyOne(benchmark::State& state, const char* pszLine) {
  CSysLoginLog& log = Fixture().log;
  const std::string strLine = pszLine;
  for (auto _ : state) {
    CSysLoginLog::stLoginLine line;
    benchmark::DoNotOptimize(log.ClassifyLine(strLine, line));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ClassifyFailedPassword(benchmark::State& state) { ClassifyOne(state, kFailedPassword); }
void BM_ClassifyAcceptedPubkey(benchmark::State& state) { ClassifyOne(state, kAcceptedPubkey); }
void BM_ClassifyInvalidUserLast(benchmark::State& state) { ClassifyOne(state, kInvalidUser); }
// A line that no pattern takes (a disconnect, as 40% of a real log are): what
// it costs to find that it is no login message.
void BM_ClassifyNoMatch(benchmark::State& state) { ClassifyOne(state, kNoMatch); }
void BM_ClassifyClosedNoUser(benchmark::State& state) { ClassifyOne(state, kClosedNoUser); }
void BM_ClassifyAllPatternsTried(benchmark::State& state) { ClassifyOne(state, kCutShort); }

// A mix of lines, line after line.
void ClassifyMix(benchmark::State& state, const std::vector<std::string>& vecMix) {
  CSysLoginLog& log = Fixture().log;
  size_t nNext = 0;
  for (auto _ : state) {
    CSysLoginLog::stLoginLine line;
    benchmark::DoNotOptimize(log.ClassifyLine(vecMix[nNext], line));
    if (++nNext == vecMix.size()) nNext = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// The generated mix.
void BM_ClassifyMix(benchmark::State& state) { ClassifyMix(state, Fixture().vecMix); }
// The same with RFC 3339 stamps, each converted to a local classic stamp.
void BM_ClassifyMixRfc3339(benchmark::State& state) { ClassifyMix(state, Fixture().vecMixRfc3339); }

// The path the module reads the bench file by: under the private root, or,
// with the real root, its real path.
std::string BenchLogPath(const stFixture& fixture, bool bRealRoot) {
  return bRealRoot ? fixture.host.RealPath("/var/log/bench.log") : "/var/log/bench.log";
}

// The real root "/" while it lives, as on a host that monitors itself.
class CRealRootScope {
 public:
  explicit CRealRootScope(bool bRealRoot) : m_strRoot(vek::CFileSystemRoot::Get()) {
    if (bRealRoot) vek::CFileSystemRoot::Set("/");
  }
  ~CRealRootScope() { vek::CFileSystemRoot::Set(m_strRoot); }

 private:
  std::string m_strRoot;
};

// One GetLine: the status of the path and of the open file, a seek and the
// read of one line.
void GetLine(benchmark::State& state, bool bRealRoot) {
  stFixture& fixture = Fixture();
  std::string strContent;
  for (const std::string& strLine : fixture.vecMix) strContent += strLine + "\n";
  fixture.host.WriteFile("/var/log/bench.log", strContent);
  CRealRootScope root(bRealRoot);
  linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
  pInfo->m_strFilePath = BenchLogPath(fixture, bRealRoot);
  std::string strLine;
  vek::CMutexLockUtil guard(fixture.log.SourceLock());  // as GetLine asks
  for (auto _ : state) {
    if (!fixture.log.GetLine(pInfo, strLine)) pInfo->m_nFilePos = 0;
    strLine.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetLine(benchmark::State& state) { GetLine(state, false); }
// The same under the real root, where paths go to the system as they are.
void BM_GetLineRealRoot(benchmark::State& state) { GetLine(state, true); }

// The lines of a file read in one parse tick's pass: one look at the file,
// block reads and the offset moved line by line; per line.
void TailerLine(benchmark::State& state, bool bRealRoot) {
  stFixture& fixture = Fixture();
  std::string strContent;
  for (int i = 0; i < 10; ++i) {
    for (const std::string& strLine : fixture.vecMix) strContent += strLine + "\n";
  }
  fixture.host.WriteFile("/var/log/bench.log", strContent);
  CRealRootScope root(bRealRoot);
  CLoginFileMonitorInfo info;
  info.m_strFilePath = BenchLogPath(fixture, bRealRoot);
  std::unique_ptr<CLoginFileTailer> pTailer(new CLoginFileTailer(info, 65536));
  std::string strLine;
  for (auto _ : state) {
    if (!pTailer->NextLine(strLine)) {
      info.m_nFilePos = 0;
      info.m_strTail.clear();
      pTailer.reset(new CLoginFileTailer(info, 65536));
      pTailer->NextLine(strLine);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TailerLine(benchmark::State& state) { TailerLine(state, false); }
void BM_TailerLineRealRoot(benchmark::State& state) { TailerLine(state, true); }

// One counting call of a password failure, from 10,000 rotating addresses,
// as a distributed attack sends them: raw event, time check, count, and a
// warning at the reporting counts.
void CountFailures(benchmark::State& state, const std::string& strTime) {
  stFixture& fixture = Fixture();
  std::vector<std::string> vecAddresses;
  for (int i = 0; i < 10000; ++i) {
    vecAddresses.push_back("198." + std::to_string(18 + i / 65536 % 2) + "." +
                           std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
  }
  size_t nNext = 0;
  for (auto _ : state) {
    fixture.log.OnLoginFailed(vecAddresses[nNext], "root", "SSH_CRACK or SSH_CRACK3 From: ip -> ",
                              "1", strTime, 0, "", "812");
    if (++nNext == vecAddresses.size()) nNext = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OnLoginFailed(benchmark::State& state) { CountFailures(state, "Mar  5 10:01:02"); }

// The same on a live host: the time check reads the stamp, which is current.
void BM_OnLoginFailedTimeCheck(benchmark::State& state) {
  Fixture();  // the host, and with it the reporting singleton
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  pSender->SetCheckTimeEnable(true);
  time_t tNow = time(nullptr);
  struct tm tmNow;
  localtime_r(&tNow, &tmNow);
  char szStamp[32];
  strftime(szStamp, sizeof(szStamp), "%b %e %H:%M:%S", &tmNow);
  CountFailures(state, szStamp);
  pSender->SetCheckTimeEnable(false);
}

// The classified lines of the generated mix that count, with whether their
// address is valid, as the pipeline takes them.
const std::vector<CSysLoginLog::stLoginLine>& CountedLines() {
  static const std::vector<CSysLoginLog::stLoginLine> s_vecLines = [] {
    stFixture& fixture = Fixture();
    std::vector<CSysLoginLog::stLoginLine> vecLines;
    for (const std::string& strLine : fixture.vecMix) {
      CSysLoginLog::stLoginLine line;
      if (fixture.log.ClassifyLine(strLine, line) && line.eKind != stLoginLine::kNone) {
        vecLines.push_back(line);
      }
    }
    return vecLines;
  }();
  return s_vecLines;
}

// One failed attempt merged by the reporting singleton, the failures of
// the generated mix in turn: the look-up of its key, and a new entry when
// the key is new in the report period. A report every 27,000 lines (a
// replay's period) empties the merge map, its sending not timed.
void BM_MergeFailedAttempt(benchmark::State& state) {
  Fixture();
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  std::vector<const CSysLoginLog::stLoginLine*> vecFailures;
  for (const CSysLoginLog::stLoginLine& line : CountedLines()) {
    if (line.eKind == stLoginLine::kFailed || line.eKind == stLoginLine::kInvalid) {
      vecFailures.push_back(&line);
    }
  }
  const std::string strNone;
  const std::string strPortList = "22";
  const std::string strNotAvailable = "N/A";
  const std::string strProtocol = "SSH";
  const size_t nPerReport = vecFailures.size() * 27000 / Fixture().vecMix.size();
  size_t nNext = 0;
  size_t nMerged = 0;
  for (auto _ : state) {
    const CSysLoginLog::stLoginLine& line = *vecFailures[nNext];
    const CCrackProtocolSender::stRawLoginEvent event{line.strAddress,
                                                      strNone,
                                                      line.strUser,
                                                      strProtocol,
                                                      line.strLoginType,
                                                      line.eventTime,
                                                      strPortList,
                                                      22,
                                                      false,
                                                      line.eKind == stLoginLine::kInvalid,
                                                      0,
                                                      line.strPid,
                                                      strNotAvailable,
                                                      line.strKeyText,
                                                      line.strHost};
    benchmark::DoNotOptimize(pSender->OnRawLoginEvent(event));
    if (++nNext == vecFailures.size()) nNext = 0;
    if (++nMerged % nPerReport == 0) {
      state.PauseTiming();
      pSender->OnReportTimer();
      state.ResumeTiming();
    }
  }
  pSender->OnReportTimer();
  state.SetItemsProcessed(state.iterations());
}

// One failed login counted per address (CLoginAttemptCounter), from
// state.range(0) rotating addresses: 10,000 as the generated log has about,
// 1,000,000 as a flood of fresh ones.
void BM_CountAddress(benchmark::State& state) {
  const long nAddresses = state.range(0);
  std::vector<std::string> vecAddresses;
  vecAddresses.reserve(static_cast<size_t>(nAddresses));
  for (long i = 0; i < nAddresses; ++i) {
    vecAddresses.push_back(
        i % 11 == 10
            ? "2a01:4f8:" + std::to_string(i % 9000 + 1) + "::" + std::to_string(i / 9000 + 1)
            : std::to_string(11 + i / 16777216 % 200) + "." + std::to_string(i / 65536 % 256) +
                  "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
  }
  const std::string kUsers[] = {"root", "admin", "oracle", "ubuntu"};
  CLoginAttemptCounter counter;
  long nBefore = 0;
  long nAfter = 0;
  size_t nNext = 0;
  for (auto _ : state) {
    counter.CountFailed(vecAddresses[nNext], kUsers[nNext % 4], 1, kStart, nBefore, nAfter);
    if (++nNext == vecAddresses.size()) nNext = 0;
  }
  benchmark::DoNotOptimize(nAfter);
  state.SetItemsProcessed(state.iterations());
}

// The connection record of one line (CLoginConnectionTracker), the counted
// lines of the generated mix in turn, on a clock that moves 2 ms a line.
void BM_TrackConnection(benchmark::State& state) {
  const std::vector<CSysLoginLog::stLoginLine>& vecLines = CountedLines();
  CLoginConnectionTracker tracker;
  long nNowMs = 0;
  size_t nNext = 0;
  bool bInvalidUser = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracker.CountAttempts(vecLines[nNext], 6, nNowMs += 2, bInvalidUser));
    if (++nNext == vecLines.size()) nNext = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// The order of one report period's merged failed attempts: the entries of
// the failures in 27,000 lines of the generated mix, sorted into the order
// in which they are sent; per entry.
void BM_ReportOrder(benchmark::State& state) {
  CLoginMergeMap map;
  size_t nLines = 0;
  for (const CSysLoginLog::stLoginLine& line : CountedLines()) {
    if (++nLines > 27000 * CountedLines().size() / Fixture().vecMix.size()) break;
    if (line.eKind != stLoginLine::kFailed && line.eKind != stLoginLine::kInvalid) continue;
    const CLoginKey key = CLoginKey::MakeRawLoginKey(line.strAddress, "", line.strUser, "SSH",
                                                     line.strLoginType, 22, false, line.strKeyText);
    if (map.Find(key) == nullptr) map.Add(key, [](stLoginInfo& info) { info.m_nCount = 1; });
  }
  long nWalked = 0;
  for (auto _ : state) {
    map.Walk([&](const CLoginKey&, const stLoginInfo&) { ++nWalked; });
  }
  benchmark::DoNotOptimize(nWalked);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(map.Size()));
  state.counters["entries"] = static_cast<double>(map.Size());
}

// One parse tick of an idle host: the source enabled, its files (the
// default auth.log, which does not grow, and the missing secure) checked
// for new lines. What a tick costs besides waking the timer thread.
void BM_IdleParseTick(benchmark::State& state) {
  stFixture& fixture = Fixture();
  fixture.log.SetEnable(true);
  fixture.log.ParseRecord();  // the first read of the process, with its diagnostic
  for (auto _ : state) fixture.log.ParseRecord();
  fixture.log.SetEnable(false);
  state.SetItemsProcessed(state.iterations());
}

void BM_SerializeWarning(benchmark::State& state) {
  CCrackProtocol message;
  message.SetIp("192.0.2.7");
  message.SetName("root");
  message.SetWarnType("SSHCRACK");
  message.SetCount(6);
  message.SetWarnPort(22);
  message.SetPid("N/A");
  message.SetTime("Mar  5 10:01:02");
  for (auto _ : state) {
    std::string strType;
    std::string strBody;
    benchmark::DoNotOptimize(message.Serialize(strType, strBody));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SerializeLoginRecord(benchmark::State& state) {
  CCrackProtocol message;
  message.SetIp("192.0.2.7");
  message.SetPort("50514");
  message.SetSrcPort("N/A");
  message.SetName("alice");
  message.SetProtocolType("SSH");
  message.SetLoginType("2");
  message.SetCount(1);
  message.SetWarnPort(22);
  message.SetPid("4242");
  message.SetSuccess(true);
  message.SetTime("Mar  5 10:01:02");
  message.SetPortList("22");
  message.SetFingerprint("ED25519 SHA256:Yp7bM4nF2cQq0yq8m5kGJ2zq0m5zr6w0kT4dQ2c1lQ8");
  for (auto _ : state) {
    std::string strType;
    std::string strBody;
    benchmark::DoNotOptimize(message.SerializeRawInfo(strType, strBody));
  }
  state.SetItemsProcessed(state.iterations());
}

// What one save costs the parse tick before the file is written, for a
// state of as many failed-login addresses (and a tenth as many open
// connections and merged records): gathering is copying these, and this
// encodes them.
void BM_StateEncode(benchmark::State& state) {
  stDetectorState detector;
  const int nAddresses = static_cast<int>(state.range(0));
  stDetectorState::stFile file;
  file.strPath = "/var/log/auth.log";
  file.bIdentity = true;
  file.nOffset = 123456789;
  file.strTail = std::string(64, 'x');
  detector.vecFiles.push_back(file);
  for (int i = 0; i < nAddresses; ++i) {
    const std::string strIp = "10." + std::to_string(i >> 16 & 255) + "." +
                              std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
    CLoginEvent event;
    event.m_nCount = 1 + i % 20;
    event.m_nTotal = event.m_nCount;
    event.m_tLastTime = 1741168862 + i % 3600;
    event.m_strUser = "root";
    detector.vecFailed.emplace_back(strIp, event);
    if (i % 10 != 0) continue;
    CLoginConnectionTracker::stSavedConnection connection;
    connection.strAddress = strIp;
    connection.nPort = 40000 + i % 20000;
    connection.nPid = 1000 + i;
    detector.vecConnections.push_back(connection);
    stLoginInfo info;
    info.m_nCount = 3;
    info.m_strPid = std::to_string(1000 + i);
    info.m_strTime = "Mar  5 10:01:02";
    info.m_strPortList = "22";
    detector.vecRawLogins.emplace_back(
        CLoginKey::MakeRawLoginKey(strIp, "", "root", "SSH", "1", 22, false, ""), info);
  }
  size_t nBytes = 0;
  for (auto _ : state) {
    CStateWriter::stDropped dropped;
    std::string strFile = CStateWriter::Encode(detector, 16 << 20, dropped);
    nBytes = strFile.size();
    benchmark::DoNotOptimize(strFile);
  }
  state.counters["bytes"] = static_cast<double>(nBytes);
}

}  // namespace

BENCHMARK(BM_StateEncode)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyFailedPassword);
BENCHMARK(BM_ClassifyAcceptedPubkey);
BENCHMARK(BM_ClassifyInvalidUserLast);
BENCHMARK(BM_ClassifyNoMatch);
BENCHMARK(BM_ClassifyClosedNoUser);
BENCHMARK(BM_ClassifyAllPatternsTried);
BENCHMARK(BM_ClassifyMix);
BENCHMARK(BM_ClassifyMixRfc3339);
BENCHMARK(BM_GetLine);
BENCHMARK(BM_GetLineRealRoot);
BENCHMARK(BM_TailerLine);
BENCHMARK(BM_TailerLineRealRoot);
BENCHMARK(BM_OnLoginFailed);
BENCHMARK(BM_OnLoginFailedTimeCheck);
BENCHMARK(BM_MergeFailedAttempt);
BENCHMARK(BM_CountAddress)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_TrackConnection);
BENCHMARK(BM_ReportOrder);
BENCHMARK(BM_IdleParseTick);
BENCHMARK(BM_SerializeWarning);
BENCHMARK(BM_SerializeLoginRecord);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete s_pFixture;  // removes its private root
  return 0;
}
