/*
 * Builds auth-log lines from a single random state that the constructor seeds. The constructor
 * first spends draws on filling and shuffling the address and user pools, and NextLine then
 * continues from the same state, so pool sizes, bounds and the order of draws all help decide what
 * a given seed produces. The pick methods rely on the pools' layout: office addresses before
 * attackers, existing names before guessed ones. The pools do not change after construction, so
 * the references the pick methods return stay valid as long as the generator. NextLine advances
 * the clock and process id, draws a message kind, then assembles the text.
 */
#include "bench/AuthLogGenerator.h"

#include <cstdio>

namespace {

// Each pool address costs four draws in the constructor, so changing either count shifts the
// random state and with it every later line of a given seed.
const size_t kIpv4Count = 40000;
const size_t kIpv6Count = 4000;
// The first addresses of the pool are the users' own, from which most
// successful logins come.
const size_t kOfficeCount = 50;

// Indexed by tm_mon, which counts from 0 for January.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Accounts that exist on the server; the first ones are the ones attacked.
const char* const kExistingUsers[] = {
    "root",    "ubuntu", "postgres", "git",      "www-data", "mysql",  "backup",
    "deploy",  "alice",  "bob",      "carol",    "dave",     "erin",   "frank",
    "jenkins", "nagios", "ansible",  "operator", "ops",      "sysadm",
};
// 20 names. PickAttackedUser takes index 0 as root, and kFirstLoginUser is an index into the same
// array, so reordering the names changes who is attacked and who logs in.
const size_t kExistingCount = sizeof(kExistingUsers) / sizeof(kExistingUsers[0]);
// The users who really log in.
const size_t kFirstLoginUser = 7;  // deploy ... sysadm

// Names that attackers try and that do not exist here.
const char* const kGuessedUsers[] = {
    "admin",     "test",   "user",      "oracle",        "guest",     "ftpuser", "support",
    "pi",        "test1",  "test2",     "administrator", "usuario",   "hadoop",  "tomcat",
    "minecraft", "steam",  "teamspeak", "vagrant",       "centos",    "debian",  "elastic",
    "es",        "kafka",  "redis",     "zabbix",        "odoo",      "sonar",   "gitlab",
    "nexus",     "user1",  "user2",     "dev",           "developer", "web",     "webmaster",
    "info",      "mail",   "postfix",   "test123",       "demo",      "sales",   "student",
    "temp",      "client", "server",    "service",       "master",    "manager", "office",
};
const size_t kGuessedCount = sizeof(kGuessedUsers) / sizeof(kGuessedUsers[0]);
// Five full rounds over the 49 guessed names and five names of a sixth round.
const size_t kGeneratedUsers = 250;

// Key draws its index with Below(3), so that bound must follow the length of this array.
const char* const kKeyTypes[] = {"RSA", "ED25519", "ECDSA"};

}  // namespace

// The state must be seeded before the body runs, because the pools are built with Below. Addresses
// go in as IPv4 then IPv6, are shuffled behind the office block, and the names follow in the order
// the pick methods index them.
CAuthLogGenerator::CAuthLogGenerator(uint64_t nSeed, time_t tStart)
    : m_nState(nSeed), m_nClockMs(static_cast<long long>(tStart) * 1000), m_nPid(2000) {
  char szText[64];
  m_vecAddresses.reserve(kIpv4Count + kIpv6Count);
  // Each part is drawn in its own statement: the order in which function
  // arguments are evaluated is the compiler's.
  unsigned nPart[4];
  for (size_t i = 0; i < kIpv4Count; ++i) {
    for (unsigned& nValue : nPart) nValue = static_cast<unsigned>(Below(256));
    // The first part falls in 1 to 222 and the last in 1 to 254, so neither is 0 and the last is
    // never 255; a draw of 255 for the last part gives 1 + 255 % 254 = 2.
    snprintf(szText, sizeof(szText), "%u.%u.%u.%u", 1 + nPart[0] % 222, nPart[1], nPart[2],
             1 + nPart[3] % 254);
    m_vecAddresses.push_back(szText);
  }
  for (size_t i = 0; i < kIpv6Count; ++i) {
    for (unsigned& nValue : nPart) nValue = static_cast<unsigned>(Below(0x10000));
    snprintf(szText, sizeof(szText), "2a01:%x:%x:%x::%x", nPart[0], nPart[1], nPart[2],
             1 + nPart[3] % 0xffff);
    m_vecAddresses.push_back(szText);
  }
  // Spread the IPv6 addresses through the pool, so that heavy and light
  // attackers both have some.
  for (size_t i = m_vecAddresses.size() - 1; i > kOfficeCount; --i) {
    // A Fisher-Yates shuffle limited to the indexes from kOfficeCount up: j lies between 50 and i
    // inclusive, so the first 50 entries stay IPv4 and stay in place.
    size_t j = kOfficeCount + Below(i - kOfficeCount + 1);
    m_vecAddresses[i].swap(m_vecAddresses[j]);
  }
  for (size_t i = 0; i < kExistingCount; ++i) m_vecUsers.push_back(kExistingUsers[i]);
  for (size_t i = 0; i < kGuessedCount; ++i) m_vecUsers.push_back(kGuessedUsers[i]);
  for (size_t i = 0; i < kGeneratedUsers; ++i) {
    // The suffix grows by one per round through the guessed names, which keeps the results apart:
    // i = 0 gives admin1990, i = 49 admin1991, and the last, i = 249, guest1995.
    snprintf(szText, sizeof(szText), "%s%u", kGuessedUsers[i % kGuessedCount],
             static_cast<unsigned>(i / kGuessedCount + 1990));
    m_vecUsers.push_back(szText);
  }
}

// 20 + 49 + 250 = 319, the length of m_vecUsers once the constructor is done.
size_t CAuthLogGenerator::UserCount() { return kExistingCount + kGuessedCount + kGeneratedUsers; }

size_t CAuthLogGenerator::AddressCount() { return kIpv4Count + kIpv6Count; }

uint64_t CAuthLogGenerator::Next() {
  // splitmix64: small, fast and the same everywhere.
  uint64_t z = (m_nState += 0x9e3779b97f4a7c15ull);
  // The state itself moves only by the fixed increment; these steps mix a copy of it. Overflow in
  // the multiplications is wanted and well defined, as the type is unsigned.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// A bound of 0 gives 0 without a division by zero, and without using up a draw.
uint64_t CAuthLogGenerator::Below(uint64_t nBound) { return nBound == 0 ? 0 : Next() % nBound; }

// Picks among the attackers only, never the office block. Seven picks in ten are skewed to the
// front, the other three are even over all 43,950 attackers, so the tail keeps appearing too.
const std::string& CAuthLogGenerator::PickAddress() {
  size_t nAttackers = m_vecAddresses.size() - kOfficeCount;
  if (Below(10) < 7) {
    // Heavy hitters: the cube of a uniform number crowds towards the front.
    double dUniform = static_cast<double>(Next() >> 11) / 9007199254740992.0;
    // With 43,950 attackers, a uniform 0.5 gives 0.125 and index 5493, so half of the skewed picks
    // fall on the first eighth of the attackers; 0.1 gives index 43.
    size_t nIndex = static_cast<size_t>(dUniform * dUniform * dUniform * nAttackers);
    if (nIndex >= nAttackers) nIndex = nAttackers - 1;
    return m_vecAddresses[kOfficeCount + nIndex];
  }
  return m_vecAddresses[kOfficeCount + Below(nAttackers)];
}

const std::string& CAuthLogGenerator::PickUser() {
  // Index 7 to 19, from deploy to sysadm.
  return m_vecUsers[kFirstLoginUser + Below(kExistingCount - kFirstLoginUser)];
}

const std::string& CAuthLogGenerator::PickGuessed() {
  // Everything behind the existing names, index 20 to 318, both the listed guesses and the ones
  // with a number.
  return m_vecUsers[kExistingCount + Below(m_vecUsers.size() - kExistingCount)];
}

const std::string& CAuthLogGenerator::PickAttackedUser() {
  // Half of the failures of existing users are for root.
  if (Below(2) == 0) return m_vecUsers[0];
  // This draw covers root as well, which brings its share to 1/2 + 1/2 * 1/20 = 52.5%.
  return m_vecUsers[Below(kExistingCount)];
}

// Replaces the clock outright, so it can also move back; NextLine adds its step before it stamps
// the next line.
void CAuthLogGenerator::SetTime(time_t tNow) { m_nClockMs = static_cast<long long>(tNow) * 1000; }

std::string CAuthLogGenerator::Stamp() {
  time_t tNow = static_cast<time_t>(m_nClockMs / 1000);
  struct tm tmNow;
  localtime_r(&tNow, &tmNow);
  char szStamp[32];
  // %2d pads a one-digit day with a space, as classic syslog does, so the stamp keeps a width of
  // 15 characters.
  snprintf(szStamp, sizeof(szStamp), "%s %2d %02d:%02d:%02d", kMonths[tmNow.tm_mon], tmNow.tm_mday,
           tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
  return szStamp;
}

// 1024 to 65534.
std::string CAuthLogGenerator::Port() { return std::to_string(1024 + Below(64511)); }

std::string CAuthLogGenerator::Key() {
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string strKey = kKeyTypes[Below(3)];
  strKey += " SHA256:";
  // 43 characters is the length of a 32-byte SHA-256 digest in base64 without padding. A key takes
  // 44 draws in all, one for its type and one per character.
  for (int i = 0; i < 43; ++i) strKey += kBase64[Below(64)];
  return strKey;
}

std::string CAuthLogGenerator::NextLine() {
  // Every random pick is its own statement: the operands of one expression
  // may be evaluated in any order, which would change the lines from one
  // compiler to the next.
  m_nClockMs += static_cast<long long>(Below(20));
  // One line in four moves to another process id, 1 to 40 higher, so neighbouring lines often
  // share one. The id wraps within 1000 to 64999: 64990 plus 20 becomes 1010.
  if (Below(4) == 0) m_nPid = 1000 + (m_nPid - 1000 + 1 + static_cast<long>(Below(40))) % 64000;
  const std::string strHead = Stamp() + " web1 ";
  const std::string strSshd = strHead + "sshd[" + std::to_string(m_nPid) + "]: ";
  // One draw in thousandths chooses the message. The limits below are cumulative and must stay in
  // ascending order; the share of a kind is its limit minus the one before.
  const uint64_t nKind = Below(1000);

  // Password failures: 40%.
  if (nKind < 400) {
    // 22% of all lines name an existing user, 18% an invalid one.
    const std::string strUser = nKind < 220 ? PickAttackedUser() : "invalid user " + PickGuessed();
    const std::string& strAddress = PickAddress();
    const std::string strPort = Port();
    return strSshd + "Failed password for " + strUser + " from " + strAddress + " port " + strPort +
           " ssh2\n";
  }

  // The other sshd messages the detector reads: 20%.
  if (nKind < 600) {
    // All three names are drawn whichever kind follows, although each message uses one at most.
    // Dropping or moving a draw changes all later lines of a seed.
    const std::string strGuessed = PickGuessed();
    const std::string strAttacked = PickAttackedUser();
    const std::string strLogin = PickUser();
    // Successful logins come mostly from the users' own addresses, some from
    // an attacker that got in.
    const bool bOffice = Below(5) != 0;
    // Both branches are elements of the pool, so the reference binds to the pool's string and not
    // to a temporary.
    const std::string& strAddress = bOffice ? m_vecAddresses[Below(kOfficeCount)] : PickAddress();
    const std::string strPort = Port();
    const std::string strFrom = " from " + strAddress + " port " + strPort + " ssh2";
    if (nKind < 460) {
      return strSshd + "Invalid user " + strGuessed + " from " + strAddress + " port " + strPort +
             "\n";
    }
    if (nKind < 485) {
      // 2 to 5 times.
      const std::string strTimes = std::to_string(2 + Below(4));
      return strSshd + "message repeated " + strTimes + " times: [ Failed password for " +
             strAttacked + strFrom + "]\n";
    }
    // The three accepted kinds together, 485 up to 510, make 2.5% of the lines.
    if (nKind < 495) return strSshd + "Accepted password for " + strLogin + strFrom + "\n";
    if (nKind < 507) {
      const std::string strKey = Key();
      return strSshd + "Accepted publickey for " + strLogin + strFrom + ": " + strKey + "\n";
    }
    if (nKind < 510) {
      return strSshd + "Accepted keyboard-interactive/pam for " + strLogin + strFrom + "\n";
    }
    if (nKind < 530) {
      const std::string strKey = Key();
      return strSshd + "Failed publickey for " + strAttacked + strFrom + ": " + strKey + "\n";
    }
    if (nKind < 540) {
      const std::string strKey = Key();
      return strSshd + "Failed publickey for invalid user " + strGuessed + strFrom + ": " + strKey +
             "\n";
    }
    if (nKind < 565) {
      return strSshd + "error: PAM: Authentication failure for " + strAttacked + " from " +
             strAddress + "\n";
    }
    if (nKind < 585) {
      return strSshd + "Failed keyboard-interactive/pam for " + strAttacked + strFrom + "\n";
    }
    return strSshd + "Failed keyboard-interactive/pam for invalid user " + strGuessed + strFrom +
           "\n";
  }

  // What sshd and its neighbours write besides: 40%.
  const uint64_t nNoise = Below(16);
  const std::string strGuessed = PickGuessed();
  const std::string strUser = PickUser();
  const std::string& strAddress = PickAddress();
  const std::string strPort = Port();
  const std::string strNumber = std::to_string(Below(5000));
  switch (nNoise) {
    case 0:
    case 1:
    case 2:
      return strSshd + "Connection closed by " + strAddress + " port " + strPort + " [preauth]\n";
    case 3:
    case 4:
      return strSshd + "Received disconnect from " + strAddress + " port " + strPort +
             ":11: Bye Bye [preauth]\n";
    case 5:
      return strSshd + "Disconnected from invalid user " + strGuessed + " " + strAddress +
             " port " + strPort + " [preauth]\n";
    case 6:
      return strSshd + "Disconnected from authenticating user root " + strAddress + " port " +
             strPort + " [preauth]\n";
    case 7:
    case 8:
      return strSshd +
             "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh "
             "ruser= rhost=" +
             strAddress + "  user=root\n";
    case 9:
      return strSshd + "pam_unix(sshd:auth): check pass; user unknown\n";
    case 10:
      return strSshd + "pam_unix(sshd:session): session opened for user " + strUser +
             "(uid=1000) by (uid=0)\n";
    case 11:
      return strSshd + "pam_unix(sshd:session): session closed for user " + strUser + "\n";
    case 12:
      // Drawn values are reused here: the port serves as cron's process id, and the digit count of
      // the number decides between opened and closed. Two or four digits mean opened, which holds
      // for 4090 of the 5000 values.
      return strHead + "CRON[" + strPort + "]: pam_unix(cron:session): session " +
             (strNumber.size() % 2 == 0 ? "opened for user root(uid=0) by (uid=0)\n"
                                        : "closed for user root\n");
    case 13:
      // The first digit alone gives a terminal number from 0 to 9.
      return strHead + "sudo:   " + strUser + " : TTY=pts/" + strNumber.substr(0, 1) +
             " ; PWD=/home/" + strUser + " ; USER=root ; COMMAND=/usr/bin/systemctl status ssh\n";
    case 14:
      return strHead + "systemd-logind[512]: New session " + strNumber + " of user " + strUser +
             ".\n";
    // Reached by 15 alone.
    default:
      return strSshd + "Disconnecting invalid user " + strGuessed + " " + strAddress + " port " +
             strPort + ": Too many authentication failures [preauth]\n";
  }
}
