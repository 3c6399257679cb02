#pragma once
// Presses keys on an X display through the XTest extension, as a user
// would type them (kept apart: X11's headers define macros that clash with
// C++ code).

#include <string>

namespace apptest {

class FakeKeys {
 public:
  explicit FakeKeys(const std::string& display);
  ~FakeKeys();
  FakeKeys(const FakeKeys&) = delete;
  FakeKeys& operator=(const FakeKeys&) = delete;

  bool isOpen() const { return display_ != nullptr; }
  // Presses and releases the key of an X key name ("a", "minus",
  // "BackSpace", "Return"), with Shift held when asked; false when the
  // display has no key for it.
  bool press(const std::string& keyName, bool shift = false);
  // Types ASCII letters, digits, spaces, points and minus signs.
  bool type(const std::string& text);

 private:
  void* display_ = nullptr;
};

}  // namespace apptest
