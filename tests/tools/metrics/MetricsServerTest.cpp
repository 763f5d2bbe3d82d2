/*
 * Checks the HTTP side of the metrics: how a listen address is parsed, what a scrape over a real
 * loopback socket returns, and how a taken port is reported. Servers are started on port 0, so the
 * system picks a free one, and Port() then tells where to connect. The scraped body goes both to
 * MetricSamples for its values and to a promtool process for its format, with that process's input
 * and output kept in a temporary tree. Where promtool is not installed, the scrape test is
 * skipped, or fails if CI is set in the environment.
 */
#include "metrics/MetricsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "agent/DetectorStats.h"
#include "metrics/HostMetrics.h"
#include "support/ArgList.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "tools/metrics/MetricsText.h"

namespace {

const char* const kPromtoolPaths[] = {"/usr/bin/promtool", "/usr/local/bin/promtool"};

// Returns the first path that this user may execute, or an empty string. PATH is not searched, so
// a copy installed elsewhere is not found.
std::string PromtoolPath() {
  for (const char* pszPath : kPromtoolPaths) {
    if (access(pszPath, X_OK) == 0) return pszPath;
  }
  return "";
}

// GET of `strPath` from 127.0.0.1:`nPort` over HTTP/1.0: true with the
// status line and the body.
bool HttpGet(int nPort, const std::string& strPath, std::string& strStatus, std::string& strBody) {
  int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (nFd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(nPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string strResponse;
  bool bOk = connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // HTTP/1.0 without keep-alive lets the server close the connection after its answer, and that
  // close is what ends the read loop below.
  std::string strRequest = "GET " + strPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  bOk = bOk &&
        write(nFd, strRequest.data(), strRequest.size()) == static_cast<ssize_t>(strRequest.size());
  char szBuffer[65536];
  ssize_t nRead;
  // bOk is tested first, so nothing is read from a socket that failed to connect or to send. The
  // loop ends at end of file or at a read error, and the response then counts if it holds a
  // complete head.
  while (bOk && (nRead = read(nFd, szBuffer, sizeof(szBuffer))) > 0) {
    strResponse.append(szBuffer, static_cast<size_t>(nRead));
  }
  close(nFd);
  size_t nHeadEnd = strResponse.find("\r\n\r\n");
  if (!bOk || nHeadEnd == std::string::npos) return false;
  strStatus = strResponse.substr(0, strResponse.find("\r\n"));
  strBody = strResponse.substr(nHeadEnd + 4);
  return true;
}

// Runs `promtool check metrics` on `strText`: its exit status, and what it
// said in `strSaid`.
int PromtoolCheck(const CTempRoot& dir, const std::string& strText, std::string& strSaid) {
  dir.WriteFile("/scrape.txt", strText);
  std::string strIn = dir.RealPath("/scrape.txt");
  std::string strOut = dir.RealPath("/promtool.out");
  // The paths and the argument list are built before the fork. A server in this process may have
  // threads running, and the child of a threaded process should keep to simple system calls until
  // it runs the new program.
  CArgList argv(PromtoolPath(), {"check", "metrics"});
  pid_t nPid = fork();
  if (nPid == 0) {
    int nIn = open(strIn.c_str(), O_RDONLY);
    int nOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves through _exit, so it does not flush stdio buffers copied from the parent or
    // return into the test runner. 126 means that a file could not be opened, 127 that promtool
    // could not be started.
    if (nIn < 0 || nOut < 0) _exit(126);
    dup2(nIn, 0);
    dup2(nOut, 1);
    // Both output streams go to one file, so strSaid holds errors as well as normal output.
    // O_TRUNC keeps an earlier check's text out of it.
    dup2(nOut, 2);
    execv(argv.Get()[0], argv.Get());
    _exit(127);
  }
  int nStatus = 0;
  // -1 lies outside the 0 to 255 of a real exit status, so a failed fork, a failed wait or a death
  // by signal cannot pass for an answer of promtool. strSaid is left as it was.
  if (nPid < 0 || waitpid(nPid, &nStatus, 0) != nPid || !WIFEXITED(nStatus)) return -1;
  strSaid = dir.ReadFile("/promtool.out");
  return WEXITSTATUS(nStatus);
}

TEST(MetricsServerTest, ReadsTheAddressToListenOn) {
  struct stCase {
    const char* pszText;
    bool bOk;
    const char* pszHost;  // or part of the error
    const char* pszPort;
  };
  // A bare number is a port on the loopback address, and ports run from 0 to 65535. The port is
  // what follows the last colon: "::1:9100" is refused for the host "::1", not for its port.
  const stCase cases[] = {
      {"9100", true, "127.0.0.1", "9100"},
      {"0", true, "127.0.0.1", "0"},
      {"0.0.0.0:9100", true, "0.0.0.0", "9100"},
      {"192.0.2.10:65535", true, "192.0.2.10", "65535"},
      {"", false, "bad port", ""},
      {"127.0.0.1:", false, "bad port", ""},
      {"127.0.0.1:65536", false, "bad port", ""},
      {"127.0.0.1:-1", false, "bad port", ""},
      {"127.0.0.1:91x", false, "bad port", ""},
      {"localhost:9100", false, "bad address \"localhost\"", ""},
      {"::1:9100", false, "bad address \"::1\"", ""},
      {"[::1]:9100", false, "IPv6 is not served", ""},
      {"[127.0.0.1]:9100", false, "bad address \"[127.0.0.1]\"", ""},
      {"1.2.3.4.5:9100", false, "bad address", ""},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszText);
    std::string strHost, strPort, strError;
    ASSERT_EQ(c.bOk, CMetricsServer::ParseListenAddress(c.pszText, strHost, strPort, strError))
        << strError;
    if (c.bOk) {
      EXPECT_EQ(c.pszHost, strHost);
      EXPECT_EQ(c.pszPort, strPort);
    } else {
      EXPECT_NE(std::string::npos, strError.find(c.pszHost)) << strError;
    }
  }
}

// What a scraper gets over HTTP is the metrics now, in a text that
// Prometheus's own checker accepts.
TEST(MetricsServerTest, ServesMetricsThatPromtoolAccepts) {
  if (PromtoolPath().empty()) {
    if (getenv("CI") != nullptr) FAIL() << "promtool is missing (scripts/install-deps.sh)";
    GTEST_SKIP() << "promtool is missing (scripts/install-deps.sh)";
  }
  CManualClockScope clock(1741168862);
  GetDetectorStatsInstance()->Reset();
  GetDetectorStatsInstance()->AddLinesRead(CDetectorStats::kFile, 9);
  GetDetectorStatsInstance()->NoteEventTime(1741168862 - 5);
  CHostMetrics metrics;
  // eKind keeps its default, which has to count as a failed login: the scrape below expects 6
  // under result "failed".
  stLoginAttemptEvent event;
  event.strUser = "root";
  event.nAttempts = 6;
  metrics.OnLoginAttempt(event);
  metrics.OnMessage("T_MSG_WARN", "{\"warn_type\":\"SSHCRACK\",\"warn_count\":6}");
  // Once decoded, this type contains an escape character, so it is counted under "other" and does
  // not become a label.
  metrics.OnMessage("T_MSG_WARN", "{\"warn_type\":\"SSH\\u001b[2J\"}");

  // Declared after metrics and therefore destroyed before it: the server answers scrapes from that
  // object, which has to outlive it.
  CMetricsServer server;
  std::string strError;
  ASSERT_TRUE(server.Start("127.0.0.1:0", metrics, strError)) << strError;
  ASSERT_GT(server.Port(), 0);
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(server.Port()) + "/metrics", server.Url());
  std::string strStatus, strBody;
  ASSERT_TRUE(HttpGet(server.Port(), "/metrics", strStatus, strBody));
  EXPECT_NE(std::string::npos, strStatus.find(" 200 ")) << strStatus;
  std::map<std::string, double> samples = MetricSamples(strBody);
  EXPECT_EQ(6, samples["crackhost_attempts_total{result=\"failed\",user_kind=\"root\"}"]);
  EXPECT_EQ(1, samples["crackhost_warnings_total{type=\"SSHCRACK\"}"]);
  EXPECT_EQ(1, samples["crackhost_warnings_total{type=\"other\"}"]);
  EXPECT_EQ(9, samples["crackhost_lines_read_total{source=\"file\"}"]);
  EXPECT_EQ(5, samples["crackhost_lag_seconds"]);

  CTempRoot dir;
  std::string strSaid;
  EXPECT_EQ(0, PromtoolCheck(dir, strBody, strSaid)) << strSaid << "\n" << strBody;
  EXPECT_EQ("", strSaid);
  // The checker does find faults: a counter without its suffix.
  EXPECT_NE(0,
            PromtoolCheck(dir, "# HELP x_count a\n# TYPE x_count counter\nx_count 1\n", strSaid));

  // HttpGet returns true for any response with a complete head, so a 404 is told apart by its
  // status line.
  EXPECT_TRUE(HttpGet(server.Port(), "/other", strStatus, strBody));
  EXPECT_NE(std::string::npos, strStatus.find(" 404 ")) << strStatus;
  GetDetectorStatsInstance()->Reset();
}

TEST(MetricsServerTest, ReportsAnAddressItCannotListenOn) {
  CHostMetrics metrics;
  CMetricsServer first;
  std::string strError;
  ASSERT_TRUE(first.Start("127.0.0.1:0", metrics, strError)) << strError;
  CMetricsServer second;
  std::string strTaken = "127.0.0.1:" + std::to_string(first.Port());
  // A failed Start must leave the server as if it had not been started, with port 0 and an empty
  // URL.
  EXPECT_FALSE(second.Start(strTaken, metrics, strError));
  EXPECT_NE(std::string::npos, strError.find("cannot listen on " + strTaken)) << strError;
  EXPECT_EQ(0, second.Port());
  EXPECT_EQ("", second.Url());
  EXPECT_FALSE(second.Start("localhost:1", metrics, strError));
  EXPECT_NE(std::string::npos, strError.find("bad address")) << strError;
  // Stopped, the port is free again.
  int nPort = first.Port();
  // The port was saved beforehand because Stop sets Port() back to 0.
  first.Stop();
  EXPECT_EQ(0, first.Port());
  // This is the object whose Start failed twice above, so a failure must not prevent a later
  // Start.
  EXPECT_TRUE(second.Start("127.0.0.1:" + std::to_string(nPort), metrics, strError)) << strError;
}

}  // namespace
