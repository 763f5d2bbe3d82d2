/*
 * Builds journal files by writing entries as export text to a temporary file and having
 * systemd-journal-remote convert it. Append finds the tool, formats the entries, runs the tool in
 * a child process, waits for it and deletes the temporary file. A missing tool or an input file
 * that cannot be opened ends it before a process is started.
 */
#include "support/JournalWriter.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "support/ArgList.h"

namespace {

// Adds nothing for an empty value. Control bytes, such as a tab or a line end, select the binary
// form; `c` is unsigned so that UTF-8 bytes from 0x80 up stay in the text form.
void AddField(std::string& strOut, const char* pszName, const std::string& strValue) {
  if (strValue.empty()) return;
  bool bBinary = false;
  for (unsigned char c : strValue) {
    if (c < ' ' || c == 0x7f) bBinary = true;
  }
  if (!bBinary) {
    strOut += std::string(pszName) + "=" + strValue + "\n";
    return;
  }
  // The binary form: the name, a line end, the length as 64-bit little
  // endian, the bytes, a line end.
  strOut += std::string(pszName) + "\n";
  uint64_t nLength = strValue.size();
  // Lowest byte first: a length of 300 (0x12c) gives 0x2c, 0x01 and six zero bytes.
  for (int i = 0; i < 8; ++i) strOut += static_cast<char>((nLength >> (8 * i)) & 0xff);
  strOut += strValue + "\n";
}

}  // namespace

std::string CJournalWriter::ToolPath() {
  for (const char* pszPath :
       {"/lib/systemd/systemd-journal-remote", "/usr/lib/systemd/systemd-journal-remote"}) {
    if (access(pszPath, X_OK) == 0) return pszPath;
  }
  return "";
}

std::string CJournalWriter::ExportText(const std::vector<stEntry>& vecEntries) {
  std::string strOut;
  for (const stEntry& entry : vecEntries) {
    // The time stamps bypass AddField, so a zero is written too.
    strOut += "__REALTIME_TIMESTAMP=" + std::to_string(entry.nRealtimeUsec) + "\n";
    strOut += "__MONOTONIC_TIMESTAMP=" + std::to_string(entry.nMonotonicUsec) + "\n";
    AddField(strOut, "_BOOT_ID", entry.strBootId);
    AddField(strOut, "_MACHINE_ID", entry.strMachineId);
    AddField(strOut, "_HOSTNAME", entry.strHostName);
    AddField(strOut, "SYSLOG_IDENTIFIER", entry.strIdentifier);
    AddField(strOut, "_COMM", entry.strComm);
    AddField(strOut, "_UID", entry.strUid);
    AddField(strOut, "_SYSTEMD_UNIT", entry.strSystemdUnit);
    AddField(strOut, "_TRANSPORT", entry.strTransport);
    AddField(strOut, "_PID", entry.strPid);
    AddField(strOut, "SYSLOG_PID", entry.strSyslogPid);
    AddField(strOut, "MESSAGE", entry.strMessage);
    // A blank line ends each entry in this format.
    strOut += "\n";
  }
  return strOut;
}

bool CJournalWriter::Append(const std::string& strPath, const std::vector<stEntry>& vecEntries,
                            std::string& strError) {
  std::string strTool = ToolPath();
  if (strTool.empty()) {
    strError = "systemd-journal-remote is not installed";
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(strPath).parent_path(), error);
  std::string strInput = strPath + ".export";
  {
    FILE* pFile = fopen(strInput.c_str(), "wb");
    if (pFile == nullptr) {
      strError = "cannot write " + strInput;
      return false;
    }
    std::string strText = ExportText(vecEntries);
    fwrite(strText.data(), 1, strText.size(), pFile);
    fclose(pFile);
  }
  // Built before the fork, so the child need not allocate memory before execv.
  CArgList argv(strTool, {"--split-mode=none", "--output=" + strPath, strInput});
  pid_t nPid = fork();
  if (nPid == 0) {
    int nNull = open("/dev/null", O_WRONLY);
    if (nNull >= 0) {
      dup2(nNull, 1);
      dup2(nNull, 2);
    }
    execv(strTool.c_str(), argv.Get());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 counts as failure below.
    _exit(127);
  }
  int nStatus = 0;
  // nPid is tested first: after a failed fork it is -1, and waitpid would then wait for any child.
  bool bOk = nPid > 0 && waitpid(nPid, &nStatus, 0) == nPid && WIFEXITED(nStatus) &&
             WEXITSTATUS(nStatus) == 0;
  std::filesystem::remove(strInput, error);
  if (!bOk) strError = "systemd-journal-remote failed for " + strPath;
  return bOk;
}
