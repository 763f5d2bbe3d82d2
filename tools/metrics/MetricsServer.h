#pragma once

#include <memory>
#include <string>

namespace prometheus {
class Exposer;
}  // namespace prometheus

class CHostMetrics;

// Serves CHostMetrics at /metrics over HTTP (`crackhost run --metrics`),
// with prometheus-cpp's exposer on threads of its own. Start and Stop from
// one thread; the metrics must outlive the server's start until its stop.
class CMetricsServer {
 public:
  // The address bound when only a port is given.
  static constexpr const char* kDefaultAddress = "127.0.0.1";

  CMetricsServer();
  ~CMetricsServer();  // Stop
  CMetricsServer(const CMetricsServer&) = delete;
  CMetricsServer& operator=(const CMetricsServer&) = delete;

  // Reads the address to listen on: "PORT" (on 127.0.0.1) or "ADDR:PORT"
  // with a numeric IPv4 address; PORT 0 to 65535 (0: any free port). True
  // with `strHost` and `strPort` set to the two; false with `strError` set
  // to a one-line reason.
  static bool ParseListenAddress(const std::string& strText, std::string& strHost,
                                 std::string& strPort, std::string& strError);

  // Listens on `strListen` (as ParseListenAddress reads it) and serves
  // `metrics`. False with `strError` set when the address is bad or cannot
  // be bound (in use, not this machine's); nothing is served then.
  bool Start(const std::string& strListen, CHostMetrics& metrics, std::string& strError);

  // The port listened on (the one chosen for port 0), or 0 when not started.
  int Port() const;
  // "http://ADDR:PORT/metrics" with the port listened on; empty when not
  // started.
  std::string Url() const;

  // Stops listening; a scrape in progress finishes first.
  void Stop();

 private:
  std::unique_ptr<prometheus::Exposer> m_pExposer;
  std::string m_strHost;  // the address listened on
};
