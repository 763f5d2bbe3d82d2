#pragma once

#include <cstdio>
#include <mutex>
#include <string>

// Writes what the module hands the host as JSON lines, one object per line,
// flushed per line:
//   {"type":"T_MSG_WARN","body":{...}}     a message, its body as the module wrote it
//   {"notice":"sys_login_config_error","code":1}
// Safe from several threads.
class CHostOutput {
 public:
  CHostOutput() = default;
  ~CHostOutput();
  CHostOutput(const CHostOutput&) = delete;
  CHostOutput& operator=(const CHostOutput&) = delete;

  // Writes to `strPath`, or to standard output when it is empty. False with
  // `strError` set when the file cannot be opened.
  bool Open(const std::string& strPath, std::string& strError);

  void WriteMessage(const std::string& strType, const std::string& strBody);
  void WriteNotice(const std::string& strName, unsigned long nCode);

  // `strText` as a JSON string literal, quotes included.
  static std::string Quote(const std::string& strText);

 private:
  void WriteLine(const std::string& strLine);

  std::mutex m_lock;  // guards m_pFile and keeps lines whole
  FILE* m_pFile = nullptr;
  bool m_bOwnsFile = false;
};
