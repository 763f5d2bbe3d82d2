/*
 * Turns numbers and byte strings into the bytes of the state file's fields and back. Each Put
 * function appends to the caller's string and the Get function of the same name undoes it; signed
 * numbers and string lengths both travel through the varint pair. The readers commit position and
 * value only once the whole field has proved readable. The checksum stands apart and runs on
 * tables computed at compile time.
 */
#include "State/StateCoding.h"

#include <array>

namespace crack_state {

namespace {

// Eight tables of the reflected CRC-32 (polynomial 0xEDB88320): table 0 is
// the byte-at-a-time table, table k advances a byte's remainder over k more
// zero bytes, so that eight bytes are folded in at once.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (size_t k = 1; k < 8; ++k) {
      const uint32_t c = tables[k - 1][n];
      tables[k][n] = tables[0][c & 0xff] ^ (c >> 8);
    }
  }
  return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

}  // namespace

void PutFixed32(std::string& strOut, uint32_t nValue) {
  for (int i = 0; i < 4; ++i) strOut.push_back(static_cast<char>((nValue >> (8 * i)) & 0xff));
}

void PutVarint(std::string& strOut, uint64_t nValue) {
  while (nValue >= 0x80) {
    // The high bit says that another byte follows: 300 is written as 0xAC 0x02.
    strOut.push_back(static_cast<char>((nValue & 0x7f) | 0x80));
    nValue >>= 7;
  }
  strOut.push_back(static_cast<char>(nValue));
}

void PutSigned(std::string& strOut, int64_t nValue) {
  // The arithmetic right shift gives all ones for a negative number, so small magnitudes stay
  // short: 0, -1, 1, -2 become 0, 1, 2, 3.
  PutVarint(strOut, (static_cast<uint64_t>(nValue) << 1) ^ static_cast<uint64_t>(nValue >> 63));
}

void PutString(std::string& strOut, const std::string& strValue) {
  PutVarint(strOut, strValue.size());
  strOut.append(strValue);
}

bool GetFixed32(const std::string& strIn, size_t& nPos, uint32_t& nValue) {
  // The first test keeps the unsigned subtraction from wrapping when the position is past the end.
  if (nPos > strIn.size() || strIn.size() - nPos < 4) return false;
  uint32_t nRead = 0;
  for (int i = 0; i < 4; ++i) {
    // Without the unsigned char step a byte from 0x80 up could be sign-extended and overwrite the
    // higher bytes.
    nRead |= static_cast<uint32_t>(static_cast<unsigned char>(strIn[nPos + i])) << (8 * i);
  }
  nValue = nRead;
  nPos += 4;
  return true;
}

bool GetVarint(const std::string& strIn, size_t& nPos, uint64_t& nValue) {
  uint64_t nRead = 0;
  for (size_t i = 0; i < 10 && nPos + i < strIn.size(); ++i) {
    const uint64_t nByte = static_cast<unsigned char>(strIn[nPos + i]);
    // The tenth byte holds the 64th bit only.
    if (i == 9 && nByte > 1) return false;
    nRead |= (nByte & 0x7f) << (7 * i);
    if ((nByte & 0x80) == 0) {
      nValue = nRead;
      nPos += i + 1;
      return true;
    }
  }
  return false;
}

bool GetSigned(const std::string& strIn, size_t& nPos, int64_t& nValue) {
  uint64_t nRaw = 0;
  if (!GetVarint(strIn, nPos, nRaw)) return false;
  // The mask is zero for an even number and all ones for an odd one: 3 gives 1 ^ ~0, which is -2.
  nValue = static_cast<int64_t>((nRaw >> 1) ^ (~(nRaw & 1) + 1));
  return true;
}

bool GetString(const std::string& strIn, size_t& nPos, std::string& strValue) {
  size_t nAt = nPos;
  uint64_t nLength = 0;
  // The length is compared with the bytes left, not added to the position, so a huge length cannot
  // overflow into a passing test.
  if (!GetVarint(strIn, nAt, nLength) || nLength > strIn.size() - nAt) return false;
  strValue.assign(strIn, nAt, static_cast<size_t>(nLength));
  nPos = nAt + static_cast<size_t>(nLength);
  return true;
}

uint32_t Crc32(const char* pData, size_t nSize) {
  const auto* pByte = reinterpret_cast<const unsigned char*>(pData);
  uint32_t c = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 8 <= nSize; i += 8) {
    // The running remainder covers only the first four bytes. A byte's table number is the count
    // of bytes after it in the block: 7 for the first, 0 for the last.
    const uint32_t nLow = c ^ (pByte[i] | pByte[i + 1] << 8 | pByte[i + 2] << 16 |
                               static_cast<uint32_t>(pByte[i + 3]) << 24);
    c = kCrcTables[7][nLow & 0xff] ^ kCrcTables[6][(nLow >> 8) & 0xff] ^
        kCrcTables[5][(nLow >> 16) & 0xff] ^ kCrcTables[4][nLow >> 24] ^
        kCrcTables[3][pByte[i + 4]] ^ kCrcTables[2][pByte[i + 5]] ^ kCrcTables[1][pByte[i + 6]] ^
        kCrcTables[0][pByte[i + 7]];
  }
  for (; i < nSize; ++i) c = kCrcTables[0][(c ^ pByte[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace crack_state
