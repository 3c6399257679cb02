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
//
// The view keeps its text's layouts between edits and frames. Nothing is
// laid out as an edit is made: the layout at a width is brought up to date
// when it is next asked for (a frame's drawing, sizeThatFits, textHeight),
// once for all the edits made since, laying out again only the kilobyte or
// two from the first change on; a frame that shows the same text lays out
// nothing and draws only the lines it shows. So keys typed at the end of a
// text of many pages (a long paste) cost each frame a window or two per
// layout kept, and a scroll a few lines.

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/LaidOutText.h"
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
  // The height of the text laid out `width` wide with its font and the
  // given wrapping (no insets); kept like the view's own layouts.
  double textHeight(double width, LineBreakMode wrap) const;
  // Layouts made or brought up to date so far (one per width and wrapping
  // asked for after a change of the text or its style).
  uint64_t layoutsMade() const { return layoutsMade_; }
  // The windows of a kilobyte or so those layouts laid out (see
  // LaidOutText.h).
  uint64_t windowsLaidOut() const { return windowsLaidOut_; }
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;
  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;

  struct Editor;

 private:
  // An edit came from the keyboard: take the editor's text.
  void edited();
  // The text laid out `width` wide with the given wrapping, brought up to
  // date with the text and its style when asked for.
  const LaidOutText& laidOut(double width, LineBreakMode wrap) const;

  struct Kept {
    uint64_t version = 0;
    double width = 0;
    LineBreakMode wrap = LineBreakMode::WordWrap;
    LaidOutText text;
  };
  // A few, the one used last at the end: the view's own width and whatever
  // its owner measures beside it.
  mutable std::vector<Kept> kept_;
  mutable uint64_t layoutsMade_ = 0, windowsLaidOut_ = 0;
  bool editable_ = false;
  std::shared_ptr<UITextField> editor_;
  std::unique_ptr<Editor> editorDelegate_;
};

}  // namespace plat
