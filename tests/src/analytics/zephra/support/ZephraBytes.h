#pragma once
// The bytes of a text, for the tests that build or compare raw data.

#include <string_view>

#include "foundation/Value.h"

namespace zephratest {

inline plat::Value::Data bytes(std::string_view text) { return plat::Value::Data(text.begin(), text.end()); }

}  // namespace zephratest
