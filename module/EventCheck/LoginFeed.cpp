/*
 * Chooses whether sshd's messages are read from the login log files or the systemd journal, and
 * puts the choice into words. ExamineLoginFiles takes one look at the files, DecideLoginReadWay
 * turns that look and the journal's state into a way, and DescribeLoginReadWay explains the way.
 * Both later steps need the same look, or the reason given may not fit the way chosen.
 */
#include "EventCheck/LoginFeed.h"

#include "vek/FileCom.h"
#include "vek/FileInfo.h"

namespace {

std::string JoinPaths(const std::vector<std::string>& vecPaths) {
  std::string strJoined;
  for (size_t i = 0; i < vecPaths.size(); ++i) {
    // Gives "a", "a and b" or "a, b and c".
    if (i > 0) strJoined += (i + 1 == vecPaths.size()) ? " and " : ", ";
    strJoined += vecPaths[i];
  }
  return strJoined;
}

std::string Files(const std::vector<std::string>& vecPaths) {
  return (vecPaths.size() == 1 ? "the login log file " : "the login log files ") +
         JoinPaths(vecPaths);
}

// Why no writer was seen, when this user could not look at every process.
// (Root is kept only from processes of other user namespaces, which are
// not of this mount namespace either.)
std::string Unseen(const stLoginFilesFeed& feed, bool bRoot) {
  if (feed.nUnseen == 0 || bRoot) return "";
  return " (the descriptors of " + std::to_string(feed.nUnseen) +
         " processes of other users cannot be looked at by this user)";
}

}  // namespace

stLoginFilesFeed ExamineLoginFiles(const std::vector<std::string>& vecPaths) {
  stLoginFilesFeed feed;
  for (const std::string& strPath : vecPaths) {
    vek::stFileStatus status;
    // A missing path, a directory or a device is passed over without an error.
    if (!vek::CFileInfo(strPath).status(status) || !status.bRegular) continue;
    feed.vecExisting.push_back(strPath);
    vek::CFileCom file(strPath);
    // Opening the file is the test itself, so whatever would stop the reader shows here too.
    if (file.open(vek::CFileCom::FileComOpenRead)) feed.vecReadable.push_back(strPath);
  }
  if (!feed.vecExisting.empty()) {
    // Asks about all existing files, not just the readable ones, and is skipped when there are
    // none, since it goes through every process.
    feed.bWritten =
        vek::GetProcessUtil()->FindFileWriter(feed.vecExisting, feed.writer, feed.nUnseen);
  }
  return feed;
}

LoginReadWay DecideLoginReadWay(const stLoginFilesFeed& feed, bool bJournalReadable) {
  // A written log counts only if some login log can be opened; otherwise the journal is tried
  // next.
  if (feed.bWritten && !feed.vecReadable.empty()) return kReadWrittenFiles;
  if (bJournalReadable) return kReadJournal;
  if (!feed.vecReadable.empty()) return kReadOtherFiles;
  return kReadNothing;
}

std::string DescribeLoginReadWay(LoginReadWay eWay, const stLoginFilesFeed& feed, bool bRoot) {
  switch (eWay) {
    case kReadWrittenFiles:
      // The fallbacks keep the sentence whole when no file is readable or the writer's name is
      // unknown.
      return "following " + Files(feed.vecReadable.empty() ? feed.vecExisting : feed.vecReadable) +
             ": " + (feed.writer.strName.empty() ? std::string("a process") : feed.writer.strName) +
             " (pid " + std::to_string(feed.writer.nPid) + ") writes " + feed.writer.strPath;
    case kReadJournal:
      return "following the systemd journal: no process of this mount namespace writes a login "
             "log" +
             (feed.vecExisting.empty() ? std::string()
                                       : " (" + JoinPaths(feed.vecExisting) + " not written)") +
             Unseen(feed, bRoot);
    case kReadOtherFiles:
      return "following " + Files(feed.vecReadable) + ": no process is seen writing " +
             (feed.vecReadable.size() == 1 ? "it" : "them") +
             " and the systemd journal cannot be read" + Unseen(feed, bRoot);
    case kReadNothing:
      // Leaves the switch so that the text below also serves a value outside the enum.
      break;
  }
  // Neither a login log nor the journal can be read.
  std::string strText = "nothing to follow: ";
  if (feed.vecExisting.empty()) {
    strText += "no login log exists";
  } else {
    strText += JoinPaths(feed.vecExisting) + " cannot be read" + (bRoot ? "" : " by this user");
  }
  strText += std::string(" and the systemd journal has no file that ") +
             (bRoot ? "can be read" : "this user can read");
  if (!bRoot) strText += " (run as root, or add the user to the groups that may read them)";
  return strText;
}
