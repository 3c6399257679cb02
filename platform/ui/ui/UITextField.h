#pragma once
// A one-line editable text: a control that shows its text (or a grey
// placeholder while empty), takes the keyboard's focus when tapped or asked
// to, and lets its delegate allow or refuse each change before it is made.
//
// Text is UTF-8; ranges handed to the delegate count UTF-16 code units, as
// StringWrapper counts them, so that "C♯" is two units and a character
// outside the basic plane is two. The caret always stands at the end:
// typing and pasting append, deleting takes the last character.
//
// One field at a time has the focus, process-wide (the keyboard is the
// screen's, not a window's); see Keyboard.h for what types into it. A field
// asked to take the focus while it is in no window takes it when it is
// added to one. Main thread only.

#include <cstdint>
#include <string>

#include "graphics/LaidOutText.h"
#include "graphics/Text.h"
#include "ui/UIControl.h"

namespace plat {

class UITextField;

// Sent when the text changed by editing (not by setText).
inline constexpr uint32_t kControlEventEditingChanged = 1u << 17;
// Posted (object: the field) after each such change, once the action ran.
inline constexpr const char* UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";

enum class KeyboardType { Default, NumbersAndPunctuation, DecimalPad };
enum class ReturnKeyType { Default, Next, Done };

// A span of UTF-16 code units.
struct TextRange {
  int64_t location = 0, length = 0;
  bool operator==(const TextRange&) const = default;
};

class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual void textFieldDidBeginEditing(UITextField&) {}
  // Before `range` of the text is replaced by `replacement` (empty for a
  // deletion); false leaves the text as it is.
  virtual bool shouldChangeCharactersInRange(UITextField&, TextRange, const std::string& replacement) {
    (void)replacement;
    return true;
  }
  // The return key; the field never inserts a line break whatever the answer.
  virtual bool textFieldShouldReturn(UITextField&) { return true; }
  virtual void textFieldDidEndEditing(UITextField&) {}
};

class UITextField : public UIControl {
 public:
  explicit UITextField(const CGRect& frame = {});
  ~UITextField() override;

  const std::string& text() const { return text_; }
  // Replaces the text without asking the delegate.
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);
  const Font& font() const { return font_; }
  void setFont(const Font& font);
  Color textColor() const { return textColor_; }
  void setTextColor(const Color& c);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a);
  KeyboardType keyboardType() const { return keyboardType_; }
  void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
  ReturnKeyType returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(ReturnKeyType t) { returnKeyType_ = t; }
  // Not owned.
  UITextFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(UITextFieldDelegate* delegate) { delegate_ = delegate; }

  // Focus. Taking it ends the editing of the field that had it; a disabled
  // field refuses it. Losing it with no other field taking it over hides the
  // keyboard.
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;
  static UITextField* focused();

  // Editing at the caret, as keys and pastes do; each asks the delegate.
  void insertText(const std::string& text);
  void deleteBackward();
  void pressReturn();

  // Length of the text in UTF-16 code units.
  int64_t textLength16() const;

  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
  void didMoveToWindow() override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

  // Bytes of the text (or placeholder) the field lays out to show it.
  size_t bytesLaidOut() const { return shown_.length(); }

 private:
  bool replace(TextRange range, const std::string& replacement);
  // The part of the text the field shows, laid out; made again once the
  // text, the placeholder, the font or the width changed.
  const LaidOutText& shownLine(double width);

  std::string text_, placeholder_;
  Font font_;
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Left;
  KeyboardType keyboardType_ = KeyboardType::Default;
  ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
  UITextFieldDelegate* delegate_ = nullptr;
  bool pendingFocus_ = false;
  LaidOutText shown_;
  bool shownValid_ = false;
  double shownWidth_ = 0;
};

}  // namespace plat
