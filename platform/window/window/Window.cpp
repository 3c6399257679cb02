#include "window/Window.h"

#include <SDL.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "ui/UIApplication.h"
#include "ui/UIWindow.h"
#include "window/FrameCompositor.h"

namespace plat {

struct Window::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int width = 0, height = 0;  // of the texture, in pixels

  ~Sdl() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();  // also closes the desktop-bus connection video opened
  }
};

namespace {

constexpr double kFrameInterval = 1.0 / 60;

bool haveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

}  // namespace

Window::Window(UIWindow& root, Options options)
    : root_(root), options_(std::move(options)), compositor_(root, options_.scale) {
  // The picture reaches the display through the window system's own
  // framebuffer, never through GL: the GL layer's offscreen contexts share
  // the process's GL state, which a GL-backed window would then draw with.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!haveDisplay()) {
    headlessReason_ = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
  } else if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    headlessReason_ = std::string("the window system refused: ") + SDL_GetError();
  } else {
    auto sdl = std::make_unique<Sdl>();
    CGSize size = root_.bounds().size;
    int w = int(std::lround(size.width * options_.scale)), h = int(std::lround(size.height * options_.scale));
    sdl->window = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                   SDL_WINDOW_SHOWN);
    if (sdl->window) sdl->renderer = SDL_CreateRenderer(sdl->window, -1, SDL_RENDERER_SOFTWARE);
    if (!sdl->renderer) {
      headlessReason_ = std::string("no window: ") + SDL_GetError();
    } else {
      sdl_ = std::move(sdl);
    }
  }
  root_.setNeedsDisplay();
  if (sdl_) timer_ = Timer::schedule(kFrameInterval, true, [this](Timer&) { pump(); });
}

Window::~Window() {
  if (timer_) timer_->invalidate();
}

bool Window::isHeadless() const { return !sdl_; }

void Window::screenPosition(int& x, int& y) const {
  x = y = 0;
  if (sdl_) SDL_GetWindowPosition(sdl_->window, &x, &y);
}

void Window::pump() {
  if (!sdl_) return;
  // The screen saver follows the application's idle timer.
  const bool keepAwake = UIApplication::sharedApplication().isIdleTimerDisabled();
  if (keepAwake != screenSaverOff_) {
    screenSaverOff_ = keepAwake;
    if (keepAwake) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
  }
  handleEvents();
  if (root_.needsRedraw()) draw();
}

void Window::handleEvents() {
  SDL_Event e;
  auto point = [&](int x, int y) { return CGPoint{x / options_.scale, y / options_.scale}; };
  while (sdl_ && SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:  // closing the window ends the run
        RunLoop::current().stop();
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          mouseDown_ = true;
          root_.touchDown(point(e.button.x, e.button.y));
        }
        break;
      case SDL_MOUSEMOTION:
        if (mouseDown_) root_.touchMove(point(e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && mouseDown_) {
          mouseDown_ = false;
          root_.touchUp(point(e.button.x, e.button.y));
        }
        break;
      case SDL_KEYDOWN:
        if (onKey_ && e.key.repeat == 0) onKey_(SDL_GetKeyName(e.key.keysym.sym));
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
          root_.touchCancel();
        }
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) compositor_.damageAll();
        applicationEvent(e.window.event);
        break;
      default: break;
    }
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
  if (!compositor_.frame()) return;
  const Image& frame = compositor_.image();
  if (!sdl_) return;
  const int w = frame.pixelWidth(), h = frame.pixelHeight();
  if (!sdl_->texture || sdl_->width != w || sdl_->height != h) {
    if (sdl_->texture) SDL_DestroyTexture(sdl_->texture);
    SDL_SetWindowSize(sdl_->window, w, h);  // the interface turned
    sdl_->texture = SDL_CreateTexture(sdl_->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    sdl_->width = w, sdl_->height = h;
  }
  // Cairo's premultiplied ARGB32 is copied as it is: transparent parts show black.
  SDL_SetTextureBlendMode(sdl_->texture, SDL_BLENDMODE_NONE);
  cairo_surface_t* surface = frame.surface();
  cairo_surface_flush(surface);
  SDL_UpdateTexture(sdl_->texture, nullptr, cairo_image_surface_get_data(surface),
                    cairo_image_surface_get_stride(surface));
  SDL_SetRenderDrawColor(sdl_->renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_->renderer);
  SDL_RenderCopy(sdl_->renderer, sdl_->texture, nullptr, nullptr);
  SDL_RenderPresent(sdl_->renderer);
  ++frames_;
}

Image Window::readFrame() {
  if (!sdl_) {
    compositor_.damageAll();
    draw();
    return compositor_.image();
  }
  if (frames_ == 0 || root_.needsRedraw()) draw();
  Image out(sdl_->width, sdl_->height, options_.scale);
  SDL_RenderClear(sdl_->renderer);
  SDL_RenderCopy(sdl_->renderer, sdl_->texture, nullptr, nullptr);
  cairo_surface_flush(out.surface());
  SDL_RenderReadPixels(sdl_->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888,
                       cairo_image_surface_get_data(out.surface()), cairo_image_surface_get_stride(out.surface()));
  cairo_surface_mark_dirty(out.surface());
  return out;
}

}  // namespace plat
