#include "ui/UITextField.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"
#include "ui/Keyboard.h"

namespace plat {

namespace {

UITextField* gFocused = nullptr;  // main thread

// UTF-16 code units of a UTF-8 text: four-byte sequences take two.
int64_t units16(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// Start of the last code point of a non-empty UTF-8 text.
size_t lastCodePoint(std::string_view s) {
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

const Color kPlaceholder = Color::white(0.7);

// Whether a text may hold right-to-left letters or marks, which reorder a
// line: Hebrew to N'Ko and their presentation forms, the right-to-left
// marks and embeddings, and the right-to-left scripts beyond the basic plane.
bool mayRunRightToLeft(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < length && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
    i += size_t(length);
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
        cp == 0x200F || cp == 0x202B || cp == 0x202E || cp == 0x2067 || (cp >= 0x10800 && cp <= 0x10FFF) ||
        (cp >= 0x1E800 && cp <= 0x1EFFF)) {
      return true;
    }
  }
  return false;
}

// Bytes of a long text a field lays out to learn whether its start fills
// the field already.
constexpr size_t kStartBytes = 1024;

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
  setNeedsDisplay();
}

void UITextField::setPlaceholder(std::string placeholder) {
  if (placeholder == placeholder_) return;
  placeholder_ = std::move(placeholder);
  setNeedsDisplay();
}

void UITextField::setFont(const Font& font) {
  if (font == font_) return;
  font_ = font;
  setNeedsDisplay();
}

void UITextField::setTextColor(const Color& c) {
  if (c == textColor_) return;
  textColor_ = c;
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
  if (!window()) {  // taken once the field is in a window
    pendingFocus_ = true;
    return true;
  }
  pendingFocus_ = false;
  if (gFocused) {
    UITextField* previous = gFocused;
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
  pendingFocus_ = false;
  if (gFocused != this) return true;
  gFocused = nullptr;
  setNeedsDisplay();
  if (delegate_) delegate_->textFieldDidEndEditing(*this);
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

bool UITextField::replace(TextRange range, const std::string& replacement) {
  if (delegate_ && !delegate_->shouldChangeCharactersInRange(*this, range, replacement)) return false;
  return true;
}

void UITextField::insertText(const std::string& text) {
  if (text.empty()) return;
  if (!replace({textLength16(), 0}, text)) return;
  text_ += text;
  setNeedsDisplay();
  sendActionsForControlEvents(kControlEventEditingChanged);
  NotificationCenter::defaultCenter().post(UITextFieldTextDidChangeNotification, this);
}

void UITextField::deleteBackward() {
  if (text_.empty()) return;
  const size_t start = lastCodePoint(text_);
  const int64_t units = units16(std::string_view(text_).substr(start));
  if (!replace({textLength16() - units, units}, {})) return;
  text_.erase(start);
  setNeedsDisplay();
  sendActionsForControlEvents(kControlEventEditingChanged);
  NotificationCenter::defaultCenter().post(UITextFieldTextDidChangeNotification, this);
}

void UITextField::pressReturn() {
  if (delegate_) delegate_->textFieldShouldReturn(*this);
}

void UITextField::touchesEnded(const TouchSet& touches, const UIEvent& event) {
  const bool wasTracking = isTracking();
  UIControl::touchesEnded(touches, event);
  if (wasTracking && !touches.empty() && pointInside(touches.front()->locationInView(this))) becomeFirstResponder();
}

void UITextField::drawRect(GraphicsContext& ctx, const CGRect&) {
  const CGRect b = bounds();
  // One line placed by the field itself: the caret must land where the
  // text ends, whatever the alignment.
  TextStyle style;
  style.font = font_;
  style.numberOfLines = 1;
  style.lineBreak = LineBreakMode::Clip;
  const bool empty = text_.empty();
  const std::string* whole = empty ? &placeholder_ : &text_;
  // A line much wider than the field shows only its start (whatever the
  // alignment: it begins at the field's left), so a long paste is laid out
  // and drawn from its first kilobyte at each frame, not whole. Letters
  // that run right to left anywhere in it may reorder the line (they may
  // even set its direction): such a text is laid out whole.
  std::string start;
  CGSize size;
  if (whole->size() > kStartBytes && !mayRunRightToLeft(*whole)) {
    size_t cut = kStartBytes;
    while (cut > 0 && (static_cast<unsigned char>((*whole)[cut]) & 0xC0) == 0x80) --cut;
    start = whole->substr(0, cut);
    size = measureText(start, style);
    if (size.width < 2 * b.width()) start.clear();
  }
  const std::string& shown = start.empty() ? *whole : start;
  if (start.empty()) size = measureText(shown.empty() ? std::string("0") : shown, style);
  const double h = std::min(size.height, b.height());
  const double w = shown.empty() ? 0 : std::min(b.width(), size.width);
  double x = b.minX();
  if (alignment_ == TextAlignment::Center) x = b.midX() - w / 2;
  if (alignment_ == TextAlignment::Right) x = b.maxX() - w - 2;
  const CGRect line{x, b.minY() + (b.height() - h) / 2, b.maxX() - x, h};
  if (!shown.empty()) ctx.drawText(shown, line, style, empty ? kPlaceholder : textColor_);
  if (gFocused != this) return;
  // The caret after the text; before the placeholder.
  const double caret = empty ? (alignment_ == TextAlignment::Left ? b.minX() : x) : x + w;
  ctx.setFillColor(kTintColor);
  ctx.fillRect({std::min(caret, b.maxX() - 2), line.minY(), 2, h});
}

}  // namespace plat
