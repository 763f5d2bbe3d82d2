#include "ban/BanStatusReport.h"

#include <cstdio>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ban/BanDuration.h"

namespace {

std::string LocalTime(time_t tTime) {
  struct tm tmTime;
  localtime_r(&tTime, &tmTime);
  char szTime[32];
  strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", &tmTime);
  return szTime;
}

std::string Padded(const std::string& strText, size_t nWidth) {
  return strText.size() >= nWidth ? strText + " "
                                  : strText + std::string(nWidth - strText.size(), ' ');
}

}  // namespace

std::string FormatStatusText(const stBanStatus& status) {
  std::string strText;
  if (status.bRunning) {
    strText += "crackhost run --ban is running (pid " + std::to_string(status.nPid) + ") since " +
               LocalTime(status.tStarted) + (status.bDryRun ? ", in dry run" : "") + "\n";
    if (!status.strSource.empty()) strText += "  " + status.strSource + "\n";
  } else if (status.bStateFound && status.tStarted != 0) {
    strText += "crackhost run --ban is not running (last started " + LocalTime(status.tStarted) +
               "); the bans stay in the firewall\n";
  } else {
    strText += "crackhost run --ban has not run with the state in " + status.strStateDir + "\n";
  }
  strText += "bans: " + std::to_string(status.vecBans.size()) + " running\n";
  for (const stBanRecord& ban : status.vecBans) {
    strText += "  " + Padded(ban.target.ToString(), 20) +
               Padded(FormatBanDuration(ban.Remaining(status.tNow)) + " left", 14) + "ban " +
               std::to_string(ban.nCount) + ", " + ban.strReason +
               (ban.bDryRun ? " (dry run: not in the firewall)" : "") + "\n";
  }
  if (!status.vecOffenders.empty()) {
    strText += "top offenders:\n";
    for (const stOffender& offender : status.vecOffenders) {
      strText += "  " + Padded(offender.address.ToString(), 20) +
                 Padded(std::to_string(offender.nAttempts) + " attempts", 14) + "last " +
                 LocalTime(offender.tLast) + "\n";
    }
  }
  return strText;
}

std::string FormatStatusJson(const stBanStatus& status) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  auto String = [&writer](const std::string& strValue) {
    writer.String(strValue.data(), static_cast<rapidjson::SizeType>(strValue.size()));
  };
  writer.StartObject();
  writer.Key("state_dir");
  String(status.strStateDir);
  writer.Key("running");
  writer.Bool(status.bRunning);
  writer.Key("pid");
  writer.Int64(status.bRunning ? status.nPid : 0);
  writer.Key("started");
  writer.Int64(status.tStarted);
  writer.Key("source");
  String(status.strSource);
  writer.Key("dry_run");
  writer.Bool(status.bDryRun);
  writer.Key("now");
  writer.Int64(status.tNow);
  writer.Key("bans");
  writer.StartArray();
  for (const stBanRecord& ban : status.vecBans) {
    writer.StartObject();
    writer.Key("target");
    String(ban.target.ToString());
    writer.Key("since");
    writer.Int64(ban.tSince);
    writer.Key("until");
    writer.Int64(ban.tUntil);
    writer.Key("remaining");
    writer.Int64(ban.Remaining(status.tNow));
    writer.Key("count");
    writer.Int(ban.nCount);
    writer.Key("attempts");
    writer.Int64(ban.nAttempts);
    writer.Key("reason");
    String(ban.strReason);
    writer.Key("dry_run");
    writer.Bool(ban.bDryRun);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("offenders");
  writer.StartArray();
  for (const stOffender& offender : status.vecOffenders) {
    writer.StartObject();
    writer.Key("address");
    String(offender.address.ToString());
    writer.Key("attempts");
    writer.Int64(offender.nAttempts);
    writer.Key("first");
    writer.Int64(offender.tFirst);
    writer.Key("last");
    writer.Int64(offender.tLast);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}
