#include "State/StateCoding.h"

#include <array>

namespace crack_state {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

void PutFixed32(std::string& strOut, uint32_t nValue) {
  for (int i = 0; i < 4; ++i) strOut.push_back(static_cast<char>((nValue >> (8 * i)) & 0xff));
}

void PutVarint(std::string& strOut, uint64_t nValue) {
  while (nValue >= 0x80) {
    strOut.push_back(static_cast<char>((nValue & 0x7f) | 0x80));
    nValue >>= 7;
  }
  strOut.push_back(static_cast<char>(nValue));
}

void PutSigned(std::string& strOut, int64_t nValue) {
  PutVarint(strOut, (static_cast<uint64_t>(nValue) << 1) ^ static_cast<uint64_t>(nValue >> 63));
}

void PutString(std::string& strOut, const std::string& strValue) {
  PutVarint(strOut, strValue.size());
  strOut.append(strValue);
}

bool GetFixed32(const std::string& strIn, size_t& nPos, uint32_t& nValue) {
  if (nPos > strIn.size() || strIn.size() - nPos < 4) return false;
  uint32_t nRead = 0;
  for (int i = 0; i < 4; ++i) {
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
  nValue = static_cast<int64_t>((nRaw >> 1) ^ (~(nRaw & 1) + 1));
  return true;
}

bool GetString(const std::string& strIn, size_t& nPos, std::string& strValue) {
  size_t nAt = nPos;
  uint64_t nLength = 0;
  if (!GetVarint(strIn, nAt, nLength) || nLength > strIn.size() - nAt) return false;
  strValue.assign(strIn, nAt, static_cast<size_t>(nLength));
  nPos = nAt + static_cast<size_t>(nLength);
  return true;
}

uint32_t Crc32(const char* pData, size_t nSize) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < nSize; ++i) {
    c = kCrcTable[(c ^ static_cast<unsigned char>(pData[i])) & 0xff] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

}  // namespace crack_state
