#pragma once
// Shows a UIWindow's tree in a desktop window, with every other window
// shown at once on the same screen (UIWindow::windows()) drawn over the area
// of its frame in level order; a press goes to the topmost window whose hit
// test takes it.
//
// The window is driven from the run loop of the thread that made it (the
// main thread). It takes the window system's events as they come — mouse
// presses, drags and releases become touches, keys type into the focused
// text field (Backspace deletes, Return returns, Control-V pastes the
// clipboard's text as one change) or, with no field focused, go to the
// program's key handler, losing and regaining the focus makes the
// application resign and become active, minimising and restoring the window
// sends it to the background and back, and a file dropped on it opens as a
// file URL (UIApplication); the title says when the application shows
// network activity; alerts shown meanwhile are drawn over the tree
// and answered by a click — and draws a frame, at most 60 a second, when
// the tree asks for one (damage, a layout, an animation step). Between them
// it sleeps. Nothing touches the tree from another thread. Without a display
// (no DISPLAY or WAYLAND_DISPLAY, or the window system refuses) the window
// is headless: no events, and frames are drawn only when read.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "graphics/Image.h"
#include "window/FrameCompositor.h"

namespace plat {

class UIWindow;
class Timer;
class WindowAlertPresenter;

class Window {
 public:
  struct Options {
    std::string title = "Zelvo";
    double scale = 1.0;  // window pixels per point
  };

  Window(UIWindow& root, Options options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool isHeadless() const;
  // Called with the name of each key pressed (e.g. "R", "Tab").
  void setKeyHandler(std::function<void(const std::string& key)> handler) { onKey_ = std::move(handler); }
  // Called on another thread when a close request waits unread behind a
  // turn that has not come for a second (the main thread is held): the run
  // can then be ended without that thread. Called once at most, never for a
  // close the window's own turns read; it must be safe on any thread.
  void setHeldCloseHandler(std::function<void()> handler);
  // Why the window is headless; empty when it is not.
  const std::string& headlessReason() const { return headlessReason_; }

  // One turn: handles pending events, then draws if needed. The run loop
  // calls it when events arrive or a frame is due.
  void pump();
  // The window system asked to close the window (its close button). The
  // turn that reads the request stops the run loop's run in progress; a
  // run that was not under way then (or ended otherwise) finds it here.
  bool closeRequested() const { return closeRequested_; }
  // Frames drawn to the screen so far.
  int framesDrawn() const { return frames_; }
  // Turns taken so far (events and frames due).
  int turns() const { return turns_; }
  // The title shown: the options' title, with kNetworkActivitySuffix
  // appended while the application shows network activity.
  std::string title() const;
  static constexpr const char* kNetworkActivitySuffix = " \u2014 loading\u2026";

  // Tests: called on the watch's thread each time it is about to wait on
  // the window system's connection, where it holds no lock, so that a test
  // can hold it there. Set while no window exists; empty removes it.
  static void setWatchWaitHookForTesting(std::function<void()> hook);

  // Where the window sits on the screen, in pixels.
  void screenPosition(int& x, int& y) const;

  // The picture the window shows now, read back from its renderer (drawn
  // afresh when headless), at the window's scale.
  Image readFrame();

 private:
  struct Sdl;
  struct EventWatch;
  void draw();
  // Moves the next turn to the next frame's slot, unless it comes sooner.
  void frameNeeded();
  // Sets the next turn after one: the animations' next step, or a sleep.
  void planNextTurn();
  // A turn at once (soon after the one under way): events were read from
  // the connection outside a turn.
  void turnSoon();
  // Whether events wait in the queues once a turn has handled its own.
  bool eventsWaiting();
  void handleEvents();
  void applicationEvent(uint8_t windowEvent);
  bool alertShowing() const;
  void editingKey(int32_t key, bool control);
  // The window that took the mouse's touch, while it lives; null for none.
  UIWindow* touchWindow() const;
  void touchCancel();

  UIWindow& root_;
  Options options_;
  std::unique_ptr<Sdl> sdl_;
  std::string headlessReason_;
  std::shared_ptr<Timer> timer_;
  std::unique_ptr<WindowAlertPresenter> alerts_;
  std::unique_ptr<EventWatch> watch_;
  FrameCompositor compositor_;
  int frames_ = 0, turns_ = 0;
  double lastFrame_ = -1;  // host seconds of the last turn that drew
  bool inTurn_ = false;
  // Set during a turn by a frame asked for or events left unread: the turn
  // after it comes at once.
  bool nextTurnAsked_ = false;
  bool closeRequested_ = false;
  bool mouseDown_ = false;
  UIWindow* touchWindow_ = nullptr;  // compared only, until found among the windows
  uint64_t touchSerial_ = 0;
  std::function<void(const std::string&)> onKey_;
  bool screenSaverOff_ = false;
  uint64_t networkActivityToken_ = 0;
};

}  // namespace plat
