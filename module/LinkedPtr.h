#pragma once

#include <memory>

// A shared-ownership handle: the object is deleted when the last handle to it
// goes. Sources, monitored-file records, per-address records and compiled
// patterns are owned this way.
template <class T>
using linked_ptr = std::shared_ptr<T>;
