#pragma once
// Text of several lines, wrapped to the view's width from its top-left
// corner inside a small inset. A label in all but its layout: it takes
// touches, has a white background and wraps 12-point text onto as many
// lines as the text needs.
//
// An editable text view takes the keyboard's focus when tapped or asked to
// (through a field of its own that never shows: the keyboard types into one
// field at a time, see UITextField.h); typing and deleting change the text
// at its end, Return starts a new line, and every such change posts
// UITextViewTextDidChangeNotification with the view as object. Text views
// are not editable unless made so. Main thread only.

#include <memory>

#include "ui/UILabel.h"

namespace plat {

class UITextField;

inline constexpr const char* UITextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";

class UITextView : public UILabel {
 public:
  static constexpr double kInset = 8;
  explicit UITextView(const CGRect& frame = {});
  ~UITextView() override;

  bool isEditable() const { return editable_; }
  void setEditable(bool editable);
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;

  // The height the text needs at a width, insets included.
  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;
  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;

  struct Editor;

 private:
  // An edit came from the keyboard: take the editor's text.
  void edited();
  bool editable_ = false;
  std::shared_ptr<UITextField> editor_;
  std::unique_ptr<Editor> editorDelegate_;
};

}  // namespace plat
