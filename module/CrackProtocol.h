#pragma once

#include <string>

// One outgoing message while it is built: the setters fill its fields and a
// serializer writes the message type and its compact JSON body. A warning
// (Serialize) reports a login event; a login record (SerializeRawInfo)
// reports one sshd login attempt or a group of merged failed attempts.
// A local value of one send call: not shared between threads.
class CCrackProtocol {
 public:
  // Each setter stores its argument unchanged.
  void SetIp(const std::string& strIp);
  // The client port text; empty when the log line names none.
  void SetPort(const std::string& strPort);
  void SetSrcPort(const std::string& strSrcPort);
  void SetName(const std::string& strName);
  void SetWarnType(const std::string& strWarnType);
  void SetProtocolType(const std::string& strProtocolType);
  void SetPid(const std::string& strPid);
  void SetLoginType(const std::string& strLoginType);
  // The syslog time stamp of the log line, without a year.
  void SetTime(const std::string& strTime);
  // Every port sshd listens on, joined by ",".
  void SetPortList(const std::string& strPortList);
  // Key type and key fingerprint joined by a blank; empty but for public keys.
  void SetFingerprint(const std::string& strFingerprint);
  void SetCount(int nCount);
  // The port sshd listens on.
  void SetWarnPort(int nWarnPort);
  void SetSuccess(bool bSuccess);
  // True when the user does not exist on the host.
  void SetValidName(bool bInvalidUser);
  // The host of origin: once set, both bodies end with "host" (the syslog
  // host field or the journal's _HOSTNAME of the lines, empty for none).
  // Without it the bodies hold no "host".
  void SetHost(const std::string& strHost);

  // The warning: sets `strType` to "T_MSG_WARN" and `strBody` to its JSON
  // body, written straight into `strBody` (what it held is replaced), and
  // returns true. Any byte in any field is accepted: quotation marks,
  // backslashes and control characters are escaped as RapidJSON escapes
  // them, well-formed UTF-8 is copied, and each ill-formed UTF-8 sequence
  // (each maximal start of one) is written as U+FFFD, so the body is valid
  // JSON whatever the fields hold. A field of printable ASCII without a
  // quotation mark or backslash, as nearly all are, is copied as it is.
  bool Serialize(std::string& strType, std::string& strBody) const;

  // The login record, in the same way, with the type "T_MSG_LOGIN_INFO".
  // "N/A" stands for an empty or "N/A" client port ("sport"), for an empty
  // port list and an empty fingerprint; "src_port" falls back to the value
  // written for "sport" when the source port is empty or "N/A".
  bool SerializeRawInfo(std::string& strType, std::string& strBody) const;

 private:
  std::string m_strIp;
  std::string m_strPort;
  std::string m_strSrcPort;
  std::string m_strName;
  std::string m_strWarnType;
  std::string m_strProtocolType;
  std::string m_strPid;
  std::string m_strLoginType;
  std::string m_strTime;
  std::string m_strPortList;
  std::string m_strFingerprint;
  int m_nCount = 0;
  int m_nWarnPort = 0;
  bool m_bSuccess = false;
  bool m_bInvalidUser = false;
  bool m_bHost = false;  // SetHost was called
  std::string m_strHost;
};
