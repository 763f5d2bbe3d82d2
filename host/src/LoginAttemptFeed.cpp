#include "agent/LoginAttemptFeed.h"

CLoginAttemptFeed* GetLoginAttemptFeedInstance() {
  // Never deleted: module threads may still publish while the process exits.
  static CLoginAttemptFeed* const s_pFeed = new CLoginAttemptFeed();
  return s_pFeed;
}
