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
  if (editor_) editor_->resignFirstResponder();
}

void UITextView::setEditable(bool editable) {
  editable_ = editable;
  if (!editable) {
    resignFirstResponder();
    return;
  }
  if (editor_) return;
  editor_ = std::make_shared<UITextField>(CGRect{0, 0, 1, 1});
  editorDelegate_ = std::make_unique<Editor>();
  editor_->setDelegate(editorDelegate_.get());
  editor_->setAlpha(0);
  editor_->setUserInteractionEnabled(false);
  editor_->addTarget(
      this, [this](UIControl&) { edited(); }, kControlEventEditingChanged);
  addSubview(editor_);
}

bool UITextView::becomeFirstResponder() {
  if (!editable_ || !editor_) return false;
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

CGSize UITextView::sizeThatFits(CGSize size) const {
  const double width = std::max(0.0, size.width - 2 * kInset);
  CGSize s = measureText(text(), textStyle(), width);
  return {size.width, s.height + 2 * kInset};
}

void UITextView::drawRect(GraphicsContext& ctx, const CGRect&) {
  CGRect area = bounds().insetBy(kInset, kInset);
  if (area.isEmpty()) return;
  ctx.saveGState();
  ctx.clipToRect(bounds());
  CGSize s = text().empty() ? CGSize{0, font().size * 1.2} : measureText(text(), textStyle(), area.width());
  if (!text().empty()) {
    ctx.drawText(text(), {area.minX(), area.minY(), area.width(), s.height}, textStyle(), textColor());
  }
  if (isFirstResponder()) {
    // The caret at the end of the text.
    const std::string& t = text();
    const size_t lineStart = t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1;
    const std::string last = t.substr(lineStart);
    const double lineHeight = font().size * 1.2;
    const CGSize lastSize = last.empty() ? CGSize{0, lineHeight} : measureText(last, textStyle(), area.width());
    const double y =
        area.minY() + std::max(0.0, s.height - lineHeight) + (lineStart > 0 && last.empty() ? lineHeight : 0);
    ctx.setFillColor(kTintColor);
    ctx.fillRect({area.minX() + std::min(lastSize.width, area.width() - 2), y, 2, lineHeight});
  }
  ctx.restoreGState();
}

}  // namespace plat
