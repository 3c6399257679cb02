#include "window/Window.h"

// Ours first: the window system's headers define macros (Bool, None…)
// that would break them.
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"
#include "ui/AlertView.h"
#include "ui/Keyboard.h"
#include "ui/UIApplication.h"
#include "ui/UITextField.h"
#include "ui/UIWindow.h"
#include "window/FrameCompositor.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>


namespace plat {

struct Window::Sdl {
  SDL_Window* window = nullptr;
  int width = 0, height = 0;  // of the window, in pixels
  SDL_Surface* surface = nullptr;  // the window's, as last drawn on
  std::vector<SDL_Rect> rects;  // presented; kept to spare an allocation a frame

  ~Sdl() {
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();  // also closes the desktop-bus connection video opened
  }
};

// Wakes the window's run loop when the window system's connection has
// something to read: a thread waits on the connection and posts a turn, then
// waits for that turn to have read it before it looks again. The window's
// own thread does all the reading. A turn that has not come within a second
// (the main thread held by a long task) leaves the watch looking through
// what waits in the queues, without taking anything off them, for a close
// request: found, it is handed to the close handler on this thread.
struct Window::EventWatch {
  struct Shared {
    Window* window = nullptr;  // cleared, on the window's thread, as the window goes
    std::mutex mutex;
    std::condition_variable read;
    bool posted = false, quit = false;
  };
  // What the watch needs to recognise a close in the window system's own
  // queue; made on the window's thread, read only after.
  struct CloseQuery {
    Display* display = nullptr;
    ::Window window = 0;
    Atom protocols = 0, deleteWindow = 0;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  int connection = -1, wake = -1;
  CloseQuery query;
  std::function<void()> onClose;  // guarded by shared->mutex
  std::thread thread;

  EventWatch(Window& window, int fd, const CloseQuery& q, RunLoop& loop) : connection(fd), query(q) {
    shared->window = &window;
    wake = ::eventfd(0, EFD_CLOEXEC);
    thread = std::thread([this, &loop] { watch(loop); });
  }
  ~EventWatch() {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->quit = true;
      shared->window = nullptr;
    }
    shared->read.notify_all();
    const uint64_t one = 1;
    if (wake >= 0 && ::write(wake, &one, sizeof one) < 0) {
      // The thread also ends at its next look at the flag.
    }
    thread.join();
    if (wake >= 0) ::close(wake);
  }

  // Whether a close request waits unread: in the window library's queue, or
  // in the window system's (read off the connection first), looked through
  // under the display's lock with a test that takes nothing.
  bool closeWaiting() {
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return true;
    if (!query.display) return false;
    struct Look {
      const CloseQuery* query;
      bool found = false;
    } look{&query};
    auto test = [](Display*, XEvent* e, XPointer argument) -> Bool {
      Look& l = *reinterpret_cast<Look*>(argument);
      const XClientMessageEvent& m = e->xclient;
      if (e->type == ClientMessage && m.window == l.query->window && m.message_type == l.query->protocols &&
          m.format == 32 && Atom(m.data.l[0]) == l.query->deleteWindow) {
        l.found = true;
      }
      return False;  // never taken: the window's own thread reads it
    };
    XEvent unused;
    XLockDisplay(query.display);
    XCheckIfEvent(query.display, &unused, test, reinterpret_cast<XPointer>(&look));
    XUnlockDisplay(query.display);
    return look.found;
  }

  void watch(RunLoop& loop) {
    setCurrentThreadName("window events");
    bool closeHanded = false;
    // A look for a close reads what the connection holds into the queue,
    // where the connection's descriptor no longer tells of it (a window
    // shown again while the main thread was busy: its exposure would wait
    // for the next event): the next turn comes without waiting. So may a
    // call of the main thread outside a turn: the queues are looked at
    // whenever the connection stays quiet for a while.
    bool read = false;
    for (;;) {
      if (const std::function<void()>* hook = waitHook()) (*hook)();
      if (!std::exchange(read, false)) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, wake >= 0 ? 2 : 1, int(kQueueLook.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return;
        if (n == 0 && !eventsQueued()) continue;
      }
      std::unique_lock<std::mutex> lock(shared->mutex);
      if (shared->quit) return;
      shared->posted = true;
      loop.post([s = shared] {
        Window* w = nullptr;
        {
          std::lock_guard<std::mutex> guard(s->mutex);
          w = s->window;
        }
        if (w) w->pump();
        {
          std::lock_guard<std::mutex> guard(s->mutex);
          s->posted = false;
        }
        s->read.notify_all();
      });
      const auto turnCame = [&] { return !shared->posted || shared->quit; };
      auto until = std::chrono::steady_clock::now() + kTurnPatience;
      while (!shared->read.wait_until(lock, until, turnCame)) {
        // The turn is late: the main thread is busy. A close waiting behind
        // it is told at once, off the main thread.
        std::function<void()> handler = closeHanded ? nullptr : onClose;
        lock.unlock();
        if (handler) {
          read = true;
          if (closeWaiting()) {
            closeHanded = true;
            handler();
          }
        }
        lock.lock();
        until = std::chrono::steady_clock::now() + kLookAgain;
      }
      if (shared->quit) return;
    }
  }

  // Events read off the connection already, which wait in the window
  // system library's queue or the window library's.
  bool eventsQueued() {
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return true;
    if (!query.display) return false;
    XLockDisplay(query.display);
    const int queued = XEventsQueued(query.display, QueuedAlready);
    XUnlockDisplay(query.display);
    return queued > 0;
  }

  static constexpr std::chrono::seconds kTurnPatience{1};
  static constexpr std::chrono::milliseconds kLookAgain{100};
  static constexpr std::chrono::milliseconds kQueueLook{100};

  static std::mutex& hookMutex() {
    static std::mutex m;
    return m;
  }
  static std::function<void()>& hookSlot() {
    static std::function<void()> hook;
    return hook;
  }
  // The hook is set only while no window watches (see the header).
  static const std::function<void()>* waitHook() {
    std::lock_guard<std::mutex> lock(hookMutex());
    return hookSlot() ? &hookSlot() : nullptr;
  }
};

void Window::setWatchWaitHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(EventWatch::hookMutex());
  EventWatch::hookSlot() = std::move(hook);
}

namespace {

constexpr double kFrameInterval = 1.0 / 60;
// While the screen must stay awake the window system hears from us this often.
constexpr double kAwakeInterval = 10;
constexpr double kNever = std::numeric_limits<double>::infinity();

// The descriptor of the window system's connection, when it is one we can
// wait on.
int connectionOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
#endif
  return -1;
}

bool haveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// Drivers that draw nowhere a user sees, unless asked for by name.
bool showsOnScreen(const char* driver) {
  const std::string name = driver ? driver : "";
  if (name != "offscreen" && name != "dummy" && name != "evdev") return true;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return asked && name == asked;
}

}  // namespace

Window::Window(UIWindow& root, Options options)
    : root_(root), options_(std::move(options)), compositor_(root, options_.scale) {
  // The picture reaches the display through the window system's own
  // framebuffer, never through GL: the GL layer's offscreen contexts share
  // the process's GL state, which a GL-backed window would then draw with.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A click that gives the window the focus also presses what it lands on.
  // Without this a click read in the same turn as the focus (a busy machine
  // reads both late, together) would be dropped.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The watch looks through the window system's queue from its own thread.
  XInitThreads();
  if (!haveDisplay()) {
    headlessReason_ = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
  } else if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    headlessReason_ = std::string("the window system refused: ") + SDL_GetError();
  } else if (!showsOnScreen(SDL_GetCurrentVideoDriver())) {
    // The display could not be reached and the library fell back to a
    // driver that shows nothing and hears nothing.
    headlessReason_ = std::string("the display could not be reached (only the ") + SDL_GetCurrentVideoDriver() +
                      " driver started)";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  } else {
    auto sdl = std::make_unique<Sdl>();
    CGSize size = root_.bounds().size;
    int w = int(std::lround(size.width * options_.scale)), h = int(std::lround(size.height * options_.scale));
    sdl->window = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                   SDL_WINDOW_SHOWN);
    sdl->width = w, sdl->height = h;
    // Frames go straight to the window's own surface, rectangle by rectangle.
    if (!sdl->window || !SDL_GetWindowSurface(sdl->window)) {
      headlessReason_ = std::string("no window: ") + SDL_GetError();
    } else {
      sdl_ = std::move(sdl);
    }
  }
  networkActivityToken_ = UIApplication::sharedApplication().observeNetworkActivityIndicator([this](bool) {
    if (!sdl_) return;
    SDL_SetWindowTitle(sdl_->window, title().c_str());
    // Setting the title flushes the connection, which reads what the window
    // system sent meanwhile: the watch no longer sees it waiting there.
    turnSoon();
  });
  if (!sdl_) return;
  if (UIApplication::sharedApplication().isNetworkActivityIndicatorVisible()) {
    SDL_SetWindowTitle(sdl_->window, title().c_str());
  }
  // Typed text arrives as text events, composed by the window system.
  SDL_StartTextInput();
  // Alerts show in the window and a click answers them; headless runs
  // keep the standing presenter (and the log lines of those who log).
  alerts_ = std::make_unique<WindowAlertPresenter>(root_);
  AlertPresenter::install(alerts_.get());
  timer_ = Timer::schedule(kFrameInterval, true, [this](Timer&) { pump(); });
  timer_->setFireDate(hostTimeSeconds());
  UIWindow::setScreenFrameHandler([this] { frameNeeded(); });
  // Without a connection to wait on, the window looks for events at the
  // frame rate.
  const int fd = connectionOf(sdl_->window);
  if (fd >= 0) {
    EventWatch::CloseQuery query;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl_->window, &info) && info.subsystem == SDL_SYSWM_X11) {
      query.display = info.info.x11.display;
      query.window = info.info.x11.window;
      query.protocols = XInternAtom(query.display, "WM_PROTOCOLS", False);
      query.deleteWindow = XInternAtom(query.display, "WM_DELETE_WINDOW", False);
    }
    watch_ = std::make_unique<EventWatch>(*this, fd, query, RunLoop::current());
  }
}

Window::~Window() {
  UIApplication::sharedApplication().removeNetworkActivityIndicatorObserver(networkActivityToken_);
  watch_.reset();
  if (timer_) {
    UIWindow::setScreenFrameHandler({});
    timer_->invalidate();
  }
  if (alerts_ && &AlertPresenter::current() == alerts_.get()) AlertPresenter::install(nullptr);
}

void Window::frameNeeded() {
  if (!timer_) return;
  if (inTurn_) {
    nextTurnAsked_ = true;  // the turn's end plans the next
    return;
  }
  const double at = std::max(hostTimeSeconds(), lastFrame_ + kFrameInterval);
  if (timer_->fireDate() > at) timer_->setFireDate(at);
}

void Window::turnSoon() {
  if (!timer_) return;
  if (inTurn_) {
    nextTurnAsked_ = true;  // the turn's end plans the next
    return;
  }
  const double now = hostTimeSeconds();
  if (timer_->fireDate() > now) timer_->setFireDate(now);
}

bool Window::eventsWaiting() {
  // Reading events moves whatever the connection holds into the queue:
  // what any call of the turn read from the connection (a flush, a reply
  // awaited, the clipboard) is then seen, as is what an event's handler
  // left behind in the queue.
  SDL_PumpEvents();
  return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

void Window::planNextTurn() {
  const double now = hostTimeSeconds();
  double next = compositor_.nextAnimationStep();
  // Damage or an animation since the frame (or a turn that did not draw),
  // or events read but not handled (the connection will not wake the watch
  // for them): the next turn comes as soon as turns may.
  if (nextTurnAsked_ || FrameCompositor::anyDamage()) next = now;
  if (!watch_) next = std::min(next, now);  // events are looked for at every frame
  if (screenSaverOff_) next = std::min(next, now + kAwakeInterval);
  if (next == kNever) next = now + 1e6;
  timer_->setFireDate(std::max(next, lastFrame_ + kFrameInterval));
}

bool Window::isHeadless() const { return !sdl_; }

void Window::setHeldCloseHandler(std::function<void()> handler) {
  if (!watch_) return;
  std::lock_guard<std::mutex> lock(watch_->shared->mutex);
  watch_->onClose = std::move(handler);
}

std::string Window::title() const {
  std::string shown = options_.title;
  if (UIApplication::sharedApplication().isNetworkActivityIndicatorVisible()) shown += kNetworkActivitySuffix;
  return shown;
}

void Window::screenPosition(int& x, int& y) const {
  x = y = 0;
  if (sdl_) SDL_GetWindowPosition(sdl_->window, &x, &y);
}

void Window::pump() {
  if (!sdl_) return;
  ++turns_;
  inTurn_ = true;
  nextTurnAsked_ = false;
  // The screen saver follows the application's idle timer.
  const bool keepAwake = UIApplication::sharedApplication().isIdleTimerDisabled();
  if (keepAwake != screenSaverOff_) {
    screenSaverOff_ = keepAwake;
    if (keepAwake) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
  }
  handleEvents();
  // A turn for events that come sooner than the next frame's slot (a drag
  // brings many) leaves the frame to that slot.
  const double now = hostTimeSeconds();
  if (now >= lastFrame_ + kFrameInterval * 0.9) {
    lastFrame_ = now;
    draw();
    // Presenting waits for the window system's answers, which may bring
    // events along: they are read now, not left until the next wake.
    handleEvents();
  }
  if (eventsWaiting()) nextTurnAsked_ = true;
  inTurn_ = false;
  planNextTurn();
}

void Window::handleEvents() {
  SDL_Event e;
  // Window pixels to the screen's points: the window shows the area of its
  // root's frame.
  auto point = [&](int x, int y) {
    const CGPoint origin = root_.frame().origin;
    return CGPoint{origin.x + x / options_.scale, origin.y + y / options_.scale};
  };
  while (sdl_ && SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:  // closing the window ends the run
        // Kept as well: a stop reaches only a run in progress, and the
        // program's own run looks at it while it lasts.
        closeRequested_ = true;
        RunLoop::current().stop();
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          // The topmost window that takes the touch has it until it ends.
          touchCancel();
          CGPoint at;
          if (UIWindow* w = UIWindow::windowTakingTouch(point(e.button.x, e.button.y), &at)) {
            touchWindow_ = w;
            touchSerial_ = w->serial();
            w->touchDown(at);
          }
          mouseDown_ = true;
        }
        break;
      case SDL_MOUSEMOTION:
        if (UIWindow* w = mouseDown_ ? touchWindow() : nullptr) {
          w->touchMove(w->transformToSuperview().inverted().apply(point(e.motion.x, e.motion.y)));
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && mouseDown_) {
          mouseDown_ = false;
          if (UIWindow* w = touchWindow()) {
            touchWindow_ = nullptr;
            w->touchUp(w->transformToSuperview().inverted().apply(point(e.button.x, e.button.y)));
          }
        }
        break;
      case SDL_KEYDOWN:
        // An alert showing takes the keys: nothing typed reaches what lies
        // behind it (a field whose change raised it would raise another).
        if (alertShowing()) break;
        // While a text field has the focus the keys edit it; else they go
        // to the program's handler.
        if (UITextField::focused()) {
          editingKey(e.key.keysym.sym, (e.key.keysym.mod & KMOD_CTRL) != 0);
        } else if (onKey_ && e.key.repeat == 0) {
          onKey_(SDL_GetKeyName(e.key.keysym.sym));
        }
        break;
      case SDL_TEXTINPUT:
        if (UITextField::focused() && !alertShowing()) Keyboard::type(e.text.text);
        break;
      case SDL_DROPFILE:  // a file dropped on the window opens as a file URL
        if (e.drop.file != nullptr) {
          UIApplication::sharedApplication().openURL(std::string("file://") + e.drop.file);
          SDL_free(e.drop.file);
        }
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && mouseDown_) {
          mouseDown_ = false;
          touchCancel();
        }
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          compositor_.damageAll();
          frameNeeded();
        }
        applicationEvent(e.window.event);
        break;
      default: break;
    }
  }
}

bool Window::alertShowing() const { return alerts_ && !alerts_->visibleAlerts().empty(); }

UIWindow* Window::touchWindow() const {
  // The window may have gone meanwhile.
  for (UIWindow* w : UIWindow::windows()) {
    if (w == touchWindow_ && w->serial() == touchSerial_) return w;
  }
  return nullptr;
}

void Window::touchCancel() {
  if (UIWindow* w = touchWindow()) w->touchCancel();
  touchWindow_ = nullptr;
}

void Window::editingKey(int32_t key, bool control) {
  switch (key) {
    case SDLK_BACKSPACE: Keyboard::deleteBackward(); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: Keyboard::pressReturn(); break;
    case SDLK_v:
      if (control) {  // a paste: the clipboard's text as one change
        if (char* text = SDL_GetClipboardText()) {
          if (*text) Keyboard::type(text);
          SDL_free(text);
        }
      }
      break;
    default: break;
  }
}

void Window::applicationEvent(uint8_t event) {
  // Losing the focus is leaving the foreground for a moment; minimising is
  // going to the background.
  UIApplication& application = UIApplication::sharedApplication();
  switch (event) {
    case SDL_WINDOWEVENT_FOCUS_LOST: application.resignActive(); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: application.becomeActive(); break;
    case SDL_WINDOWEVENT_MINIMIZED: application.enterBackground(); break;
    case SDL_WINDOWEVENT_RESTORED: application.enterForeground(); break;
    default: break;
  }
}

void Window::draw() {
  if (!sdl_) {
    compositor_.frame();
    return;
  }
  // A surface the window system made anew (a resize) holds nothing drawn.
  if (SDL_GetWindowSurface(sdl_->window) != sdl_->surface) compositor_.damageAll();
  if (!compositor_.frame()) return;
  const Image& frame = compositor_.image();
  const int w = frame.pixelWidth(), h = frame.pixelHeight();
  if (sdl_->width != w || sdl_->height != h) {
    SDL_SetWindowSize(sdl_->window, w, h);  // the interface turned
    sdl_->width = w, sdl_->height = h;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(sdl_->window);
  sdl_->surface = surface;
  // What was drawn but not shown is drawn again whole next time.
  if (!surface || (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)) {
    compositor_.damageAll();
    frameNeeded();
    return;
  }
  // Only the rectangles drawn are copied and shown. Cairo's premultiplied
  // ARGB32 goes as it is: transparent parts show black.
  cairo_surface_t* picture = frame.surface();
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const int bytes = surface->format->BytesPerPixel;
  sdl_->rects.clear();
  for (const PixelRect& r : compositor_.drawn()) {
    SDL_Rect c{r.x, r.y, std::min(r.width, surface->w - r.x), std::min(r.height, surface->h - r.y)};
    if (c.w <= 0 || c.h <= 0) continue;
    SDL_ConvertPixels(c.w, c.h, SDL_PIXELFORMAT_ARGB8888, data + ptrdiff_t(c.y) * stride + ptrdiff_t(c.x) * 4, stride,
                      surface->format->format,
                      static_cast<unsigned char*>(surface->pixels) + ptrdiff_t(c.y) * surface->pitch +
                          ptrdiff_t(c.x) * bytes,
                      surface->pitch);
    sdl_->rects.push_back(c);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (sdl_->rects.empty()) return;
  SDL_UpdateWindowSurfaceRects(sdl_->window, sdl_->rects.data(), static_cast<int>(sdl_->rects.size()));
  ++frames_;
}

Image Window::readFrame() {
  if (!sdl_) {
    compositor_.damageAll();
    draw();
    return compositor_.image();
  }
  draw();
  frameNeeded();  // reading may have left events behind
  SDL_Surface* surface = SDL_GetWindowSurface(sdl_->window);
  if (!surface) return {};
  Image out(surface->w, surface->h, options_.scale);
  if (out.isNull()) return out;
  cairo_surface_flush(out.surface());
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels, surface->pitch,
                    SDL_PIXELFORMAT_ARGB8888, cairo_image_surface_get_data(out.surface()),
                    cairo_image_surface_get_stride(out.surface()));
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  cairo_surface_mark_dirty(out.surface());
  return out;
}

}  // namespace plat
