/*
 * Edits and draws one line of text whose caret stands at the end. Typing and deleting follow one
 * path: the delegate is asked through replace(), text_ changes, the laid-out line is marked stale,
 * then the action and the notification go out. Focus is a single pointer shared by the fields, and
 * taking or losing it tells the delegates and the Keyboard in a set order. Drawing goes through
 * shownLine(), which lays the text out again only when it is stale or the width changed.
 */
#include "ui/UITextField.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"
#include "graphics/LaidOutText.h"
#include "ui/Keyboard.h"

namespace plat {

namespace {

// Not owned: the destructor clears it, so it can't outlive the field it points to.
UITextField* gFocused = nullptr;  // main thread

// UTF-16 code units of a UTF-8 text: four-byte sequences take two.
int64_t units16(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    // A lead byte of 0xF0 or more opens a four-byte sequence, a surrogate pair in UTF-16. The
    // bytes 61 F0 9F 98 80 count 1 + 2 = 3.
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// Start of the last code point of a non-empty UTF-8 text.
size_t lastCodePoint(std::string_view s) {
  // On an empty text this would wrap around, hence the check at the top of deleteBackward().
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

const Color kPlaceholder = Color::white(0.7);

}  // namespace

UITextField::UITextField(const CGRect& frame) : UIControl(frame), font_(Font::systemFont(17)) {}

UITextField::~UITextField() {
  if (gFocused == this) {
    gFocused = nullptr;
    Keyboard::focusChanged(nullptr);
  }
}

void UITextField::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  shownValid_ = false;
  setNeedsDisplay();
}

void UITextField::setPlaceholder(std::string placeholder) {
  if (placeholder == placeholder_) return;
  placeholder_ = std::move(placeholder);
  shownValid_ = false;
  setNeedsDisplay();
}

void UITextField::setFont(const Font& font) {
  if (font == font_) return;
  font_ = font;
  shownValid_ = false;
  setNeedsDisplay();
}

void UITextField::setTextColor(const Color& c) {
  if (c == textColor_) return;
  textColor_ = c;
  // The colour is handed over at drawing time, so the laid-out line stays valid.
  setNeedsDisplay();
}

void UITextField::setTextAlignment(TextAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  setNeedsDisplay();
}

UITextField* UITextField::focused() { return gFocused; }

bool UITextField::isFirstResponder() const { return gFocused == this; }

bool UITextField::becomeFirstResponder() {
  if (!isEnabled()) return false;
  if (gFocused == this) return true;
  // True here means the request was accepted: isFirstResponder() stays false until
  // didMoveToWindow() takes the focus.
  if (!window()) {  // taken once the field is in a window
    pendingFocus_ = true;
    return true;
  }
  pendingFocus_ = false;
  if (gFocused) {
    UITextField* previous = gFocused;
    // Cleared before the callback, so the previous field's delegate already finds it without
    // focus. The Keyboard is told once, of the new field, and not of the gap between.
    gFocused = nullptr;
    previous->setNeedsDisplay();
    if (previous->delegate_) previous->delegate_->textFieldDidEndEditing(*previous);
  }
  gFocused = this;
  setNeedsDisplay();
  Keyboard::focusChanged(this);
  if (delegate_) delegate_->textFieldDidBeginEditing(*this);
  return true;
}

bool UITextField::resignFirstResponder() {
  // Also cancels a request still waiting for a window.
  pendingFocus_ = false;
  if (gFocused != this) return true;
  gFocused = nullptr;
  setNeedsDisplay();
  if (delegate_) delegate_->textFieldDidEndEditing(*this);
  // The delegate may have focused another field in the callback just before; passing the current
  // pointer instead of null keeps the keyboard with that field.
  Keyboard::focusChanged(gFocused);
  return true;
}

void UITextField::didMoveToWindow() {
  if (pendingFocus_ && window()) {
    becomeFirstResponder();
  } else if (gFocused == this && !window()) {
    resignFirstResponder();  // a field that left the screen types nothing
  }
}

int64_t UITextField::textLength16() const { return units16(text_); }

// Changes nothing itself: it only asks the delegate, and the callers edit text_ after a true.
bool UITextField::replace(TextRange range, const std::string& replacement) {
  if (delegate_ && !delegate_->shouldChangeCharactersInRange(*this, range, replacement)) return false;
  return true;
}

void UITextField::insertText(const std::string& text) {
  if (text.empty()) return;
  // An insertion is an empty range at the end: typing after "abc" asks about {3, 0}.
  if (!replace({textLength16(), 0}, text)) return;
  text_ += text;
  shownValid_ = false;
  setNeedsDisplay();
  // Sent once the text is changed and the old layout is stale, so a handler reads the new text.
  sendActionsForControlEvents(kControlEventEditingChanged);
  NotificationCenter::defaultCenter().post(UITextFieldTextDidChangeNotification, this);
}

void UITextField::deleteBackward() {
  if (text_.empty()) return;
  const size_t start = lastCodePoint(text_);
  const int64_t units = units16(std::string_view(text_).substr(start));
  // The delegate counts UTF-16 units while erase() counts bytes. For a letter followed by a
  // four-byte character the range is {1, 2}, and the text is cut at byte 1.
  if (!replace({textLength16() - units, units}, {})) return;
  text_.erase(start);
  shownValid_ = false;
  setNeedsDisplay();
  sendActionsForControlEvents(kControlEventEditingChanged);
  NotificationCenter::defaultCenter().post(UITextFieldTextDidChangeNotification, this);
}

void UITextField::pressReturn() {
  if (delegate_) delegate_->textFieldShouldReturn(*this);
}

void UITextField::touchesEnded(const TouchSet& touches, const UIEvent& event) {
  // Read before the base class handles the touch, as that may end the tracking.
  const bool wasTracking = isTracking();
  UIControl::touchesEnded(touches, event);
  if (wasTracking && !touches.empty() && pointInside(touches.front()->locationInView(this))) becomeFirstResponder();
}

const LaidOutText& UITextField::shownLine(double width) {
  const std::string& whole = text_.empty() ? placeholder_ : text_;
  // No record is needed of which string was laid out: going from placeholder to text or back
  // changes text_, which clears the flag.
  if (!shownValid_ || shownWidth_ != width) {
    TextStyle style;
    style.font = font_;
    shown_ = whole.empty() ? LaidOutText() : LaidOutText::firstLineFromLeft(whole, style, width);
    shownValid_ = true;
    shownWidth_ = width;
  }
  return shown_;
}

void UITextField::drawRect(GraphicsContext& ctx, const CGRect&) {
  const CGRect b = bounds();
  // One line placed by the field itself: the caret must land where the
  // text ends, whatever the alignment. A line wider than the field shows
  // only its left part (whatever the alignment), so only that part of a long
  // paste is laid out, once for the measure and the drawing and kept until
  // the text changes.
  const bool empty = text_.empty();
  const LaidOutText& shown = shownLine(b.width());
  CGSize size = shown.size();
  if (shown.isNull()) {
    TextStyle style;
    style.font = font_;
    style.numberOfLines = 1;
    // With neither text nor placeholder there is no line to measure, so a digit supplies the
    // caret's height.
    size = measureText("0", style);
  }
  const double h = std::min(size.height, b.height());
  const double w = shown.isNull() ? 0 : std::min(b.width(), size.width);
  double x = b.minX();
  if (alignment_ == TextAlignment::Center) x = b.midX() - w / 2;
  // The 2 leaves room for the caret: text 50 wide in a field of 200 runs from 148 to 198, and the
  // caret fills 198 to 200.
  if (alignment_ == TextAlignment::Right) x = b.maxX() - w - 2;
  const CGRect line{x, b.minY() + (b.height() - h) / 2, b.maxX() - x, h};
  if (!shown.isNull()) {
    ctx.saveGState();
    ctx.clipToRect(line);
    shown.draw(ctx, line.origin, line.width(), empty ? kPlaceholder : textColor_, line);
    ctx.restoreGState();
  }
  if (gFocused != this) return;
  // The caret after the text; before the placeholder.
  const double caret = empty ? (alignment_ == TextAlignment::Left ? b.minX() : x) : x + w;
  ctx.setFillColor(kTintColor);
  // Text that fills the field would put the caret past the right edge, so it is held 2 short of
  // it.
  ctx.fillRect({std::min(caret, b.maxX() - 2), line.minY(), 2, h});
}

}  // namespace plat
