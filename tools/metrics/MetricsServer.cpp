/*
 * Checks a listen address, binds an HTTP exposer to it and serves the host metrics there. Start
 * drops any running exposer, has ParseListenAddress split and check the text, and then creates the
 * new one. A null m_pExposer means nothing is being served, which is what Port and Url test before
 * they answer.
 */
#include "metrics/MetricsServer.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <exception>
#include <vector>

#include <prometheus/exposer.h>

#include "metrics/HostMetrics.h"

namespace {

bool ParsePort(const std::string& strText, std::string& strError) {
  // The limit of five digits keeps atol far from overflow: "70000" gets as far as the comparison
  // and fails there, while "123456" already fails by length.
  bool bDigits = !strText.empty() && strText.size() <= 5;
  for (char c : strText) bDigits = bDigits && c >= '0' && c <= '9';
  if (!bDigits || atol(strText.c_str()) > 65535) {
    strError = "bad port \"" + strText + "\" (want 0 to 65535)";
    return false;
  }
  return true;
}

}  // namespace

CMetricsServer::CMetricsServer() = default;

CMetricsServer::~CMetricsServer() { Stop(); }

bool CMetricsServer::ParseListenAddress(const std::string& strText, std::string& strHost,
                                        std::string& strPort, std::string& strError) {
  std::string strAddress = kDefaultAddress;
  strPort = strText;
  size_t nColon = strText.rfind(':');
  if (nColon != std::string::npos) {
    strAddress = strText.substr(0, nColon);
    strPort = strText.substr(nColon + 1);
  }
  // Debian's web server library is built without IPv6: an IPv6 address is
  // refused here rather than failing to bind.
  in_addr address;
  if (inet_pton(AF_INET, strAddress.c_str(), &address) != 1) {
    strError =
        "bad address \"" + strAddress + "\" (want a numeric IPv4 address; IPv6 is not served)";
    return false;
  }
  if (!ParsePort(strPort, strError)) return false;
  strHost = strAddress;
  return true;
}

bool CMetricsServer::Start(const std::string& strListen, CHostMetrics& metrics,
                           std::string& strError) {
  // The old exposer has to go first, or a restart on the same port would find it still taken. It
  // also means that a failed Start leaves the server stopped.
  Stop();
  std::string strHost;
  std::string strPort;
  if (!ParseListenAddress(strListen, strHost, strPort, strError)) return false;
  std::string strBind = strHost + ":" + strPort;
  // The exposer's web server throws when it cannot listen: caught here, at
  // the one call that can.
  try {
    m_pExposer.reset(new prometheus::Exposer(strBind, 2));
  } catch (const std::exception& error) {
    strError = "cannot listen on " + strBind + " for metrics: " + error.what();
    return false;
  }
  m_pExposer->RegisterCollectable(metrics.Collectable());
  m_strHost = strHost;
  return true;
}

int CMetricsServer::Port() const {
  if (m_pExposer == nullptr) return 0;
  std::vector<int> vecPorts = m_pExposer->GetListeningPorts();
  return vecPorts.empty() ? 0 : vecPorts[0];
}

std::string CMetricsServer::Url() const {
  if (m_pExposer == nullptr) return "";
  return "http://" + m_strHost + ":" + std::to_string(Port()) + "/metrics";
}

void CMetricsServer::Stop() {
  m_pExposer.reset();
  m_strHost.clear();
}
