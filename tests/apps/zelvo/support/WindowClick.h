#pragma once
// Clicks and presses keys in the program's window on an X display, as a
// user would: each waits (up to a deadline) for the first top-level window
// to be mapped and to show what it waits for. Kept apart: X11's headers
// define macros that clash with C++ code.

#include <functional>
#include <memory>
#include <string>

namespace program {

// Waits for the pixel at (x, y) of the first window to take the colour
// 0xRRGGBB, then clicks at (cx, cy) of that window.
bool clickInFirstWindowWhen(const std::string& display, int x, int y, unsigned rgb, int cx, int cy,
                            double timeoutSeconds);

// The colour 0xRRGGBB of the first window's pixel at (x, y).
using PixelReader = std::function<unsigned(int x, int y)>;

// Waits until `ready` finds the first window showing what it waits for,
// then clicks at (cx, cy) of that window.
bool clickInFirstWindowWhen(const std::string& display, const std::function<bool(const PixelReader&)>& ready, int cx,
                            int cy, double timeoutSeconds);

// Waits until `ready` finds the first window showing what it waits for;
// false when the deadline passed first.
bool waitForFirstWindow(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
                        double timeoutSeconds);

// Waits until `ready` finds the first window showing what it waits for,
// then presses the key (an X key name such as "Escape") over it.
bool pressKeyInFirstWindowWhen(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
                               const char* key, double timeoutSeconds);

// Waits for the first window to be mapped, then hides it as a minimising
// window manager would (unmapped); its id, 0 when none showed in time.
unsigned long hideFirstWindow(const std::string& display, double timeoutSeconds);
// Shows a window that hideFirstWindow hid and gives it the focus, as a
// window manager restoring it does; false when it cannot.
bool showWindow(const std::string& display, unsigned long window);

// Writes what the first mapped window shows to the PNG file `path`; false
// without such a window or when the file cannot be written.
bool writeFirstWindowPNG(const std::string& display, const std::string& path);

// Presses the key (an X key name such as "r") and waits for the first
// window to become `width` pixels wide.
bool pressKeyUntilWidth(const std::string& display, const char* key, int width, double timeoutSeconds);

// Waits until `ready` finds the first window showing what it waits for,
// then asks the window to close as its close button would (the program
// then ends its run). False when the deadline passed first; the window is
// closed then too.
bool closeFirstWindowWhen(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
                          double timeoutSeconds);
// The same for one pixel of one colour.
bool closeFirstWindowWhen(const std::string& display, int x, int y, unsigned rgb, double timeoutSeconds);

// Holds the display's clipboard with `text`, as a program the user copied
// from does, handing it to whoever asks until it goes.
class ClipboardText {
 public:
  ClipboardText(const std::string& display, std::string text);
  ~ClipboardText();
  ClipboardText(const ClipboardText&) = delete;
  ClipboardText& operator=(const ClipboardText&) = delete;
  // Whether the clipboard was taken; the times it was handed over.
  bool held() const;
  int handedOver() const;

 private:
  struct Holder;
  std::unique_ptr<Holder> holder_;
};

// Waits until `ready` finds the first window showing what it waits for,
// then presses Control-V over it: the focused field takes the clipboard's
// text. False when the deadline passed first.
bool pasteInFirstWindowWhen(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
                            double timeoutSeconds);

// Once the first window is mapped, types `text` (letters, digits, spaces and
// full stops) over it, one key each `secondsBetweenKeys`. False when no
// window showed in time.
bool typeInFirstWindow(const std::string& display, const std::string& text, double secondsBetweenKeys,
                       double timeoutSeconds);

}  // namespace program
