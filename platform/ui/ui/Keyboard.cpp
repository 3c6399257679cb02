/*
 * Draws the on-screen keyboard, sends its taps to the focused text field and slides it in and out
 * as the focus moves. One view and one state serve the whole process. Each slide posts a "will"
 * notification before it starts and a "did" one at its end, unless a later slide has overtaken it,
 * which a generation number tells. The notifications carry frames in upright screen coordinates,
 * while the view itself moves in its window's coordinates.
 */
#include "ui/Keyboard.h"

#include <cstdint>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Text.h"
#include "ui/RectValue.h"
#include "ui/UITextField.h"
#include "ui/UIViewController.h"
#include "ui/UIWindow.h"

namespace plat {

namespace {

// The drawn keys: rows of characters over a bottom row, the layout the
// focused field's keyboard type asks for (its mode key switches); a decimal
// pad is a grid of the digits, the point and delete, with no return key.
class KeyboardView final : public UIView {
 public:
  // Point types its label just as Character does, but is drawn in the darker colour of the special
  // keys.
  enum class Kind { Character, Point, Delete, Mode, Space, Return };
  struct Key {
    CGRect frame;
    std::string label;
    Kind kind;
  };

  KeyboardView() { setBackgroundColor(Color::rgb255(209, 212, 217)); }

  // Runs at every show, also when the keyboard is already up, so a layout chosen with the mode key
  // lasts only until the next field is shown.
  void configure(KeyboardType type, ReturnKeyType ret) {
    numbers_ = type != KeyboardType::Default;
    pad_ = type == KeyboardType::DecimalPad;
    returnKey_ = ret;
    setNeedsDisplay();
  }

  // Computes the keys afresh from the bounds. Drawing and touch handling both call this, so the
  // areas that react match the keys on screen.
  std::vector<Key> keys() const {
    if (pad_) return padKeys();
    static const char* const kLetters[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const char* const kNumbers[] = {"1234567890", "-/:;()$&@\"", ".,?!'"};
    const char* const* rows = numbers_ ? kNumbers : kLetters;
    const CGRect b = bounds();
    // Ten keys fill the widest row: a width of 320 gives (320 - 6) / 10 = 31.4 a key.
    const double rowHeight = b.height() / 4, gap = 6, keyWidth = (b.width() - gap) / 10;
    std::vector<Key> out;
    for (int r = 0; r < 3; ++r) {
      const std::string chars = rows[r];
      const double width = keyWidth * double(chars.size());
      // Centres the shorter rows: nine keys of 31.4 take 282.6 of 320, so the row starts at 18.7.
      double x = (b.width() - width) / 2;
      // The last row starts one and a half keys in instead. Its seven letters end at 8.5 keys,
      // 266.9 of 320, clear of the delete key's cell, which begins at 272.9.
      if (r == 2) x = keyWidth * 1.5;
      for (char c : chars) {
        out.push_back({{x + gap / 2, rowHeight * r + gap, keyWidth - gap, rowHeight - 1.5 * gap}, std::string(1, c),
                       Kind::Character});
        x += keyWidth;
      }
    }
    const double y3 = rowHeight * 2 + gap, h = rowHeight - 1.5 * gap;
    out.push_back({{b.width() - keyWidth * 1.5 + gap / 2, y3, keyWidth * 1.5 - gap, h}, "⌫", Kind::Delete});
    const double y4 = rowHeight * 3 + gap;
    // The label names the layout the key leads to, not the one showing.
    out.push_back({{gap / 2 + 3, y4, keyWidth * 2 - gap, h}, numbers_ ? "ABC" : "123", Kind::Mode});
    out.push_back({{keyWidth * 2 + gap / 2, y4, keyWidth * 5.5 - gap, h}, "space", Kind::Space});
    const char* ret = returnKey_ == ReturnKeyType::Next ? "Next" : returnKey_ == ReturnKeyType::Done ? "Done" : "return";
    // Takes the width that is left: at 320 it starts at 238.5 and is 75.5 wide, ending at 314.
    out.push_back({{keyWidth * 7.5 + gap / 2, y4, b.width() - keyWidth * 7.5 - gap - 3, h}, ret, Kind::Return});
    return out;
  }

  std::vector<Key> padKeys() const {
    static const char* const kPad[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "0", "⌫"};
    const CGRect b = bounds();
    const double gap = 6, keyWidth = (b.width() - gap) / 3, rowHeight = (b.height() - gap) / 4;
    std::vector<Key> out;
    for (int k = 0; k < 12; ++k) {
      // Column and row come from k: the delete key, 11, lands in column 2 of row 3. The step
      // includes the gap, so at a width of 306 the keys stand 100 apart and are 94 wide.
      const CGRect frame{gap + keyWidth * (k % 3), gap + rowHeight * (k / 3), keyWidth - gap, rowHeight - gap};
      const Kind kind = k == 11 ? Kind::Delete : k == 9 ? Kind::Point : Kind::Character;
      out.push_back({frame, kPad[k], kind});
    }
    return out;
  }

  void drawRect(GraphicsContext& ctx, const CGRect&) override {
    ctx.setFillColor(Color::white(0.6));
    ctx.fillRect({0, 0, bounds().width(), 0.5});
    TextStyle style;
    style.alignment = TextAlignment::Center;
    style.numberOfLines = 1;
    for (const Key& key : keys()) {
      const bool plain = key.kind == Kind::Character || key.kind == Kind::Space;
      ctx.setFillColor(Color::white(0.53, 0.6));
      ctx.beginPath();
      // The same shape one unit lower, painted first, shows as a shadow under the key's bottom
      // edge.
      ctx.addRoundedRect({key.frame.minX(), key.frame.minY() + 1, key.frame.width(), key.frame.height()}, 5);
      ctx.fillPath();
      ctx.setFillColor(plain ? Color::white(1) : Color::rgb255(172, 179, 188));
      ctx.beginPath();
      ctx.addRoundedRect(key.frame, 5);
      ctx.fillPath();
      style.font = Font::systemFont(key.label.size() == 1 ? 20 : 15);
      const CGSize s = measureText(key.label, style);
      ctx.drawText(key.label, {key.frame.minX(), key.frame.midY() - s.height / 2, key.frame.width(), s.height}, style,
                   Color::black());
    }
  }

  // A tap on a key types it; the keyboard keeps every touch from what lies below.
  void touchesEnded(const TouchSet& touches, const UIEvent&) override {
    if (touches.empty()) return;
    // The key is chosen where the finger lifts, so sliding to another key before letting go types
    // that one. Only the first touch counts, and a point in the gaps between keys types nothing.
    const CGPoint p = touches.front()->locationInView(this);
    for (const Key& key : keys()) {
      if (!key.frame.contains(p)) continue;
      switch (key.kind) {
        case Kind::Character:
        case Kind::Point: Keyboard::type(key.label); break;
        case Kind::Space: Keyboard::type(" "); break;
        case Kind::Delete: Keyboard::deleteBackward(); break;
        case Kind::Return: Keyboard::pressReturn(); break;
        case Kind::Mode:
          numbers_ = !numbers_;
          setNeedsDisplay();
          break;
      }
      return;
    }
  }
  void touchesBegan(const TouchSet&, const UIEvent&) override {}
  void touchesMoved(const TouchSet&, const UIEvent&) override {}
  void touchesCancelled(const TouchSet&, const UIEvent&) override {}

 private:
  bool numbers_ = false, pad_ = false;
  ReturnKeyType returnKey_ = ReturnKeyType::Default;
};

struct State {
  std::shared_ptr<KeyboardView> view;
  // Set as the slide in begins and cleared as the slide out begins, so the view can still be in
  // its window while this is false.
  bool visible = false;
  uint64_t generation = 0;  // a slide's end applies only if nothing moved since
  CGRect shownFrame;        // screen coordinates, while up
};

State& state() {
  static State* s = new State;  // main thread; lives as long as the process
  return *s;
}

// Without a root controller the window counts as upright.
bool landscapeWindow(UIWindow& window) {
  UIViewController* root = window.rootViewController();
  return root && isLandscape(root->interfaceOrientation());
}

Value userInfo(const CGRect& begin, const CGRect& end) {
  Value info;
  info.set(kKeyboardFrameBeginUserInfoKey, rectValue(begin));
  info.set(kKeyboardFrameEndUserInfoKey, rectValue(end));
  return info;
}

// The keyboard's frame up and away, in the screen's upright coordinates.
void screenFrames(bool landscape, double h, CGRect& up, CGRect& away) {
  const CGRect screen = UIScreen::mainScreen().bounds();
  // A turned interface has its keyboard along the right edge of the upright screen. On a 320 by
  // 480 screen with h 162, up starts at x 158 and away at x 320; upright with h 216, up starts at
  // y 264 and away at y 480.
  if (landscape) {
    up = {screen.width() - h, 0, h, screen.height()};
    away = {screen.width(), 0, h, screen.height()};
  } else {
    up = {0, screen.height() - h, screen.width(), h};
    away = {0, screen.height(), screen.width(), h};
  }
}

void show(UITextField& field) {
  State& s = state();
  UIWindow* window = field.window();
  if (!window) return;
  const bool landscape = landscapeWindow(*window);
  const double h = Keyboard::height(UIScreen::userInterfaceIdiom(), landscape);
  if (!s.view) s.view = std::make_shared<KeyboardView>();
  // Comes before the early return, so that moving between fields changes the layout and return key
  // without a new slide or notifications.
  s.view->configure(field.keyboardType(), field.returnKeyType());
  if (s.visible && s.view->window() == window) return;
  s.visible = true;
  // The slide's end compares this number with the current one. If a show takes 1 and a hide then
  // takes 2, the show's end finds 2 and posts no did-show.
  const uint64_t generation = ++s.generation;
  CGRect up, away;
  screenFrames(landscape, h, up, away);
  s.shownFrame = up;
  NotificationCenter::defaultCenter().post(kKeyboardWillShowNotification, nullptr, userInfo(away, up));
  const CGRect wb = window->bounds();
  // Starts just below the window's bottom edge. In the window's own coordinates the slide is
  // upward even when the screen frames reported move sideways.
  s.view->setFrame({0, wb.height(), wb.width(), h});
  window->addSubview(s.view);
  UIView::animateWithDuration(Keyboard::kSlideDuration, [&] { s.view->setFrame({0, wb.height() - h, wb.width(), h}); },
                              [generation, away, up](bool) {
                                if (state().generation != generation) return;
                                NotificationCenter::defaultCenter().post(kKeyboardDidShowNotification, nullptr,
                                                                         userInfo(away, up));
                              });
}

void hide() {
  State& s = state();
  // Repeated hides post nothing and start no second slide.
  if (!s.visible) return;
  s.visible = false;
  const uint64_t generation = ++s.generation;
  // Uses the frame reported at show time, so both notifications of a hide begin where the show's
  // ended.
  const CGRect up = s.shownFrame;
  CGRect away = up;
  // Only the sideways frame has x above 0: {158, 0, 162, 480} leaves to x 320, while the upright
  // one moves down by its height.
  if (up.minX() > 0) away.origin.x += up.width();  // a turned interface's keyboard leaves sideways
  else away.origin.y += up.height();
  NotificationCenter::defaultCenter().post(kKeyboardWillHideNotification, nullptr, userInfo(up, away));
  std::shared_ptr<KeyboardView> view = s.view;
  UIView* parent = view->superview();
  // Slides to the parent's bottom edge, or by its own height when it has no parent.
  const double top = parent ? parent->bounds().height() : view->frame().maxY();
  UIView::animateWithDuration(
      Keyboard::kSlideDuration, [&] { view->setFrame({0, top, view->frame().width(), view->frame().height()}); },
      [generation, view, up, away](bool) {
        // A show during the slide has taken the view over; removing it now would take away the
        // keyboard just shown.
        if (state().generation != generation) return;
        view->removeFromSuperview();
        NotificationCenter::defaultCenter().post(kKeyboardDidHideNotification, nullptr, userInfo(up, away));
      });
}

}  // namespace

double Keyboard::height(UserInterfaceIdiom idiom, bool landscape) {
  if (idiom == UserInterfaceIdiom::Pad) return landscape ? 352 : 264;
  return landscape ? 162 : 216;
}

bool Keyboard::isVisible() { return state().visible; }

// Null as soon as hiding begins, though the view may still be sliding out.
UIView* Keyboard::view() { return state().visible ? state().view.get() : nullptr; }

// The result says whether a field had the focus, not whether the field accepted the text.
bool Keyboard::type(const std::string& text) {
  UITextField* field = UITextField::focused();
  if (!field) return false;
  field->insertText(text);
  return true;
}

bool Keyboard::deleteBackward() {
  UITextField* field = UITextField::focused();
  if (!field) return false;
  field->deleteBackward();
  return true;
}

bool Keyboard::pressReturn() {
  UITextField* field = UITextField::focused();
  if (!field) return false;
  field->pressReturn();
  return true;
}

CGRect Keyboard::frameFromUserInfo(const Value& info, const char* key) { return rectFromValue(info[key]); }

// Showing happens at once, hiding in a later run loop call that looks at the focus again. When one
// field resigns and another takes over, that call finds the second focused and the keyboard stays
// up.
void Keyboard::focusChanged(UITextField* field) {
  if (field) {
    show(*field);
    return;
  }
  // The focus may move on within this turn (a field resigning, the next
  // taking over): hide only when nobody took it.
  RunLoop::current().post([] {
    if (!UITextField::focused()) hide();
  });
}

}  // namespace plat
