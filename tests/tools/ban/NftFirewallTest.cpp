/*
 * Tests CNftFirewall in two ways: the command text it builds, compared without being run, and the
 * table it makes in the kernel. The second part runs in a forked child with a network namespace of
 * its own and is skipped where none can be made. The child gathers failed checks as text and sends
 * them through a pipe, and the parent expects that text to be empty.
 */
#include "ban/NftFirewall.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

CNetPrefix Prefix(const char* pszText) {
  CNetPrefix prefix;
  CNetPrefix::Parse(pszText, prefix);
  return prefix;
}

TEST(NftFirewallTest, CommandsAreMadeOfCanonicalTargetsAndNumbers) {
  // The entry with 0 seconds yields nothing, and the rest are split by family into one add per
  // set, since each set holds one address type.
  std::vector<stFirewallEntry> vecEntries = {{Prefix("192.0.2.7"), 3600},
                                             {Prefix("2001:db8:0:1::/64"), 60},
                                             {Prefix("198.51.100.9/24"), 86400},
                                             {Prefix("192.0.2.8"), 0}};
  EXPECT_EQ(
      "add element inet crackhost banned4 { 192.0.2.7 timeout 3600s, 198.51.100.0/24 timeout "
      "86400s }\n"
      "add element inet crackhost banned6 { 2001:db8:0:1::/64 timeout 60s }\n",
      CNftFirewall::AddCommand(vecEntries));
  EXPECT_EQ("", CNftFirewall::AddCommand({}));
  // Adding a table that exists is no error in nft, so the add in front lets the delete succeed
  // whether or not there was a table.
  std::string strReplace = CNftFirewall::ReplaceCommand({});
  EXPECT_EQ(0u, strReplace.find("add table inet crackhost\ndelete table inet crackhost\n"));
  EXPECT_NE(std::string::npos,
            strReplace.find("type filter hook input priority -10; policy accept;"));
}

// Runs `body` in a child process with a network namespace of its own, so
// that nothing of this machine's firewall is touched. Returns what the
// child reported (empty when every check held); sets `bSkipped` when no
// namespace could be made (not root).
std::string InPrivateNetwork(std::string (*body)(), bool& bSkipped) {
  bSkipped = false;
  int szPipe[2];
  if (pipe(szPipe) != 0) return "pipe failed";
  // unshare moves the calling process itself into the new namespace, so it is done in a child and
  // the test program keeps its own network.
  pid_t nPid = fork();
  if (nPid == 0) {
    close(szPipe[0]);
    std::string strReport;
    int nCode = 0;
    if (unshare(CLONE_NEWNET) != 0) {
      nCode = 77;
    } else {
      strReport = body();
    }
    if (write(szPipe[1], strReport.data(), strReport.size()) < 0) nCode = 1;
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be run and flushed a second time.
    _exit(nCode);
  }
  // With its own write end open the parent would never see end of file, and the loop below would
  // hang.
  close(szPipe[1]);
  std::string strReport;
  char szBuffer[4096];
  ssize_t nRead;
  // Read to the end before waiting: a child whose report filled the pipe would block in write, and
  // waitpid would then not return.
  while ((nRead = read(szPipe[0], szBuffer, sizeof(szBuffer))) > 0)
    strReport.append(szBuffer, nRead);
  close(szPipe[0]);
  int nStatus = 0;
  waitpid(nPid, &nStatus, 0);
  if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 77) bSkipped = true;
  return strReport;
}

// The checks, as lines of what did not hold.
std::string CheckTheTable() {
  std::string strReport;
  auto Check = [&strReport](bool bHeld, const std::string& strWhat) {
    if (!bHeld) strReport += strWhat + "\n";
  };
  CNftFirewall firewall;
  std::string strError, strListing;
  Check(!firewall.ListTable(strListing, strError), "a table before any was made");
  Check(!firewall.Add({{Prefix("192.0.2.7"), 60}}, strError), "Add without a table");
  Check(firewall.Replace({{Prefix("192.0.2.7"), 3600},
                          {Prefix("198.51.100.0/24"), 7200},
                          {Prefix("2001:db8:0:1::/64"), 86400}},
                         strError),
        "Replace: " + strError);
  Check(firewall.ListTable(strListing, strError), "List: " + strError);
  // The listing has its own wording: 3600 s comes back as 1h and priority -10 as filter - 10, so
  // these parts differ from the command text.
  for (const char* pszPart :
       {"set banned4 {", "type ipv4_addr", "set banned6 {", "type ipv6_addr",
        "flags interval,timeout", "192.0.2.7 timeout 1h", "198.51.100.0/24 timeout 2h",
        "2001:db8:0:1::/64 timeout 1d", "hook input priority filter - 10; policy accept;",
        "ip saddr @banned4 drop", "ip6 saddr @banned6 drop"}) {
    Check(strListing.find(pszPart) != std::string::npos, std::string("listing lacks ") + pszPart);
  }
  Check(firewall.Add({{Prefix("203.0.113.5"), 60}, {Prefix("2001:db8::1"), 60}}, strError),
        "Add: " + strError);
  Check(!firewall.Add({{Prefix("198.51.100.9"), 60}}, strError), "Add inside a prefix");
  Check(strError.find("interval overlaps") != std::string::npos, "the overlap said: " + strError);
  firewall.ListTable(strListing, strError);
  Check(strListing.find("203.0.113.5 timeout 1m") != std::string::npos, "added one missing");
  Check(strListing.find("198.51.100.9") == std::string::npos, "the refused one is there");

  // Made anew: what is not given is gone; a thousand entries in one go.
  std::vector<stFirewallEntry> vecMany;
  for (int i = 0; i < 1000; ++i) {
    vecMany.push_back(
        {Prefix(("10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1").c_str()),
         600});
  }
  Check(firewall.Replace(vecMany, strError), "Replace of many: " + strError);
  firewall.ListTable(strListing, strError);
  Check(strListing.find("192.0.2.7") == std::string::npos, "an old entry stayed");
  Check(strListing.find("10.3.249.1 timeout 10m") != std::string::npos, "the last of many");

  Check(firewall.RemoveTable(strError), "RemoveTable: " + strError);
  Check(!firewall.ListTable(strListing, strError), "the table stayed");
  // Removing a table that is not there succeeds, unlike listing it.
  Check(firewall.RemoveTable(strError), "RemoveTable of none: " + strError);
  return strReport;
}

TEST(NftFirewallTest, TheTableInAPrivateNetwork) {
  bool bSkipped = false;
  std::string strReport = InPrivateNetwork(&CheckTheTable, bSkipped);
  if (bSkipped) GTEST_SKIP() << "needs root for a network namespace of its own";
  EXPECT_EQ("", strReport);
}

}  // namespace
