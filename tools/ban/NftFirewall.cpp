/*
 * Builds nft command text from ban entries and runs it through a libnftables context. The static
 * command builders touch no firewall, and both append their elements through AppendElements;
 * everything that is run goes through Run, which makes the context on first use and keeps it.
 * Timeouts are handed to the kernel with each element, so this code removes no single ban itself.
 */
#include "ban/NftFirewall.h"

#include <nftables/libnftables.h>

#include "vek/StringUtil.h"

namespace {

const char* const kTable = "inet crackhost";
// Elements per "add element" command; all of them go in one transaction.
const size_t kElementsPerCommand = 512;

// Goes over the entries once per family, because each set holds one address type and an "add
// element" command names one set.
void AppendElements(const std::vector<stFirewallEntry>& vecEntries, std::string& strCommand) {
  for (bool bIpv4 : {true, false}) {
    size_t nInCommand = 0;
    for (const stFirewallEntry& entry : vecEntries) {
      // Entries with no time left are passed over.
      if (entry.target.IsIpv4() != bIpv4 || entry.nSeconds <= 0) continue;
      std::string strTarget = entry.target.ToString();
      // An invalid target is not IPv4, so it gets as far as the IPv6 pass; its empty text stops it
      // here, before a command is opened for it.
      if (strTarget.empty()) continue;
      if (nInCommand == 0) {
        strCommand +=
            std::string("add element ") + kTable + (bIpv4 ? " banned4 { " : " banned6 { ");
      } else {
        strCommand += ", ";
      }
      strCommand += strTarget + " timeout " + std::to_string(entry.nSeconds) + "s";
      // Closing the command and resetting the count makes the next entry open a new one: 1000 IPv4
      // entries give commands of 512 and 488 elements.
      if (++nInCommand == kElementsPerCommand) {
        strCommand += " }\n";
        nInCommand = 0;
      }
    }
    // The count is 0 when no entry qualified or the last command was just closed at its limit; a
    // brace here would then be a syntax error.
    if (nInCommand > 0) strCommand += " }\n";
  }
}

}  // namespace

CNftFirewall::~CNftFirewall() {
  if (m_pContext != nullptr) nft_ctx_free(m_pContext);
}

// The "interval" flag lets a set hold prefixes as well as single addresses, and "timeout" lets
// each element carry its own expiry. Priority -10 puts the chain ahead of input chains at the
// usual priority 0. The policy accepts, so sources in neither set go on to those chains.
std::string CNftFirewall::ReplaceCommand(const std::vector<stFirewallEntry>& vecEntries) {
  // "add" then "delete": the table goes whether or not it was there.
  std::string strCommand = std::string("add table ") + kTable + "\n" + "delete table " + kTable +
                           "\n" + "table " + kTable +
                           " {\n"
                           "  set banned4 { type ipv4_addr; flags interval, timeout; }\n"
                           "  set banned6 { type ipv6_addr; flags interval, timeout; }\n"
                           "  chain input {\n"
                           "    type filter hook input priority -10; policy accept;\n"
                           "    ip saddr @banned4 drop\n"
                           "    ip6 saddr @banned6 drop\n"
                           "  }\n"
                           "}\n";
  // The elements come last because their sets have to be defined first.
  AppendElements(vecEntries, strCommand);
  return strCommand;
}

std::string CNftFirewall::AddCommand(const std::vector<stFirewallEntry>& vecEntries) {
  std::string strCommand;
  AppendElements(vecEntries, strCommand);
  return strCommand;
}

bool CNftFirewall::Run(const std::string& strCommand, std::string& strOutput,
                       std::string& strError) {
  strOutput.clear();
  if (m_pContext == nullptr) {
    m_pContext = nft_ctx_new(NFT_CTX_DEFAULT);
    if (m_pContext == nullptr) {
      strError = "nftables: cannot make a context";
      return false;
    }
    // Buffering keeps nft's text off the standard streams and lets it be fetched after the run.
    nft_ctx_buffer_output(m_pContext);
    nft_ctx_buffer_error(m_pContext);
  }
  int nResult = nft_run_cmd_from_buffer(m_pContext, strCommand.c_str());
  const char* pszOutput = nft_ctx_get_output_buffer(m_pContext);
  // Copied, since the buffer belongs to the context and the next run reuses it.
  if (pszOutput != nullptr) strOutput = pszOutput;
  if (nResult == 0) return true;
  const char* pszError = nft_ctx_get_error_buffer(m_pContext);
  std::string strText = pszError != nullptr ? pszError : "";
  // nft's first line says what went wrong; the rest repeats the command.
  size_t nEnd = strText.find('\n');
  // Without a newline nEnd is npos, and the whole text is kept.
  strText = vek::CStringUtil::stringTrimmed(strText.substr(0, nEnd));
  strError = "nftables: " + (strText.empty() ? std::string("the command failed") : strText);
  return false;
}

bool CNftFirewall::Replace(const std::vector<stFirewallEntry>& vecEntries, std::string& strError) {
  std::string strOutput;
  return Run(ReplaceCommand(vecEntries), strOutput, strError);
}

bool CNftFirewall::Add(const std::vector<stFirewallEntry>& vecEntries, std::string& strError) {
  std::string strCommand = AddCommand(vecEntries);
  // No entry qualified, so there is nothing to run and that counts as success.
  if (strCommand.empty()) return true;
  std::string strOutput;
  return Run(strCommand, strOutput, strError);
}

bool CNftFirewall::RemoveTable(std::string& strError) {
  std::string strOutput;
  // The "add" makes the "delete" succeed when there is no table, so this may be called repeatedly.
  return Run(std::string("add table ") + kTable + "\ndelete table " + kTable + "\n", strOutput,
             strError);
}

bool CNftFirewall::ListTable(std::string& strListing, std::string& strError) {
  return Run(std::string("list table ") + kTable + "\n", strListing, strError);
}
