#include "agent/MissedLineFeed.h"

CMissedLineFeed* GetMissedLineFeedInstance() {
  // Never deleted: module threads may still publish while the process exits.
  static CMissedLineFeed* const s_pFeed = new CMissedLineFeed();
  return s_pFeed;
}
