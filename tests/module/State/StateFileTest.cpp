/*
 * Checks the detector's saved state on its way through the writer's encoding and back through the
 * reader, in memory first and then as a file in a state directory. FullState builds the sample,
 * and Describe turns a state into text so that two states can be compared whole. WithHeader and
 * WithRecord frame bytes by hand to reach errors that the writer itself would not produce. A
 * refused file must leave the reader's output equal to an empty state, with an error text,
 * whatever the output held before. The last tests cover what is left out under a size limit and
 * how the writer replaces its file.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vek/HostHarness.h"
#include "vek/StateDir.h"
#include "State/StateCoding.h"
#include "State/StateFormat.h"
#include "State/StateReader.h"
#include "State/StateWriter.h"
#include "support/TempRoot.h"

namespace {

// A state with a record of every kind, and values at the edges of their
// fields: bytes that are no text, the largest numbers, negative times.
stDetectorState FullState() {
  stDetectorState state;
  stDetectorState::stFile file;
  file.strPath = "/var/log/auth.log";
  file.bIdentity = true;
  file.nDevice = 2049;
  file.nInode = 0xFFFFFFFFFFFFull;
  file.nOffset = 123456789;
  // The length is given because the text holds a NUL: the four letters of ssh2, a newline, the NUL
  // and 0xff make 7 bytes, and without it the string would end after the newline.
  file.strTail = std::string("ssh2\n\0\xff", 7);
  file.strRotatedPath = "/var/log/auth.log.1";
  state.vecFiles.push_back(file);
  // Only the path is set, so this entry carries the defaults of a file that has no identity or
  // position yet.
  stDetectorState::stFile missing;
  missing.strPath = "/var/log/secure";
  state.vecFiles.push_back(missing);
  state.strJournalCursor =
      "s=0123456789abcdef0123456789abcdef;i=1f;b=fedcba9876543210fedcba9876543210;m=4c4b40;"
      "t=61c4a1b2c3d4e;x=abcdef0123456789";
  CLoginEvent failed;
  failed.m_nCount = 7;
  failed.m_nTotal = 7;
  failed.m_tLastTime = 1741168862;
  failed.m_strUser = "root";
  state.vecFailed.emplace_back("192.0.2.7", failed);
  CLoginEvent invalid;
  invalid.m_nCount = 100;
  invalid.m_nTotal = 2000000000;
  invalid.m_tLastTime = 1741168000;
  // The escape ends before the r, which is no hex digit, so this is 10 bytes. They include one
  // that is not valid UTF-8 and the characters : | @, which must come back as plain data.
  invalid.m_strUser = std::string("o\xffr:|@acle", 10);
  state.vecInvalid.emplace_back("2001:db8::7", invalid);
  CLoginConnectionTracker::stSavedConnection connection;
  connection.strAddress = "192.0.2.7";
  connection.nPort = 50022;
  connection.nPid = 4242;
  // This field and nLastWallMs below are negative, so an encoding that drops the sign shows up as
  // a difference.
  connection.nAuthPid = -1;
  connection.nCounted = 2;
  connection.bInvalidUser = true;
  connection.nHalf = 1;
  connection.nLastWallMs = -5;
  state.vecConnections.push_back(connection);
  stLoginInfo login;
  login.m_nCount = 3;
  login.m_strPid = "812";
  login.m_strTime = "Mar  5 10:01:02";
  state.vecLogins.emplace_back(CLoginKey::MakeLoginKey("192.0.2.8", "alice", "SSHLOGIN", 22),
                               login);
  stLoginInfo raw;
  raw.m_nCount = INT32_MAX;
  raw.m_strPid = "4242";
  raw.m_strTime = "Mar  5 10:01:02";
  raw.m_strSrcPort = "N/A";
  raw.m_strPortList = "22,2222";
  raw.m_strFingerprint = "ED25519 SHA256:abc";
  raw.m_bInvalidUser = true;
  state.vecRawLogins.emplace_back(CLoginKey::MakeRawLoginKey("192.0.2.7", "", "root", "SSH", "1",
                                                             22, false, "ED25519 SHA256:abc"),
                                  raw);
  // With the campaign checks the keys end with the host of origin; a raw
  // key without a fingerprint has an empty one before it.
  CLoginKey hostLogin = CLoginKey::MakeLoginKey("192.0.2.8", "alice", "SSHLOGIN", 22);
  hostLogin.AddHost("web7", CLoginKey::kLoginHost);
  state.vecLogins.emplace_back(hostLogin, login);
  CLoginKey hostRaw =
      CLoginKey::MakeRawLoginKey("192.0.2.7", "", "root", "SSH", "1", 22, false, "");
  hostRaw.AddHost("web7", CLoginKey::kRawHost);
  state.vecRawLogins.emplace_back(hostRaw, raw);
  state.vecSlowRecords.emplace_back(0x9e3779b97f4a7c15ull, 0x1000000123450042ull);
  // With all 64 bits set in both halves, a value narrowed or cut anywhere on the way would not
  // compare equal.
  state.vecSlowRecords.emplace_back(UINT64_MAX, UINT64_MAX);
  return state;
}

// Everything a state holds, as one text, to compare two states.
std::string Describe(const stDetectorState& state) {
  // Entries are added in the order the vectors hold them, so two states with the same records in
  // another order do not compare equal. A field that is not added here is not checked by the tests
  // that compare states, so a new field of the state belongs here too.
  std::string strText;
  for (const stDetectorState::stFile& file : state.vecFiles) {
    strText += "file " + file.strPath + " " + std::to_string(file.bIdentity) + " " +
               std::to_string(file.nDevice) + " " + std::to_string(file.nInode) + " " +
               std::to_string(file.nOffset) + " [" + file.strTail + "] " + file.strRotatedPath +
               "\n";
  }
  strText += "journal " + state.strJournalCursor + "\n";
  for (const auto* pRecords : {&state.vecFailed, &state.vecInvalid}) {
    for (const auto& record : *pRecords) {
      strText += "address " + record.first + " " + record.second.m_strUser + " " +
                 std::to_string(record.second.m_nCount) + " " +
                 std::to_string(record.second.m_nTotal) + " " +
                 std::to_string(record.second.m_tLastTime) + "\n";
    }
  }
  for (const auto& connection : state.vecConnections) {
    strText += "connection " + connection.strAddress + " " + std::to_string(connection.nPort) +
               " " + std::to_string(connection.nPid) + " " + std::to_string(connection.nAuthPid) +
               " " + std::to_string(connection.nCounted) + " " +
               std::to_string(connection.bInvalidUser) + " " + std::to_string(connection.nHalf) +
               " " + std::to_string(connection.nLastWallMs) + "\n";
  }
  for (const auto* pEntries : {&state.vecLogins, &state.vecRawLogins}) {
    for (const auto& entry : *pEntries) {
      strText += "merged";
      // The fields are read one by one instead of as a joined text, and bracketed, so an empty
      // field still shows as <> and the number of fields counts as well.
      for (size_t i = 0; i < entry.first.GetFieldCount(); ++i) {
        strText += " <" + entry.first.GetField(i) + ">";
      }
      const stLoginInfo& info = entry.second;
      strText += " " + std::to_string(info.m_nCount) + " " + info.m_strPid + " " + info.m_strTime +
                 " " + info.m_strSrcPort + " " + info.m_strPortList + " " + info.m_strFingerprint +
                 " " + std::to_string(info.m_bSuccess) + std::to_string(info.m_bInvalidUser) + "\n";
    }
  }
  for (const auto& record : state.vecSlowRecords) {
    strText += "slow " + std::to_string(record.first) + " " + std::to_string(record.second) + "\n";
  }
  return strText;
}

// Encodes under the largest size a file may have and throws the drop counts away. This suits
// samples that fit whole; a test of the limit calls the writer directly.
std::string Encode(const stDetectorState& state) {
  CStateWriter::stDropped dropped;
  return CStateWriter::Encode(state, crack_state::kMaxFileBytes, dropped);
}

// The same payload under a header made by hand: another version, or
// another checksum.
std::string WithHeader(const std::string& strFile, uint32_t nVersion, bool bGoodCrc) {
  // The old header is cut off and a new one put before the same payload: magic, version, payload
  // size, checksum. The size stays right, so the reader can object only to the version or the
  // checksum.
  std::string strPayload = strFile.substr(crack_state::kHeaderSize);
  std::string strOut(crack_state::kMagic, crack_state::kMagicSize);
  crack_state::PutFixed32(strOut, nVersion);
  crack_state::PutFixed32(strOut, static_cast<uint32_t>(strPayload.size()));
  // Adding 1 gives a different checksum for any payload, since unsigned arithmetic wraps
  // 0xFFFFFFFF to 0.
  crack_state::PutFixed32(
      strOut, crack_state::Crc32(strPayload.data(), strPayload.size()) + (bGoodCrc ? 0 : 1));
  return strOut + strPayload;
}

// A file of one record, framed and checksummed right: only the record is
// wrong.
std::string WithRecord(unsigned char nTag, const std::string& strBody) {
  // A record is its tag byte followed by its body written as a string. The checksum is taken over
  // both, so the reader gets past the header checks and has to judge the record itself.
  std::string strPayload(1, static_cast<char>(nTag));
  crack_state::PutString(strPayload, strBody);
  std::string strOut(crack_state::kMagic, crack_state::kMagicSize);
  crack_state::PutFixed32(strOut, crack_state::kVersion);
  crack_state::PutFixed32(strOut, static_cast<uint32_t>(strPayload.size()));
  crack_state::PutFixed32(strOut, crack_state::Crc32(strPayload.data(), strPayload.size()));
  return strOut + strPayload;
}

// The checksum is the standard CRC-32 at every length and alignment, so
// that files written by a build that folded one byte at a time still read.
TEST(StateFileTest, ChecksumIsTheStandardCrc32) {
  EXPECT_EQ(0xCBF43926u, crack_state::Crc32("123456789", 9));
  EXPECT_EQ(0u, crack_state::Crc32("", 0));
  std::string strBytes;
  for (int i = 0; i < 64; ++i) strBytes.push_back(static_cast<char>(i * 37 + 11));
  // The starts 0 to 7 cover each alignment within an eight-byte word, and the lengths run from 0
  // to the end of the 64 bytes. That takes in runs shorter than a word and tails of each length,
  // 492 pairs of start and length in all.
  for (size_t nStart = 0; nStart < 8; ++nStart) {
    for (size_t nSize = 0; nStart + nSize <= strBytes.size(); ++nSize) {
      // A reference worked out one bit at a time: begin with all ones, fold each byte into the low
      // end, shift right and apply the reflected polynomial when a 1 falls out, then invert. With
      // no bytes the two inversions cancel and give 0.
      uint32_t c = 0xFFFFFFFFu;
      for (size_t i = nStart; i < nStart + nSize; ++i) {
        c ^= static_cast<unsigned char>(strBytes[i]);
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      EXPECT_EQ(c ^ 0xFFFFFFFFu, crack_state::Crc32(strBytes.data() + nStart, nSize))
          << nStart << " " << nSize;
    }
  }
}

TEST(StateFileTest, WhatIsWrittenIsReadBackWhole) {
  const stDetectorState state = FullState();
  stDetectorState read;
  std::string strError;
  ASSERT_EQ(CStateReader::kRead, CStateReader::Decode(Encode(state), read, strError)) << strError;
  EXPECT_EQ(Describe(state), Describe(read));
  // An empty state is a state too: a detector that has seen nothing yet.
  ASSERT_EQ(CStateReader::kRead, CStateReader::Decode(Encode(stDetectorState()), read, strError));
  // The output still held the full state when this decode began, so equality also shows that a
  // successful read replaces old contents instead of adding to them.
  EXPECT_EQ(Describe(stDetectorState()), Describe(read));
}

// A file cut at any length, as a full disk or a crash of an unsafe writer
// would leave it, gives no state at all.
TEST(StateFileTest, FileCutAtEveryLengthGivesNoState) {
  const std::string strFile = Encode(FullState());
  // Length 0 is included and the whole length is not, since that one reads. Even a cut inside the
  // header must be reported as truncated, not as foreign.
  for (size_t nLength = 0; nLength < strFile.size(); ++nLength) {
    SCOPED_TRACE(nLength);
    // The output starts full so that the comparison below proves the failed decode emptied it;
    // starting from an empty state would prove nothing.
    stDetectorState read = FullState();
    std::string strError;
    EXPECT_EQ(CStateReader::kTruncated,
              CStateReader::Decode(strFile.substr(0, nLength), read, strError));
    EXPECT_EQ(Describe(stDetectorState()), Describe(read));
    EXPECT_FALSE(strError.empty());
  }
}

TEST(StateFileTest, DamagedForeignAndOtherVersionFilesGiveNoState) {
  const std::string strFile = Encode(FullState());
  std::string strFlipped = strFile;
  // The middle of the file lies well past the header, so the flip changes the payload and the
  // stored checksum no longer fits.
  strFlipped[strFlipped.size() / 2] ^= 0x20;
  std::string strNoBody;
  crack_state::PutVarint(strNoBody, 0);  // a file record with nothing in it
  std::string strBadPath;
  crack_state::PutString(strBadPath, "var/log/auth.log");  // not absolute
  // The other fields are present but zero or empty, so the relative path is what the reader has to
  // refuse.
  for (int i = 0; i < 4; ++i) crack_state::PutVarint(strBadPath, 0);
  crack_state::PutString(strBadPath, "");
  crack_state::PutString(strBadPath, "");
  std::string strZeroCount;
  crack_state::PutString(strZeroCount, "192.0.2.7");
  crack_state::PutString(strZeroCount, "root");
  crack_state::PutVarint(strZeroCount, 0);  // a record that counted nothing
  crack_state::PutVarint(strZeroCount, 0);
  // The address, the user and the time are ordinary values, leaving the zero counts as the reason
  // for refusal.
  crack_state::PutSigned(strZeroCount, 1741168862);
  // Each case names the exact result, because the reader tells apart a file that is not its own,
  // one of another version and one that is damaged. The version cases carry a correct checksum, so
  // damage cannot explain their result.
  struct stCase {
    const char* pszName;
    std::string strBytes;
    CStateReader::Result eResult;
  } const cases[] = {
      {"garbage", std::string(4096, '\x5a'), CStateReader::kForeign},
      {"another program's file", "[state]\nposition=12\n", CStateReader::kForeign},
      {"another version", WithHeader(strFile, crack_state::kVersion + 1, true),
       CStateReader::kOtherVersion},
      {"version 0", WithHeader(strFile, 0, true), CStateReader::kOtherVersion},
      {"a byte flipped", strFlipped, CStateReader::kCorrupt},
      {"another checksum", WithHeader(strFile, crack_state::kVersion, false),
       CStateReader::kCorrupt},
      {"bytes past the end", strFile + "x", CStateReader::kCorrupt},
      {"an unknown record", WithRecord(99, ""), CStateReader::kCorrupt},
      {"a record without its fields", WithRecord(crack_state::kFile, strNoBody),
       CStateReader::kCorrupt},
      {"a relative path", WithRecord(crack_state::kFile, strBadPath), CStateReader::kCorrupt},
      {"an address that counted nothing", WithRecord(crack_state::kFailed, strZeroCount),
       CStateReader::kCorrupt},
      {"an empty journal cursor", WithRecord(crack_state::kJournal, std::string(1, '\0')),
       CStateReader::kCorrupt},
      {"a slow-attack record of key 0", WithRecord(crack_state::kSlowRecord, std::string(2, '\0')),
       CStateReader::kCorrupt},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    stDetectorState read = FullState();
    std::string strError;
    EXPECT_EQ(c.eResult, CStateReader::Decode(c.strBytes, read, strError));
    EXPECT_EQ(Describe(stDetectorState()), Describe(read));
    EXPECT_FALSE(strError.empty());
  }
  // Every single byte flipped, anywhere: never a state, never a crash.
  for (size_t nAt = 0; nAt < strFile.size(); ++nAt) {
    // No single result is expected here, since it depends on whether the flipped byte lies in the
    // magic, the version, the size, the checksum or the payload. A CRC-32 detects any change of
    // one bit, so a flip in the payload cannot pass.
    std::string strDamaged = strFile;
    strDamaged[nAt] ^= 0x01;
    stDetectorState read;
    std::string strError;
    EXPECT_NE(CStateReader::kRead, CStateReader::Decode(strDamaged, read, strError)) << nAt;
  }
}

// Within its bound the positions always stay; the connections go first, the
// idlest first, then the per-address records, the oldest first, then the
// merged entries.
TEST(StateFileTest, BoundLeavesOutSlowRecordsConnectionsOldAddressesThenMergedEntries) {
  stDetectorState state = FullState();
  state.vecConnections.clear();
  state.vecFailed.clear();
  state.vecInvalid.clear();
  for (int i = 0; i < 100; ++i) {
    CLoginConnectionTracker::stSavedConnection connection;
    connection.strAddress = "198.51.100." + std::to_string(i);
    // The last-activity time is left at its default for all of them, so only the place in the
    // vector ranks them: the front is the most recently active.
    connection.nPid = 1000 + i;
    state.vecConnections.push_back(connection);
    CLoginEvent event;
    event.m_nCount = 1;
    event.m_tLastTime = 1741168862 + i;  // the higher, the more recent
    state.vecFailed.emplace_back("203.0.113." + std::to_string(i), event);
  }
  CStateWriter::stDropped dropped;
  const size_t nWhole = CStateWriter::Encode(state, crack_state::kMaxFileBytes, dropped).size();
  EXPECT_FALSE(dropped.Any());
  stDetectorState withoutSlow = state;
  withoutSlow.vecSlowRecords.clear();
  // The room the slow records take, found by encoding the same state without them. A limit one
  // byte tighter than that cannot be met by leaving out slow records alone, so a connection must
  // go too.
  const size_t nSlowBytes = nWhole - Encode(withoutSlow).size();
  stDetectorState positions;
  positions.vecFiles = state.vecFiles;
  positions.strJournalCursor = state.strJournalCursor;
  // The smallest file the writer can make of this state, holding just the file positions and the
  // journal cursor.
  const size_t nPositions = Encode(positions).size();
  struct stCase {
    size_t nLess;  // bytes below the whole file's size
    bool bSlow;
    bool bConnections;
    bool bAddresses;
    bool bMerged;
  } const cases[] = {{1, true, false, false, false},
                     {nSlowBytes + 1, true, true, false, false},
                     {nWhole / 2, true, true, true, false},
                     {nWhole, true, true, true, true}};
  // The limits tighten from case to case, and each one reaches a further kind of record. The last
  // has a limit of 0, where all that may go is gone.
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.nLess);
    const size_t nLimit = nWhole - c.nLess;
    const std::string strFile = CStateWriter::Encode(state, nLimit, dropped);
    EXPECT_EQ(c.bSlow, dropped.nSlowRecords > 0);
    EXPECT_EQ(c.bConnections, dropped.nConnections > 0);
    EXPECT_EQ(c.bAddresses, dropped.nAddresses > 0);
    EXPECT_EQ(c.bMerged, dropped.nMerged > 0);
    stDetectorState read;
    std::string strError;
    ASSERT_EQ(CStateReader::kRead, CStateReader::Decode(strFile, read, strError));
    // The positions are kept even when they alone exceed the limit, so with a limit of 0 the file
    // may still be nPositions bytes long.
    EXPECT_LE(strFile.size(), std::max(nLimit, nPositions));
    EXPECT_EQ(state.vecFiles.size(), read.vecFiles.size());
    EXPECT_EQ(state.strJournalCursor, read.strJournalCursor);
    // The same dropped object serves all the cases, so this holds only if Encode sets its counts
    // anew at each call.
    EXPECT_EQ(state.vecConnections.size() - dropped.nConnections, read.vecConnections.size());
    // What stays of the connections is the most recently active.
    if (!read.vecConnections.empty()) {
      EXPECT_EQ(state.vecConnections[0].strAddress, read.vecConnections[0].strAddress);
    }
    // ...and of the addresses the most recent.
    if (!read.vecFailed.empty()) {
      EXPECT_EQ("203.0.113.99", read.vecFailed[0].first);
      EXPECT_EQ("203.0.113." + std::to_string(100 - read.vecFailed.size()),
                read.vecFailed.back().first);
    }
  }
}

// The writer replaces the file whole in the state directory, writes a state
// it wrote last only once, and a file it wrote reads back.
TEST(StateFileTest, WriterReplacesTheFileAndSkipsAnUnchangedState) {
  CTempRoot root;
  vek::CHostHarness host;
  host.SetStateDir(root.RealPath("/state/dir"));
  CStateWriter writer(crack_state::kFileName);
  CStateWriter::stDropped dropped;
  std::string strError;
  stDetectorState state = FullState();
  ASSERT_TRUE(writer.Write(state, dropped, strError)) << strError;
  stDetectorState read;
  ASSERT_EQ(CStateReader::kRead, CStateReader::Read(crack_state::kFileName, read, strError));
  EXPECT_EQ(Describe(state), Describe(read));
  // Nothing may be left under the temporary name once the new file has taken its place.
  EXPECT_EQ("", root.ReadFile("/state/dir/crack_state.tmp"));

  // The file is removed behind the writer's back to make the skip visible: writing the same state
  // again reports success, yet the file stays missing. The writer compares with what it last
  // wrote, not with what is on disk.
  root.Remove("/state/dir/crack_state");
  ASSERT_TRUE(writer.Write(state, dropped, strError));
  EXPECT_EQ(CStateReader::kMissing, CStateReader::Read(crack_state::kFileName, read, strError));
  // One changed offset is enough to make the state count as new, and the file comes back.
  state.vecFiles[0].nOffset += 10;
  ASSERT_TRUE(writer.Write(state, dropped, strError));
  ASSERT_EQ(CStateReader::kRead, CStateReader::Read(crack_state::kFileName, read, strError));
  EXPECT_EQ(state.vecFiles[0].nOffset, read.vecFiles[0].nOffset);

  // The host's hook runs once the new file is written and before it
  // replaces the old one (which it still sees); not for a failed write.
  std::vector<std::string> vecSeen;
  // The hook is shared by the whole process and captures locals of this test by reference, so it
  // has to be taken off again before the test ends.
  vek::CStateDir::SetBeforeReplaceHook(
      [&] { vecSeen.push_back(root.ReadFile("/state/dir/crack_state")); });
  const std::string strBefore = root.ReadFile("/state/dir/crack_state");
  state.vecFiles[0].nOffset += 10;
  ASSERT_TRUE(writer.Write(state, dropped, strError));
  ASSERT_EQ(1u, vecSeen.size());
  EXPECT_EQ(strBefore, vecSeen[0]);
  EXPECT_NE(strBefore, root.ReadFile("/state/dir/crack_state"));

  // A state directory that cannot be made: the reason is told.
  root.WriteFile("/state/file", "");
  // A plain file stands where the directory should be. This fails for root as well, which a
  // directory without write permission would not.
  host.SetStateDir(root.RealPath("/state/file"));
  // Without this change the writer would skip the state as already written and return true, never
  // touching the bad directory.
  state.vecFiles[0].nOffset += 10;
  EXPECT_FALSE(writer.Write(state, dropped, strError));
  EXPECT_NE(std::string::npos, strError.find("/state/file")) << strError;
  // Still the one entry from the successful write, so the failed one did not run the hook.
  EXPECT_EQ(1u, vecSeen.size());
  vek::CStateDir::SetBeforeReplaceHook(nullptr);
}

}  // namespace
