/*
 * Shows wrapped text and lets the keyboard edit it through a hidden text field. The field's
 * editing-changed event runs edited(), which copies the field's whole text back into the view and
 * then posts the notification. Drawing and measuring both get their layout from laidOut(), which
 * keeps up to three layouts keyed by width and wrapping. setEditable(true) has to come before the
 * view can take focus, since it creates the field.
 */
#include "ui/UITextView.h"

#include <algorithm>

#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"
#include "ui/UITextField.h"

namespace plat {

// Return in the editor starts a new line of the view.
struct UITextView::Editor : UITextFieldDelegate {
  bool textFieldShouldReturn(UITextField& field) override {
    field.insertText("\n");
    return false;
  }
};

UITextView::UITextView(const CGRect& frame) : UILabel(frame) {
  setFont(Font::systemFont(12));
  setNumberOfLines(0);
  setLineBreakMode(LineBreakMode::WordWrap);
  setUserInteractionEnabled(true);
  setBackgroundColor(Color::white(1));
}

UITextView::~UITextView() {
  // Members are destroyed only after this body, so the field gives up focus while its delegate
  // still exists.
  if (editor_) editor_->resignFirstResponder();
}

void UITextView::setEditable(bool editable) {
  editable_ = editable;
  if (!editable) {
    resignFirstResponder();
    return;
  }
  // The field is made once and kept when editing is turned off, so turning it on again reuses it.
  if (editor_) return;
  editor_ = std::make_shared<UITextField>(CGRect{0, 0, 1, 1});
  editorDelegate_ = std::make_unique<Editor>();
  editor_->setDelegate(editorDelegate_.get());
  editor_->setAlpha(0);
  // hitTest passes over a view without interaction, so taps reach the text view, whose
  // touchesEnded takes the focus.
  editor_->setUserInteractionEnabled(false);
  editor_->addTarget(
      this, [this](UIControl&) { edited(); }, kControlEventEditingChanged);
  addSubview(editor_);
}

bool UITextView::becomeFirstResponder() {
  if (!editable_ || !editor_) return false;
  // edited() replaces the view's text with the field's, so the field must start from the current
  // text or the first key would bring back an old one.
  editor_->setText(text());
  return editor_->becomeFirstResponder();
}

bool UITextView::resignFirstResponder() { return editor_ ? editor_->resignFirstResponder() : true; }

bool UITextView::isFirstResponder() const { return editor_ && editor_->isFirstResponder(); }

void UITextView::edited() {
  setText(editor_->text());
  NotificationCenter::defaultCenter().post(UITextViewTextDidChangeNotification, this);
}

void UITextView::touchesEnded(const TouchSet& touches, const UIEvent& event) {
  if (editable_ && !touches.empty() && pointInside(touches.front()->locationInView(this))) {
    becomeFirstResponder();
    return;
  }
  UILabel::touchesEnded(touches, event);
}

const LaidOutText& UITextView::laidOut(double width, LineBreakMode wrap) const {
  const uint64_t version = textVersion();
  TextStyle style = textStyle();
  style.lineBreak = wrap;
  for (auto k = kept_.begin(); k != kept_.end(); ++k) {
    if (k->width != width || k->wrap != wrap) continue;
    if (k->version != version) {
      // The text changed since (edits since the last frame, a new text): in
      // the same style only the windows from the first change on are laid
      // out again.
      if (k->text.style() == style) k->text.update(text());
      else k->text = LaidOutText(text(), style, width);
      k->version = version;
      ++layoutsMade_;
      windowsLaidOut_ += uint64_t(k->text.windowsLaidOut());
    }
    // Moves the entry to the end, so the front is the one unused for longest: asking for B in A,
    // B, C leaves A, C, B. The returned reference holds only until the next call, which may move
    // or erase entries.
    std::rotate(k, k + 1, kept_.end());
    return kept_.back().text;
  }
  constexpr size_t kKept = 3;
  if (kept_.size() >= kKept) kept_.erase(kept_.begin());
  ++layoutsMade_;
  kept_.push_back({version, width, wrap, LaidOutText(text(), style, width)});
  windowsLaidOut_ += uint64_t(kept_.back().text.windowsLaidOut());
  return kept_.back().text;
}

double UITextView::textHeight(double width, LineBreakMode wrap) const {
  return text().empty() ? 0 : laidOut(width, wrap).size().height;
}

CGSize UITextView::sizeThatFits(CGSize size) const {
  const double width = std::max(0.0, size.width - 2 * kInset);
  return {size.width, textHeight(width, textStyle().lineBreak) + 2 * kInset};
}

void UITextView::drawRect(GraphicsContext& ctx, const CGRect& rect) {
  CGRect area = bounds().insetBy(kInset, kInset);
  if (area.isEmpty()) return;
  ctx.saveGState();
  ctx.clipToRect(bounds());
  const double lineHeight = font().size * 1.2;
  const LaidOutText* laid = text().empty() ? nullptr : &laidOut(area.width(), textStyle().lineBreak);
  const CGSize s = laid ? laid->size() : CGSize{0, lineHeight};
  if (laid) laid->draw(ctx, area.origin, area.width(), textColor(), rect);
  if (isFirstResponder()) {
    // The caret at the end of the text: after the last line, or at the
    // start of the line a closing newline begins.
    const std::string& t = text();
    const bool newLine = !t.empty() && t.back() == '\n';
    const double lastWidth = laid && !newLine ? laid->lastLineWidth() : 0;
    // With a 12-point font a line is 14.4 high. In a layout 28.8 high the caret sits 14.4 down, or
    // 28.8 down after a closing newline.
    const double y = area.minY() + std::max(0.0, s.height - lineHeight) + (newLine ? lineHeight : 0);
    ctx.setFillColor(kTintColor);
    ctx.fillRect({area.minX() + std::min(lastWidth, area.width() - 2), y, 2, lineHeight});
  }
  ctx.restoreGState();
}

}  // namespace plat
