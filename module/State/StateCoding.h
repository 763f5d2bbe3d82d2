#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The encoding of the state file's fields, as free functions: little-endian
// fixed 32-bit numbers, varints (7 bits a byte, the low bits first), signed
// numbers zigzagged into varints, length-prefixed byte strings, and the
// CRC-32 (IEEE 802.3) of the payload. The Put functions append to `strOut`;
// the Get functions read at `nPos` of `strIn` and move it past what they
// read, and give false, `nPos` and the result unchanged, when the text ends
// before the field does or holds no such field.
namespace crack_state {

void PutFixed32(std::string& strOut, uint32_t nValue);
void PutVarint(std::string& strOut, uint64_t nValue);
void PutSigned(std::string& strOut, int64_t nValue);
void PutString(std::string& strOut, const std::string& strValue);

bool GetFixed32(const std::string& strIn, size_t& nPos, uint32_t& nValue);
// At most 10 bytes; a longer one, or one beyond 64 bits, is no varint.
bool GetVarint(const std::string& strIn, size_t& nPos, uint64_t& nValue);
bool GetSigned(const std::string& strIn, size_t& nPos, int64_t& nValue);
bool GetString(const std::string& strIn, size_t& nPos, std::string& strValue);

uint32_t Crc32(const char* pData, size_t nSize);

}  // namespace crack_state
