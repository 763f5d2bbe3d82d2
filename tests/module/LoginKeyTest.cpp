#include "LoginKey.h"

#include <climits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every field of the key, in order.
std::vector<std::string> Fields(const CLoginKey& key) {
  std::vector<std::string> vecFields;
  for (size_t i = 0; i < key.GetFieldCount(); ++i) vecFields.push_back(key.GetField(i));
  return vecFields;
}

// Values that hold the separator, pieces of it, nothing, a NUL or bytes above
// 0x7f come back as they were given, and the text is the fields joined.
TEST(LoginKeyFieldTest, FieldsComeBackExactlyAsGiven) {
  const std::string kNul("a\0b", 3);
  struct stCase {
    std::string strIp;
    std::string strUser;
    std::string strWarnType;
    int nPort;
    const char* pszPort;
  } const cases[] = {
      {"192.0.2.7", "alice", "SSHLOGIN", 22, "22"},
      {"", "", "", 0, "0"},
      {":|@", ":|@:|@", "x:|@", -1, "-1"},
      {"a:|", "|@b", ":|@@", 65535, "65535"},
      {":", "|", "@", INT_MAX, "2147483647"},
      {kNul, "\xff\xfe user", std::string(70000, 'u'), INT_MIN, "-2147483648"},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.strIp + "|" + c.strUser);
    CLoginKey key = CLoginKey::MakeLoginKey(c.strIp, c.strUser, c.strWarnType, c.nPort);
    EXPECT_EQ((std::vector<std::string>{c.strIp, c.strUser, c.strWarnType, c.pszPort}),
              Fields(key));
    EXPECT_EQ(c.strIp, key.GetField(CLoginKey::kLoginIp));
    EXPECT_EQ(c.pszPort, key.GetField(CLoginKey::kLoginPort));
    EXPECT_EQ(c.strIp + ":|@" + c.strUser + ":|@" + c.strWarnType + ":|@" + c.pszPort,
              key.GetText());
    EXPECT_EQ("", key.GetField(4));
    EXPECT_EQ("", key.GetField(SIZE_MAX));
  }
}

TEST(LoginKeyFieldTest, RawKeyHasAFingerprintFieldOnlyWhenOneIsGiven) {
  struct stCase {
    int nSshPort;
    bool bSuccess;
    std::string strFingerprint;
    std::vector<std::string> vecFields;
  } const cases[] = {
      {22, false, "", {"192.0.2.7", "50022", "root", "SSH", "1", "22", "0"}},
      {2222,
       true,
       "SHA256:ab:|@cd",
       {"192.0.2.7", "50022", "root", "SSH", "1", "2222", "1", "SHA256:ab:|@cd"}},
      {INT_MIN,
       false,
       ":|@",
       {"192.0.2.7", "50022", "root", "SSH", "1", "-2147483648", "0", ":|@"}},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.strFingerprint);
    CLoginKey key = CLoginKey::MakeRawLoginKey("192.0.2.7", "50022", "root", "SSH", "1", c.nSshPort,
                                               c.bSuccess, c.strFingerprint);
    EXPECT_EQ(c.vecFields, Fields(key));
    EXPECT_EQ(c.vecFields[CLoginKey::kRawSshPort], key.GetField(CLoginKey::kRawSshPort));
    EXPECT_EQ(c.vecFields[CLoginKey::kRawSuccess], key.GetField(CLoginKey::kRawSuccess));
    EXPECT_EQ(c.strFingerprint, key.GetField(CLoginKey::kRawFingerprint));
  }
}

// The overload that fills a given key leaves nothing of what the key held.
TEST(LoginKeyFieldTest, ReusedKeyEqualsANewOne) {
  CLoginKey key = CLoginKey::MakeRawLoginKey(std::string(300, 'a'), "1", "bob", "SSH", "2", 22,
                                             true, "SHA256:long");
  CLoginKey::MakeRawLoginKey("b:|@c", "", "u", "SSH", "1", 22, false, "", key);
  const CLoginKey fresh = CLoginKey::MakeRawLoginKey("b:|@c", "", "u", "SSH", "1", 22, false, "");
  EXPECT_TRUE(key == fresh);
  EXPECT_EQ(fresh.GetText(), key.GetText());
  EXPECT_EQ(Fields(fresh), Fields(key));

  CLoginKey empty;
  EXPECT_EQ(0u, empty.GetFieldCount());
  EXPECT_EQ("", empty.GetText());
  EXPECT_EQ("", empty.GetField(0));
  EXPECT_TRUE(empty == CLoginKey());
}

// Keys whose fields join to the same text are different keys: they neither
// merge nor compare equal, and the order still holds them apart.
TEST(LoginKeyOrderTest, SameTextFromOtherFieldsIsAnotherKey) {
  const CLoginKey left = CLoginKey::MakeLoginKey("a:|@b", "c", "SSHLOGIN", 22);
  const CLoginKey right = CLoginKey::MakeLoginKey("a", "b:|@c", "SSHLOGIN", 22);
  ASSERT_EQ(left.GetText(), right.GetText());
  EXPECT_FALSE(left == right);
  // Equal text, then where the fields end: the earlier end first.
  EXPECT_TRUE(right < left);
  EXPECT_FALSE(left < right);

  std::map<CLoginKey, int> mapKeys;
  ++mapKeys[left];
  ++mapKeys[right];
  ++mapKeys[CLoginKey::MakeLoginKey("a:|@b", "c", "SSHLOGIN", 22)];
  ASSERT_EQ(2u, mapKeys.size());
  EXPECT_EQ(2, mapKeys[left]);
  EXPECT_EQ(1, mapKeys[right]);
}

// The order is the joined text's, byte by byte (bytes above 0x7f after the
// others, a prefix first), and a strict weak order that agrees with ==.
TEST(LoginKeyOrderTest, OrdersByTheJoinedTextByteByByte) {
  const std::vector<CLoginKey> vecAscending = {
      CLoginKey(),
      CLoginKey::MakeLoginKey("10.0.0.1", "root", "SSHLOGIN", 22),
      CLoginKey::MakeLoginKey("10.0.0.1", "root", "SSHLOGIN", 220),
      CLoginKey::MakeLoginKey("10.0.0.1", "root:|@SSHLOGIN", "", 22),
      CLoginKey::MakeLoginKey("10.0.0.1:|@root", "SSHLOGIN", "", 22),
      CLoginKey::MakeLoginKey("10.0.0.1", "z", "SSHLOGIN", 22),
      CLoginKey::MakeLoginKey("10.0.0.1", "\x80", "SSHLOGIN", 22),
      CLoginKey::MakeLoginKey("10.0.0.1", "\xff", "SSHLOGIN", 22),
      CLoginKey::MakeLoginKey("10.0.0.2", "", "", 0),
      CLoginKey::MakeLoginKey("", "", "", 0),  // ":" after the digits
  };
  for (size_t i = 0; i < vecAscending.size(); ++i) {
    for (size_t j = 0; j < vecAscending.size(); ++j) {
      SCOPED_TRACE(vecAscending[i].GetText() + " vs " + vecAscending[j].GetText());
      EXPECT_EQ(i < j, vecAscending[i] < vecAscending[j]);
      EXPECT_EQ(i == j, vecAscending[i] == vecAscending[j]);
    }
  }
}

// A key made again from its fields is the same key, hash included; more
// fields than a key holds make no key.
TEST(LoginKeyFieldTest, KeyFromItsFieldsIsTheSameKey) {
  const CLoginKey keys[] = {
      CLoginKey::MakeLoginKey("a:|@b", "c", "SSHLOGIN", 22),
      CLoginKey::MakeRawLoginKey("192.0.2.7", "", "root", "SSH", "1", 22, false, ""),
      CLoginKey::MakeRawLoginKey("2001:db8::7", "", std::string("x\0y", 3), "SSH", "2", 2222, false,
                                 "RSA SHA256:ab:|@"),
      CLoginKey(),
  };
  for (const CLoginKey& key : keys) {
    SCOPED_TRACE(key.GetText());
    CLoginKey copy = CLoginKey::MakeLoginKey("left", "over", "from", 1);
    ASSERT_TRUE(CLoginKey::FromFields(Fields(key), copy));
    EXPECT_TRUE(copy == key);
    EXPECT_EQ(key.GetHash(), copy.GetHash());
    EXPECT_FALSE(copy < key || key < copy);
    std::string strField = "reused";
    key.GetField(CLoginKey::kLoginUser, strField);
    EXPECT_EQ(key.GetField(CLoginKey::kLoginUser), strField);
  }
  const CLoginKey left = CLoginKey::MakeLoginKey("a:|@b", "c", "SSHLOGIN", 22);
  const CLoginKey right = CLoginKey::MakeLoginKey("a", "b:|@c", "SSHLOGIN", 22);
  EXPECT_EQ(left.GetHash(), right.GetHash());  // the text's: == tells them apart
  EXPECT_FALSE(left == right);
  CLoginKey tooMany = left;
  EXPECT_FALSE(
      CLoginKey::FromFields(std::vector<std::string>(CLoginKey::kMaxFields + 1, "f"), tooMany));
  EXPECT_TRUE(tooMany == CLoginKey());
}

}  // namespace
