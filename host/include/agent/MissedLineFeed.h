#pragma once

#include <string>

#include "agent/ObserverFeed.h"

// The host's feed of sshd's messages that no message form of the module
// took: what a host shows to whoever adds forms (crackhost replay
// --print-missed). A line counts as sshd's when its header names sshd's
// program, and every journal entry read does; the message is the text after
// the header. Nothing is published unless the host sets an observer, which
// the agent does not: a module tests IsObserved before it looks at a line
// again. Publish may be called from several threads at once; messages reach
// the observer one at a time (see CObserverFeed).
class CMissedLineFeed : public CObserverFeed<std::string> {};

// The host's one feed of sshd's messages no form took.
CMissedLineFeed* GetMissedLineFeedInstance();
