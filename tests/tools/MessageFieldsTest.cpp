#include "MessageFields.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The quick reading of a few fields gives what the whole reading gives, for
// the module's bodies and for what no module writes; a body that is no
// JSON object gives nothing either way.
TEST(MessageFieldsTest, ChosenFieldsAreWhatTheWholeReadingGives) {
  const char* const kBodies[] = {
      "{\"warn_type\":\"SSHCRACK\",\"warn_count\":6,\"warn_ip\":\"192.0.2.7\",\"warn_user\":"
      "\"root\",\"event_time\":\"Mar  5 10:01:02\",\"host\":\"web1\"}",
      "{\"warn_user\":\"a\\\"b\\\\c\\/d\\n\\t\\u00e9\\ud83d\\ude00\",\"warn_count\":-12}",
      " { \"warn_type\" : \"X\" , \"nested\" : {\"a\":[1,2,{\"b\":null}],\"c\":\"d\"} , "
      "\"warn_count\" : 1.5e3 , \"flag\":true } ",
      "{\"warn_type\":\"first\",\"warn_type\":\"second\"}",
      "{}",
      "",
      "not json",
      "[1,2]",
      "\"text\"",
      "{\"warn_type\":\"open",
      "{\"warn_type\":\"a\"} trailing",
      "{\"warn_type\":\"\\ud800\"}",
      "{\"warn_type\":\"bad\\x\"}",
  };
  const char* const kKeys[] = {"warn_type", "warn_count", "warn_ip", "warn_user", "host"};
  for (const char* pszBody : kBodies) {
    SCOPED_TRACE(pszBody);
    CMessageFields fields;
    const bool bWhole = fields.Parse(pszBody);
    std::string arrValues[5];
    bool arrFound[5];
    const bool bChosen = CMessageFields::ParseOnly(pszBody, kKeys, 5, arrValues, arrFound);
    EXPECT_EQ(bWhole, bChosen);
    for (size_t i = 0; i < 5; ++i) {
      bool bThere = false;
      for (const CMessageFields::Field& field : fields.Fields())
        bThere = bThere || field.first == kKeys[i];
      EXPECT_EQ(bThere, arrFound[i]) << kKeys[i];
      // A number with a fraction is text in the whole reading, nothing here.
      const std::string strWhole = fields.Get(kKeys[i]);
      if (strWhole.find_first_of(".e") == std::string::npos || strWhole[0] == '"') {
        EXPECT_EQ(strWhole, arrValues[i]) << kKeys[i];
      }
    }
  }
}

}  // namespace
