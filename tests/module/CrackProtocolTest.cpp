#include "CrackProtocol.h"

#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace {

// The sixth failed password for root from 192.0.2.7, sshd on port 22.
CCrackProtocol CrackWarning() {
  CCrackProtocol protocol;
  protocol.SetIp("192.0.2.7");
  protocol.SetName("root");
  protocol.SetWarnType("SSHCRACK");
  protocol.SetCount(6);
  protocol.SetWarnPort(22);
  protocol.SetPid("N/A");
  protocol.SetTime("Mar  5 10:01:02");
  return protocol;
}

// An accepted password login of alice from 192.0.2.7 port 50514.
CCrackProtocol AcceptedLogin() {
  CCrackProtocol protocol;
  protocol.SetIp("192.0.2.7");
  protocol.SetPort("50514");
  protocol.SetSrcPort("N/A");
  protocol.SetName("alice");
  protocol.SetProtocolType("SSH");
  protocol.SetLoginType("1");
  protocol.SetCount(1);
  protocol.SetWarnPort(22);
  protocol.SetPid("4242");
  protocol.SetSuccess(true);
  protocol.SetValidName(false);
  protocol.SetTime("Mar  5 10:01:02");
  protocol.SetPortList("22");
  protocol.SetFingerprint("");
  return protocol;
}

std::string Member(const rapidjson::Document& doc, const char* pszKey) {
  if (!doc.IsObject() || !doc.HasMember(pszKey) || !doc[pszKey].IsString()) return "<missing>";
  return std::string(doc[pszKey].GetString(), doc[pszKey].GetStringLength());
}

TEST(CrackProtocolSerializeTest, WritesTheWarningBody) {
  std::string strType, strBody;
  ASSERT_TRUE(CrackWarning().Serialize(strType, strBody));
  EXPECT_EQ("T_MSG_WARN", strType);
  EXPECT_EQ(
      "{\"warn_type\":\"SSHCRACK\",\"warn_count\":6,\"warn_ip\":\"192.0.2.7\","
      "\"warn_user\":\"root\",\"warn_port\":\"22\",\"warn_level\":1,\"warn_pid\":\"N/A\","
      "\"event_time\":\"Mar  5 10:01:02\"}",
      strBody);
}

TEST(CrackProtocolSerializeTest, WritesTheLoginRecordBody) {
  std::string strType, strBody;
  ASSERT_TRUE(AcceptedLogin().SerializeRawInfo(strType, strBody));
  EXPECT_EQ("T_MSG_LOGIN_INFO", strType);
  EXPECT_EQ(
      "{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":1,\"ip\":\"192.0.2.7\","
      "\"user\":\"alice\",\"port\":\"22\",\"sport\":\"50514\",\"src_port\":\"50514\","
      "\"port_list\":\"22\",\"success\":\"1\",\"invalid_user\":\"0\",\"pid\":\"4242\","
      "\"event_time\":\"Mar  5 10:01:02\",\"fingerprint\":\"N/A\"}",
      strBody);
}

struct stMissingCase {
  const char* pszPort;
  const char* pszSrcPort;
  const char* pszPortList;
  const char* pszFingerprint;
  const char* pszPid;
  const char* pszSport;        // expected "sport"
  const char* pszSrcPortOut;   // expected "src_port"
  const char* pszPortListOut;  // expected "port_list"
  const char* pszFingerprintOut;
};

TEST(CrackProtocolSerializeTest, LoginRecordReplacesMissingValues) {
  const stMissingCase cases[] = {
      {"", "N/A", "22", "", "N/A", "N/A", "N/A", "22", "N/A"},
      {"50514", "N/A", "22", "", "1", "50514", "50514", "22", "N/A"},
      {"N/A", "N/A", "22", "", "1", "N/A", "N/A", "22", "N/A"},
      {"50514", "", "22", "", "1", "50514", "50514", "22", "N/A"},
      {"", "6000", "22", "", "1", "N/A", "6000", "22", "N/A"},
      {"50514", "6000", "22", "", "1", "50514", "6000", "22", "N/A"},
      {"", "N/A", "", "", "1", "N/A", "N/A", "N/A", "N/A"},
      {"", "N/A", "22,2222", "RSA SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8", "", "N/A",
       "N/A", "22,2222", "RSA SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8"},
  };
  for (const stMissingCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszPort) + "|" + c.pszSrcPort + "|" + c.pszPortList + "|" +
                 c.pszFingerprint + "|" + c.pszPid);
    CCrackProtocol protocol = AcceptedLogin();
    protocol.SetPort(c.pszPort);
    protocol.SetSrcPort(c.pszSrcPort);
    protocol.SetPortList(c.pszPortList);
    protocol.SetFingerprint(c.pszFingerprint);
    protocol.SetPid(c.pszPid);
    std::string strType, strBody;
    ASSERT_TRUE(protocol.SerializeRawInfo(strType, strBody));
    rapidjson::Document doc;
    doc.Parse(strBody.c_str());
    ASSERT_FALSE(doc.HasParseError()) << strBody;
    EXPECT_EQ(c.pszSport, Member(doc, "sport"));
    EXPECT_EQ(c.pszSrcPortOut, Member(doc, "src_port"));
    EXPECT_EQ(c.pszPortListOut, Member(doc, "port_list"));
    EXPECT_EQ(c.pszFingerprintOut, Member(doc, "fingerprint"));
    EXPECT_EQ(c.pszPid, Member(doc, "pid"));
  }
}

TEST(CrackProtocolSerializeTest, LoginRecordWritesFlagsAsText) {
  CCrackProtocol protocol = AcceptedLogin();
  protocol.SetSuccess(false);
  protocol.SetValidName(true);
  std::string strType, strBody;
  ASSERT_TRUE(protocol.SerializeRawInfo(strType, strBody));
  EXPECT_NE(std::string::npos, strBody.find("\"success\":\"0\",\"invalid_user\":\"1\"")) << strBody;
}

struct stUserCase {
  std::string strUser;
  const char* pszEscaped;  // how the user must appear in the body
};

// Whatever bytes a log line gives as user name, both bodies are written and
// are valid JSON even to a parser that checks the encoding: escapes as the
// JSON library writes them, well-formed UTF-8 byte for byte, and each
// ill-formed sequence (each maximal start of one) as U+FFFD.
TEST(CrackProtocolSerializeTest, AnyUserBytesGiveValidJson) {
  const stUserCase cases[] = {
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"a\x01\x1f\t\n\r\x7f"
       "b",
       "\"a\\u0001\\u001F\\t\\n\\r\x7f"
       "b\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"a:|@b", "\"a:|@b\""},
      // longer text is tested eight bytes at a time: what needs an escape at
      // either end of a word and in the bytes after the last whole word,
      // and the printable bytes next to those that need one
      {"0123456\"89abcdefXY", "\"0123456\\\"89abcdefXY\""},
      {"01234567\\9abcdefXY", "\"01234567\\\\9abcdefXY\""},
      {"0123456789abcde\x1fXY", "\"0123456789abcde\\u001FXY\""},
      {"0123456789abcdefX\n", "\"0123456789abcdefX\\n\""},
      {"0123456789abcdef\xc3\xa9", "\"0123456789abcdef\xc3\xa9\""},
      {"\xff"
       "123456789abcdefXY",
       "\"\xef\xbf\xbd"
       "123456789abcdefXY\""},
      {" !#$%&'()*+,-./[]^_`{|}~\x7f", "\" !#$%&'()*+,-./[]^_`{|}~\x7f\""},
      // well-formed: two, three and four bytes, the highest code point
      {"j\xc3\xa9r\xc3\xb4me \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "\"j\xc3\xa9r\xc3\xb4me \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\""},
      // bytes that begin nothing, and a continuation byte alone
      {"\xff\xfe"
       "root",
       "\"\xef\xbf\xbd\xef\xbf\xbdroot\""},
      {"\xf5\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"a\x80"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      // a lead byte followed by no continuation
      {"\xc3(x", "\"\xef\xbf\xbd(x\""},
      {"\xe2\x82(x", "\"\xef\xbf\xbd(x\""},
      // overlong forms
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf0\x80\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      // surrogates, and past U+10FFFF
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      // a sequence cut short by the end of the text
      {"trunc\xc3", "\"trunc\xef\xbf\xbd\""},
      {"trunc\xf0\x9f\x98", "\"trunc\xef\xbf\xbd\""},
  };
  for (const stUserCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.strUser));
    CCrackProtocol warning = CrackWarning();
    warning.SetName(c.strUser);
    CCrackProtocol record = AcceptedLogin();
    record.SetName(c.strUser);
    record.SetFingerprint(c.strUser);
    std::string strWarnType, strWarnBody, strRecordType, strRecordBody;
    ASSERT_TRUE(warning.Serialize(strWarnType, strWarnBody));
    ASSERT_TRUE(record.SerializeRawInfo(strRecordType, strRecordBody));

    const struct {
      const std::string& strBody;
      const char* pszKey;
    } bodies[] = {
        {strWarnBody, "warn_user"}, {strRecordBody, "user"}, {strRecordBody, "fingerprint"}};
    for (const auto& body : bodies) {
      EXPECT_NE(std::string::npos,
                body.strBody.find(std::string("\"") + body.pszKey + "\":" + c.pszEscaped))
          << body.strBody;
      rapidjson::Document checked;
      checked.Parse<rapidjson::kParseValidateEncodingFlag>(body.strBody.c_str(),
                                                           body.strBody.size());
      EXPECT_FALSE(checked.HasParseError()) << body.strBody;
    }
  }
}

}  // namespace
