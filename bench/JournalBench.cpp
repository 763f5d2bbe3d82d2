// What one sshd message costs when the journal source reads it from the
// systemd journal, against the same message as a line of a login log read
// by the file source: the read alone (a journal entry and its fields, in
// batches of 50; or the line, in a parse tick's block reads), and the whole
// road to the counting entry points (the read, the classification of the
// entry's fields or of the line, counting). Each reports the time per
// message.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vek/JournalEntry.h"
#include "vek/JournalReader.h"
#include "vek/MutexLockUtil.h"
#include "bench/AuthLogGenerator.h"
#include "bench/BenchHost.h"
#include "EventCheck/JournalLoginLog.h"
#include "EventCheck/LoginFileMonitorInfo.h"
#include "EventCheck/LoginFileTailer.h"
#include "EventCheck/LoginLineClassifier.h"
#include "EventCheck/SysLoginLog.h"
#include "CrackProtocolSender.h"
#include "support/JournalWriter.h"

namespace {

const time_t kStart = 1741168800;  // 2025-03-05 10:00:00 UTC
const int kLines = 20000;
const char kLogPath[] = "/var/log/bench.log";

// The sshd lines of a generated mix, as journal entries and, the same
// messages, as the lines of a login log with RFC 3339 stamps.
struct stFixture {
  stFixture() {
    host.WriteFile("/var/log/auth.log", "");
    log.Init();
    classifier.InitRegPtrs(&CLoginLineClassifier::SlotPattern);
    CSingleton<CCrackProtocolSender>::GetInstance()->SetCheckTimeEnable(false);
    CAuthLogGenerator generator(7, kStart);
    std::vector<CJournalWriter::stEntry> vecEntries;
    std::string strLog;
    for (int i = 0; i < kLines; ++i) {
      std::string strLine = generator.NextLine();
      // "Mmm dd HH:MM:SS host prog[pid]: message\n"
      size_t nTag = strLine.find(' ', 16);
      size_t nOpen = strLine.find('[', nTag);
      size_t nClose = strLine.find("]: ", nOpen);
      if (nClose == std::string::npos || strLine.compare(nTag + 1, 5, "sshd[") != 0) continue;
      CJournalWriter::stEntry entry;
      entry.nRealtimeUsec = (kStart + i / 100) * 1000000ull + (i % 100) * 10000ull;
      entry.nMonotonicUsec = 1000000ull + i * 10000ull;
      entry.strHostName = strLine.substr(16, nTag - 16);
      entry.strComm = "sshd";
      entry.strPid = strLine.substr(nOpen + 1, nClose - nOpen - 1);
      entry.strMessage = strLine.substr(nClose + 3, strLine.size() - nClose - 4);
      vecEntries.push_back(entry);
      vek::CJournalEntry same;
      same.m_nRealtimeUsec = entry.nRealtimeUsec;
      same.m_strHostName = entry.strHostName;
      same.m_strIdentifier = "sshd";
      same.m_strPid = entry.strPid;
      same.m_strMessage = entry.strMessage;
      strLog += same.ToSyslogLine() + "\n";
    }
    nMessages = vecEntries.size();
    strJournal = host.RealPath("/journal/system.journal");
    std::string strError;
    bJournal = CJournalWriter::Append(strJournal, vecEntries, strError);
    if (!bJournal) fprintf(stderr, "no journal for the benchmark: %s\n", strError.c_str());
    host.WriteFile(kLogPath, strLog);
  }
  ~stFixture() { log.UnInit(); }

  CBenchHost host;
  CSysLoginLog log;
  CLoginLineClassifier classifier;  // the journal source's
  std::string strJournal;
  bool bJournal = false;
  size_t nMessages = 0;
};

stFixture* s_pFixture = nullptr;

stFixture& Fixture() {
  if (s_pFixture == nullptr) s_pFixture = new stFixture();
  return *s_pFixture;
}

// The journal's entries one after the other, batches of 50 as a parse tick
// takes them, opened again from the start (not timed) at the end.
class CEntryStream {
 public:
  explicit CEntryStream(benchmark::State& state) : m_state(state) {}

  bool Open() { return m_reader.OpenPath(Fixture().strJournal, false, m_strError); }

  const vek::CJournalEntry& Next() {
    if (m_nNext == m_vecBatch.size()) {
      m_vecBatch.clear();
      m_nNext = 0;
      m_reader.ReadBatch(50, m_vecBatch);
      if (m_vecBatch.empty()) {
        m_state.PauseTiming();
        Open();
        m_reader.ReadBatch(50, m_vecBatch);
        m_state.ResumeTiming();
      }
    }
    return m_vecBatch[m_nNext++];
  }

 private:
  benchmark::State& m_state;
  vek::CJournalReader m_reader;
  std::vector<vek::CJournalEntry> m_vecBatch;
  size_t m_nNext = 0;
  std::string m_strError;
};

void BM_JournalRead(benchmark::State& state) {
  if (!Fixture().bJournal) return state.SkipWithError("systemd-journal-remote is missing");
  CEntryStream stream(state);
  stream.Open();
  for (auto _ : state) benchmark::DoNotOptimize(stream.Next().m_strMessage.size());
  state.SetItemsProcessed(state.iterations());
}

// The lines of the same messages as a parse tick reads them from a login
// log: one look at the file, block reads, the offset moved line by line.
class CLineStream {
 public:
  CLineStream() { Open(); }
  const std::string& Next() {
    if (!m_pTailer->NextLine(m_strLine)) {
      Open();
      m_pTailer->NextLine(m_strLine);
    }
    return m_strLine;
  }

 private:
  void Open() {
    m_info.m_strFilePath = kLogPath;
    m_info.m_nFilePos = 0;
    m_info.m_strTail.clear();
    m_pTailer.reset();
    m_pTailer.reset(new CLoginFileTailer(m_info, CSysLoginLog::kMaxLineLength));
  }

  CLoginFileMonitorInfo m_info;
  std::unique_ptr<CLoginFileTailer> m_pTailer;
  std::string m_strLine;
};

void BM_FileRead(benchmark::State& state) {
  stFixture& fixture = Fixture();
  vek::CMutexLockUtil guard(fixture.log.SourceLock());  // as a parse tick holds it
  CLineStream stream;
  for (auto _ : state) benchmark::DoNotOptimize(stream.Next().size());
  state.SetItemsProcessed(state.iterations());
}

// The whole road of one message, as each source takes it: the read, the
// classification (the journal source's of the entry's fields, the file
// source's of the line) and the counting.
void BM_JournalSourcePerMessage(benchmark::State& state) {
  stFixture& fixture = Fixture();
  if (!fixture.bJournal) return state.SkipWithError("systemd-journal-remote is missing");
  CEntryStream stream(state);
  stream.Open();
  std::string strMessage;
  CSysLoginLog::stLoginLine line;
  for (auto _ : state) {
    line.Reset();
    if (CJournalLoginLog::ClassifyEntry(fixture.classifier, stream.Next(), strMessage, line)) {
      fixture.log.DispatchLine(line);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FileSourcePerMessage(benchmark::State& state) {
  stFixture& fixture = Fixture();
  CLineStream stream;
  CSysLoginLog::stLoginLine line;
  for (auto _ : state) {
    line.Reset();
    bool bClassified = false;
    {
      // Held around the reading and classifying, as a parse tick holds it.
      vek::CMutexLockUtil guard(fixture.log.SourceLock());
      bClassified = fixture.log.ClassifyLine(stream.Next(), line);
    }
    if (bClassified) fixture.log.DispatchLine(line);
  }
  state.SetItemsProcessed(state.iterations());
}

// A parse tick's read of a journal that did not grow: what following the
// journal costs an idle host ten times a second.
void BM_JournalIdleRead(benchmark::State& state) {
  if (!Fixture().bJournal) return state.SkipWithError("systemd-journal-remote is missing");
  vek::CJournalReader reader;
  std::string strError;
  reader.OpenPath(Fixture().strJournal, true, strError);
  std::vector<vek::CJournalEntry> vecBatch;
  for (auto _ : state) {
    reader.ReadBatch(50, vecBatch);
    vecBatch.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_JournalIdleRead);
BENCHMARK(BM_JournalRead);
BENCHMARK(BM_FileRead);
BENCHMARK(BM_JournalSourcePerMessage);
BENCHMARK(BM_FileSourcePerMessage);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete s_pFixture;  // removes its private root
  return 0;
}
