#pragma once

#include <string>
#include <vector>

#include "ban/BanFirewall.h"

struct nft_ctx;

// The firewall through libnftables: each call is one command text run as
// one transaction. The text is built only from the targets' own canonical
// text (CNetPrefix) and numbers, so nothing read from a log reaches it.
// Needs CAP_NET_ADMIN. Used by one thread at a time.
class CNftFirewall : public IBanFirewall {
 public:
  CNftFirewall() = default;
  ~CNftFirewall() override;
  CNftFirewall(const CNftFirewall&) = delete;
  CNftFirewall& operator=(const CNftFirewall&) = delete;

  bool Replace(const std::vector<stFirewallEntry>& vecEntries, std::string& strError) override;
  bool Add(const std::vector<stFirewallEntry>& vecEntries, std::string& strError) override;
  bool RemoveTable(std::string& strError) override;

  // The table's listing as nft prints it, for tests and the operator. False
  // with `strError` set when it cannot be listed (there is none).
  bool ListTable(std::string& strListing, std::string& strError);

  // The command texts, as they are run.
  static std::string ReplaceCommand(const std::vector<stFirewallEntry>& vecEntries);
  static std::string AddCommand(const std::vector<stFirewallEntry>& vecEntries);

 private:
  // Runs `strCommand`. False with `strError` set to what nft said.
  bool Run(const std::string& strCommand, std::string& strOutput, std::string& strError);

  nft_ctx* m_pContext = nullptr;
};
