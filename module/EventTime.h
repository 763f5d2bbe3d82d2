#pragma once

#include <ctime>
#include <limits>
#include <string>

// The instant of a login line's time stamp (seconds since the epoch) when the
// stamp does not name it: a classic syslog stamp, which has no year and no
// zone, or no stamp at all. Such a line is judged by its stamp text.
const time_t kUnknownEventTime = std::numeric_limits<time_t>::min();

// When a login line says its event happened: the stamp as the messages carry
// it and, when the stamp tells it, the instant. A plain copyable value, built
// once where the line is read and passed whole from there on.
struct stEventTime {
  // A classic syslog stamp ("Mar  5 10:01:02") in local time: as written for
  // a classic stamp, converted for a stamp with a zone; empty without a stamp.
  std::string strText;
  // The instant when the stamp names its year and zone, else
  // kUnknownEventTime.
  time_t tInstant = kUnknownEventTime;

  stEventTime() = default;
  explicit stEventTime(std::string strStamp, time_t tWhen = kUnknownEventTime)
      : strText(std::move(strStamp)), tInstant(tWhen) {}

  // Back to no stamp; the text keeps its memory.
  void Clear() {
    strText.clear();
    tInstant = kUnknownEventTime;
  }
};
