#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Writes a realistic auth log of a server under a distributed brute-force
// attack, deterministically: the same seed and start time give the same
// lines, byte for byte, on every machine.
//
// About 40% of the lines are password failures of existing and invalid
// users; about 20% are the other sshd messages the detector reads
// (invalid-user notices, repeated-message summaries, accepted password,
// public-key and keyboard-interactive logins, public-key, PAM and
// keyboard-interactive failures); about 40% are what sshd and its neighbours
// write besides (closes, disconnects, pam_unix, cron, sudo, logind). Source
// addresses come from a pool of 40,000 IPv4 and 4,000 IPv6 addresses, most
// attempts from a few of them; user names from a few hundred.
//
// Not thread-safe; one generator per thread.
class CAuthLogGenerator {
 public:
  // Lines start at wall time `tStart` (seconds since the epoch, written as
  // local time in classic syslog stamps, "Mar  5 10:01:02", with English
  // month names whatever the locale) and the clock moves on by a few
  // milliseconds per line.
  CAuthLogGenerator(uint64_t nSeed, time_t tStart);

  // The next line, with its "\n".
  std::string NextLine();

  // Stamps from now on read `tNow` (for a log written live); the clock moves
  // on from there.
  void SetTime(time_t tNow);

  // The number of distinct user names and source addresses lines may carry.
  static size_t UserCount();
  static size_t AddressCount();

 private:
  uint64_t Next();
  // Uniform in [0, nBound).
  uint64_t Below(uint64_t nBound);
  const std::string& PickAddress();
  const std::string& PickUser();
  const std::string& PickAttackedUser();
  const std::string& PickGuessed();
  std::string Stamp();
  std::string Port();
  std::string Key();

  uint64_t m_nState;
  long long m_nClockMs;  // milliseconds since the epoch
  long m_nPid;
  std::vector<std::string> m_vecAddresses;
  std::vector<std::string> m_vecUsers;
};
