#pragma once

#include <string>

// One warning of a campaign check, as the reporting singleton sends it in
// a T_MSG_WARN body: its type, what it is about (an address, a prefix, or
// "N/A") and the user (or "N/A"), and its count. A plain copyable value.
struct stCampaignWarning {
  std::string strType;  // "SSHCRACKNET", "SSHSPRAY", "SSHCAMPAIGN", "SSHSLOWCRACK", "SSHFLEET"
  std::string strIp;
  std::string strUser;
  long nCount = 0;
};
