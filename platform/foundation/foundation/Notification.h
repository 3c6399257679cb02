#pragma once
// A notification: a name, the object that posted it (identity only) and a
// dictionary of details.

#include <any>
#include <string>

#include "foundation/Value.h"

namespace plat {

struct Notification {
  std::string name;
  const void* object = nullptr;
  Value userInfo;  // a dictionary, or null when there is nothing to say
  // What a Value cannot hold (objects), for posters and observers that
  // agree on its type; empty for most notifications.
  std::any objects{};
};

}  // namespace plat
