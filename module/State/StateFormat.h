#pragma once

#include <cstddef>
#include <cstdint>

// The state file, "crack_state" in the host's state directory:
//
//   magic    8 bytes  "CRKSTATE"
//   version  fixed32  kVersion
//   length   fixed32  bytes of the payload
//   crc      fixed32  CRC-32 of the payload
//   payload  records, each: tag (1 byte), body length (varint), body
//
// Bodies, by tag (fields in StateCoding.h's encodings; "flags" a varint):
//   kFile        path, flags (1: identity known), device, inode, offset,
//                tail, rotated path
//   kJournal     cursor (at most one record)
//   kLogin       field count (a 5th field: the host of origin, with the
//                campaign checks), fields, count (signed), pid, time, and empty
//                source port, port list and fingerprint, flags (0)
//   kRawLogin    the same for a merged failed attempt; flags: 1 success,
//                2 invalid user
//   kFailed      address, user, count, total, time (signed seconds)
//   kInvalid     the same for an invalid-user record
//   kConnection  address, port, pid, sshd-auth pid (all signed), attempts
//                counted, flags (1: invalid user), half, last line (signed
//                wall milliseconds)
//   kSlowRecord  an SSHSLOWCRACK record: address key, record (varints, the
//                key never 0)
//
// A file of another magic, version, length or checksum is not read at all.
namespace crack_state {

inline constexpr char kFileName[] = "crack_state";
inline constexpr char kMagic[] = "CRKSTATE";  // the first 8 bytes, without the NUL
inline constexpr size_t kMagicSize = 8;
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kHeaderSize = kMagicSize + 12;
// The largest state file written or read.
inline constexpr size_t kMaxFileBytes = 16 << 20;

enum RecordTag : unsigned char {
  kFile = 1,
  kJournal = 2,
  kLogin = 3,
  kRawLogin = 4,
  kFailed = 5,
  kInvalid = 6,
  kConnection = 7,
  kSlowRecord = 8,
};

}  // namespace crack_state
