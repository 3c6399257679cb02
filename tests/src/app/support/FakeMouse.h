#pragma once
// Moves the mouse and its left button on an X display through the XTest
// extension, as a user would (kept apart: X11's headers define macros that
// clash with C++ code).

#include <string>

namespace apptest {

class FakeMouse {
 public:
  explicit FakeMouse(const std::string& display);
  ~FakeMouse();
  FakeMouse(const FakeMouse&) = delete;
  FakeMouse& operator=(const FakeMouse&) = delete;

  bool isOpen() const { return display_ != nullptr; }
  void moveTo(int x, int y);
  void press();
  void release();

 private:
  void* display_ = nullptr;
};

}  // namespace apptest
