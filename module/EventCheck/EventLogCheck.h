#pragma once

#include <atomic>
#include <vector>

#include "Singleton.h"
#include "agent/ConfMsgHandler.h"
#include "vek/ThreadUtil.h"
#include "vek/TimerEvent.h"
#include "CrackLimits.h"
#include "EventCheck/CrackLogger.h"
#include "EventCheck/LoginAttemptPipeline.h"
#include "EventCheck/LoginSourceChoice.h"
#include "LinkedPtr.h"
#include "State/StateKeeper.h"

// The module's scheduler, a singleton created and started by the module's
// work object. It owns the attempt pipeline, in which every source counts,
// the choice between the login log files and the systemd journal, and the
// login-log sources (the file source, then the journal source), and drives
// them from three repeating timers (parse every 100 ms, cleaning every 3
// hours, port check every 5 minutes), calls the reporting singleton's
// OnReportTimer once every report period from its thread "EventLog", and
// applies the host's runtime switches as a configuration handler. The
// report thread reports at the first of its one-second steps more than a
// period after the last report, and sleeps through the steps before it. Its
// state keeper (CStateKeeper) restores what the last run saved before the
// sources are enabled, saves after parse ticks at most once a second, and
// once more at stop.
//
// While every source is quiet (nothing new at any followed file or in the
// journal), the parse timer does not tick every 100 ms but waits for the
// sources' descriptors (the path watch's, the journal's), so that a write
// is read at once and an idle host costs next to nothing; a source that
// cannot be watched keeps the ticks at their period. A configuration change
// ends the wait.
//
// Threads: StartCheck and StopCheck run on the host's calling thread, the
// timers on the host's timer service, OnMsg on the host's configuration
// thread, run() on the report thread. The sources keep their timer callbacks
// and SetEnable apart themselves.
class CEventLogCheck : public vek::CTimerEvent,
                       public CSingleton<CEventLogCheck>,
                       public IConfMsgHandler,
                       public vek::CThreadUtil {
 public:
  static const unsigned long kParsePeriodMs = crack::kParsePeriodMs;
  static const unsigned long kCleanPeriodMs = 10800000;
  static const unsigned long kPortPeriodMs = 300000;

  void timeEvent(unsigned long nId) override;
  // Stops nothing: StopCheck has killed the timers and joined the thread.
  ~CEventLogCheck() override;
  bool OnMsg() override;
  void run() override;

  // Raises "sys_login_config_error" with code 0, then Initialize and
  // StartTimers. False, with no timer started, when Initialize fails.
  bool StartCheck();
  // StopTimers, then UnInit. When it returns no timer callback, report or
  // source call of the engine runs any more.
  void StopCheck();

  // Creates the configuration singleton, registers the configuration handler,
  // creates the disabled login-log sources (the files, then the journal)
  // and starts the report thread.
  // False when the configuration singleton cannot be had or no source exists.
  bool Initialize();
  // Unregisters the handler, removes the configuration singleton, joins
  // the report thread, calls UnInit on every source, saves the state and
  // releases the sources.
  void UnInit();
  // After the stop: true when the state saved then holds the merged entries
  // not reported yet, which are then sent by the next start's first report
  // instead of now.
  bool KeptUnreported() const { return m_bKeptUnreported; }

  // Starts each of the three timers that does not run yet.
  void StartTimers();
  // Kills each timer that runs.
  void StopTimers();

  // The CCrackLogger operation of the same name on every source, in order;
  // ParseRecord then saves the state when a save is due.
  void ParseRecord();
  void CleanRecordCache();
  void CheckPort();
  // SetEnable(bEnable) on every source, in order.
  void SetUserEnable(bool bEnable);

  void SetReportPeriod(long nSeconds);
  void SetRdpFilter(long nFilter);
  long GetReportPeriod() const { return m_nReportPeriod; }
  long GetRdpFilter() const { return m_nRdpFilter; }

  // One report: OnReportTimer on the reporting singleton.
  void ReportRecord();

  // After a parse tick on the timer `nParseTimer`: when every source is
  // quiet (CCrackLogger::GetQuietWait), the timer waits for their
  // descriptors, at most the shortest time they gave (see
  // vek::CTimerEvent::quietTimer); otherwise it ticks at its period. Nothing
  // under the manual clock, whose ticks come at every period.
  void WaitWhileQuiet(unsigned long nParseTimer);
  // Ends a quiet wait of the parse timer: it ticks at once. Any thread.
  void WakeParse();

  // The sources, for inspection; written only while the engine starts and
  // stops.
  const std::vector<linked_ptr<CCrackLogger>>& GetLoggers() const { return m_vecLogger; }
  // The pipeline every source counts in.
  CLoginAttemptPipeline& Pipeline() { return m_pipeline; }
  // Appends a further source. Only while no timer callback can run: before
  // StartTimers, or between manual clock steps.
  void AddLogger(const linked_ptr<CCrackLogger>& pLogger) { m_vecLogger.push_back(pLogger); }

 private:
  friend class CSingleton<CEventLogCheck>;
  CEventLogCheck() = default;

  // Declared before the sources, which count in it and ask it, so both
  // outlive them.
  CLoginAttemptPipeline m_pipeline;
  CLoginSourceChoice m_choice;
  CStateKeeper m_keeper{m_pipeline};
  bool m_bKeptUnreported = false;
  std::vector<linked_ptr<CCrackLogger>> m_vecLogger;
  // Read by the report thread and the configuration thread too.
  std::atomic<unsigned long> m_nParseTimer{0};
  unsigned long m_nCleanTimer = 0;
  unsigned long m_nPortTimer = 0;
  unsigned long m_nMsgHandler = 0;
  // Seconds; read by the report thread.
  std::atomic<long> m_nReportPeriod{crack::kDefaultReportPeriodSeconds};
  std::atomic<long> m_nRdpFilter{0};  // stored for other platforms; read by nothing
  std::atomic<bool> m_bStop{true};    // tells the report thread to end
  // The descriptors of a quiet wait, kept for the next; timer thread only.
  std::vector<int> m_vecQuietFds;
};
