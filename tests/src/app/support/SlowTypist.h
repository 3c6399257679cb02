#pragma once
// A user typing into a shown window at a person's pace: ten keys a second
// on the window's display, from a thread of their own while the main thread
// only runs the window, then a click on Back.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "graphics/Geometry.h"

namespace plat {
class UIView;
}

namespace apptest {

struct ShownWindow;

// Types `typed`, one key each tenth of a second, then clicks `back` (a
// point in the window's points) and lets go.
struct SlowTypist {
  std::atomic<double> lastKey{0};  // host seconds
  std::atomic<bool> clicked{false}, keysTaken{true};
  std::thread hands;

  SlowTypist(ShownWindow& s, const std::string& typed, plat::CGPoint back);
  ~SlowTypist();
};

// Types `typed` as SlowTypist does and clicks the middle of `back`, running
// the window until `wentBack` holds after the click: the seconds from the
// last key until then; nullopt, after a failure of the test saying what was
// missing, where a key was not taken or Back never answered.
std::optional<double> secondsFromTheLastKeyToBack(ShownWindow& s, const std::string& typed, plat::UIView& back,
                                                  const std::function<bool()>& wentBack);

}  // namespace apptest
