#pragma once

#include <string>
#include <vector>

#include "ban/NetPrefix.h"

// The settings of the ban policy: section [ban] of crackhost's
// configuration file.
struct stBanConfig {
  int nMaxRetry = 5;                  // attempts within nFindTime that start a ban
  long nFindTime = 600;               // seconds an attempt keeps counting
  long nBanTime = 3600;               // seconds of a first ban
  long nBanTimeMax = 7 * 86400;       // the longest ban that doubling reaches
  std::vector<CNetPrefix> vecIgnore;  // never banned (besides loopback and own addresses)
  int nIpv4Prefix = 32;               // IPv4 addresses count and are banned by this prefix
  int nIpv6Prefix = 64;               // IPv6 addresses likewise
  bool bDryRun = false;               // decide and record, touch no firewall
};

// The configuration file crackhost reads when --config is not given.
extern const char* const kDefaultBanConfigPath;

// The bounds of the settings.
const int kMaxMaxRetry = 1000;
const int kMinIpv4Prefix = 16;
const int kMinIpv6Prefix = 32;

// Reads section [ban] of the INI file `strPath` (SimpleIni; keys and
// section names without regard to case; other sections are left to their
// readers). Keys that are absent keep their defaults. True with `config`
// set; false with `strError` set to one line naming the file, the line and
// the key ("FILE:LINE: key: reason") for a bad value or an unknown key,
// or the file and the reason it cannot be read, and `config` left as it
// was. A missing file is an error only when `bMustExist`; otherwise the
// defaults are kept and `bFound` says whether the file was there.
bool ReadBanConfig(const std::string& strPath, bool bMustExist, stBanConfig& config, bool& bFound,
                   std::string& strError);

// Reads an ignoreip value: addresses and prefixes separated by blanks or
// commas. True with `vecPrefixes` set; false with `strError` naming the
// first entry that is neither.
bool ParseIgnoreList(const std::string& strValue, std::vector<CNetPrefix>& vecPrefixes,
                     std::string& strError);
