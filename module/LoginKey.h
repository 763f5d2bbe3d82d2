#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The key of one entry of the reporting singleton's merge maps: the fields
// that identify a merged event, and their joined text, the fields in order
// with ":|@" between them (192.0.2.7:|@alice:|@SSHLOGIN:|@22).
//
// Keys order by their joined text, byte by byte, and then by where their
// fields end. Two events merge only when every field is equal, and each field
// comes back exactly as it was given, even when a value holds ":|@" itself
// and so joins to the same text as other fields. A key keeps the 64-bit hash
// of its text, taken when it is made, for the merge maps' hash tables. A
// plain copyable value; copying into a key reuses its text's memory.
class CLoginKey {
 public:
  // Field positions of a login key (merged "SSHLOGIN" events).
  enum LoginField { kLoginIp = 0, kLoginUser, kLoginWarnType, kLoginPort, kLoginHost };
  // Field positions of a raw login key (merged failed attempts). The
  // fingerprint field is present only when the fingerprint is not empty.
  enum RawLoginField {
    kRawIp = 0,
    kRawPort,
    kRawUser,
    kRawProtocol,
    kRawLoginType,
    kRawSshPort,
    kRawSuccess,
    kRawFingerprint,
    kRawHost
  };
  // The most fields a key holds: those of a raw login key with its
  // fingerprint and host.
  static constexpr size_t kMaxFields = 9;

  // A key of no field, to be made into one by the makers below.
  CLoginKey();

  // The key of an "SSHLOGIN" event: address, user, event kind and sshd port
  // in decimal.
  static CLoginKey MakeLoginKey(const std::string& strIp, const std::string& strUser,
                                const std::string& strWarnType, int nPort);
  // The same into `key`, whose memory is reused.
  static void MakeLoginKey(const std::string& strIp, const std::string& strUser,
                           const std::string& strWarnType, int nPort, CLoginKey& key);

  // The key of a raw login event: address, client port, user, protocol,
  // login type, sshd port in decimal, success flag as "0" or "1", and the
  // fingerprint when it is not empty.
  static CLoginKey MakeRawLoginKey(const std::string& strIp, const std::string& strPort,
                                   const std::string& strUser, const std::string& strProtocol,
                                   const std::string& strLoginType, int nSshPort, bool bSuccess,
                                   const std::string& strFingerprint);
  // The same into `key`, whose memory is reused.
  static void MakeRawLoginKey(const std::string& strIp, const std::string& strPort,
                              const std::string& strUser, const std::string& strProtocol,
                              const std::string& strLoginType, int nSshPort, bool bSuccess,
                              const std::string& strFingerprint, CLoginKey& key);

  // Appends the host of origin as the field at `nIndex` (kLoginHost,
  // kRawHost), with empty fields before it up to there (a raw key's missing
  // fingerprint): keys of events of other hosts then differ.
  void AddHost(const std::string& strHost, size_t nIndex);

  // The key of exactly these fields, in order (as GetField gives them
  // back), into `key`: for keys kept elsewhere and taken back. False, with
  // `key` left a key of no field, when there are more than kMaxFields.
  static bool FromFields(const std::vector<std::string>& vecFields, CLoginKey& key);

  // The fields joined by ":|@".
  const std::string& GetText() const { return m_strText; }
  uint64_t GetHash() const { return m_nHash; }

  size_t GetFieldCount() const { return m_nFields; }
  // The field at `nIndex`, exactly as given; an empty string past the last
  // field.
  std::string GetField(size_t nIndex) const;
  // The same into `strField`, whose memory is reused.
  void GetField(size_t nIndex, std::string& strField) const;

  bool operator<(const CLoginKey& other) const;
  bool operator==(const CLoginKey& other) const;

 private:
  struct stField {
    const char* pData;
    size_t nSize;
  };
  // Makes this the key of exactly these fields (at most kMaxFields), its
  // hash taken; the text's memory is reused.
  void Join(const stField* pFields, size_t nFields);
  void Clear();
  void AddField(const char* pData, size_t nSize);
  void AddField(const std::string& strField) { AddField(strField.data(), strField.size()); }
  // Takes the hash of the text made.
  void Seal();

  // The joined text, and where in it each field ends: two keys whose texts
  // are equal hold the same fields only when their fields end at the same
  // places, since a value may itself hold the separator.
  std::string m_strText;
  std::array<uint32_t, kMaxFields> m_nEnds;
  uint32_t m_nFields = 0;
  uint64_t m_nHash;
};
