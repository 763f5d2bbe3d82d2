#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ban/BanFirewall.h"

// A firewall that keeps its entries in memory and records each call as
// text ("replace 192.0.2.7=3600", "add 192.0.2.7=3600", "remove"). Like
// nftables, Add fails while there is no table or when an entry overlaps one
// already there. Thread-safe: the service calls it from its thread.
class CFakeFirewall : public IBanFirewall {
 public:
  bool Replace(const std::vector<stFirewallEntry>& vecEntries, std::string& strError) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bRefuse) return Refused(strError);
    m_vecEntries = vecEntries;
    m_bTable = true;
    m_vecCalls.push_back("replace" + Describe(vecEntries));
    return true;
  }
  bool Add(const std::vector<stFirewallEntry>& vecEntries, std::string& strError) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bRefuse) return Refused(strError);
    m_vecCalls.push_back("add" + Describe(vecEntries));
    for (const stFirewallEntry& entry : vecEntries) {
      for (const stFirewallEntry& there : m_vecEntries) {
        if (there.target.Overlaps(entry.target) && there.target != entry.target) {
          strError = "interval overlaps with an existing one";
          return false;
        }
      }
    }
    if (!m_bTable) {
      strError = "No such file or directory";
      return false;
    }
    m_vecEntries.insert(m_vecEntries.end(), vecEntries.begin(), vecEntries.end());
    return true;
  }
  bool RemoveTable(std::string& strError) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bRefuse) return Refused(strError);
    m_vecEntries.clear();
    m_bTable = false;
    m_vecCalls.push_back("remove");
    return true;
  }

  // The calls so far, emptied by the call.
  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> vecCalls;
    vecCalls.swap(m_vecCalls);
    return vecCalls;
  }
  bool HasTable() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bTable;
  }
  // Every call fails, as without CAP_NET_ADMIN.
  void Refuse(bool bRefuse) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bRefuse = bRefuse;
  }

 private:
  static std::string Describe(const std::vector<stFirewallEntry>& vecEntries) {
    std::string strText;
    for (const stFirewallEntry& entry : vecEntries) {
      strText += " " + entry.target.ToString() + "=" + std::to_string(entry.nSeconds);
    }
    return strText;
  }
  static bool Refused(std::string& strError) {
    strError = "nftables: Operation not permitted";
    return false;
  }

  std::mutex m_lock;
  std::vector<stFirewallEntry> m_vecEntries;
  std::vector<std::string> m_vecCalls;
  bool m_bTable = false;
  bool m_bRefuse = false;
};
