#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// What one classified line must produce, as the entry point it reaches would
// hand it on.
struct stExpected {
  // "failed", "invalid", "success", a connection line's event ("named",
  // "closed", "maxtries", "maxtries-closed", "closed-nouser") or "none"
  std::string strEntry;
  int nSlot = -1;  // the classification pattern that takes the line
  std::string strUser;
  std::string strAddress;
  std::string strLoginType;
  std::string strPid;
  std::string strHost;  // the host the header names
  std::string strKey;
  std::string strClientPort;
  int nRepeat = 0;
  std::string strTime;
  // What the line counts on its own on a fresh source: "failed" or
  // "invalid" attempts, nCounts of them; empty and 0 for none.
  std::string strCounted;
  int nCounts = 0;
};

// One row of tests/data/sshd_lines.tsv.
struct stCorpusRow {
  std::string strName;
  std::string strLayout;  // "classic", "rfc3339", "rfc5424" or "none"
  std::string strLine;
  std::string strEpoch;  // the stamp's instant in decimal, or empty
  stExpected expected;
};

inline std::string CorpusField(const std::string& strField) {
  return strField == "-" ? "" : strField;
}

// Reads tests/data/sshd_lines.tsv: one line per row, fields separated by
// tabs, "-" for an empty value, "#" lines skipped.
inline std::vector<stCorpusRow> ReadCorpus() {
  std::vector<stCorpusRow> vecRows;
  std::ifstream in(std::string(CRACK_TEST_DATA_DIR) + "/sshd_lines.tsv", std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read sshd_lines.tsv";
  std::string strRow;
  while (std::getline(in, strRow)) {
    if (strRow.empty() || strRow[0] == '#') continue;
    std::vector<std::string> vecFields;
    std::stringstream stream(strRow);
    std::string strField;
    while (std::getline(stream, strField, '\t')) vecFields.push_back(strField);
    EXPECT_EQ(16u, vecFields.size()) << strRow;
    if (vecFields.size() != 16) continue;
    stCorpusRow row;
    row.strName = vecFields[0];
    row.strLayout = vecFields[1];
    row.expected.nSlot = vecFields[2] == "-" ? -1 : std::stoi(vecFields[2]);
    row.expected.strEntry = vecFields[3];
    row.expected.strUser = CorpusField(vecFields[4]);
    row.expected.strAddress = CorpusField(vecFields[5]);
    row.expected.strLoginType = CorpusField(vecFields[6]);
    row.expected.strPid = CorpusField(vecFields[7]);
    row.expected.strHost = CorpusField(vecFields[8]);
    row.expected.strKey = CorpusField(vecFields[9]);
    row.expected.strClientPort = CorpusField(vecFields[10]);
    row.expected.nRepeat = std::stoi(vecFields[11]);
    row.expected.strTime = CorpusField(vecFields[12]);
    row.strEpoch = CorpusField(vecFields[13]);
    const std::string strCounts = CorpusField(vecFields[14]);
    const size_t nColon = strCounts.find(':');
    if (nColon != std::string::npos) {
      row.expected.strCounted = strCounts.substr(0, nColon);
      row.expected.nCounts = std::stoi(strCounts.substr(nColon + 1));
    }
    row.strLine = vecFields[15];
    vecRows.push_back(row);
  }
  return vecRows;
}
