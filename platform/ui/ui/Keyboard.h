#pragma once
// The on-screen keyboard: shown while a text field has the focus, drawn at
// the bottom of that field's window, and the way keys reach the field.
//
// Its height depends on the device and the interface's orientation (phone
// 216 points upright, 162 turned; tablet 264 and 352). Showing and hiding
// slide it in and out over kSlideDuration and post the will- notice at the
// start and the did- notice at the end (no object); the user info carries
// the frames before and after under kKeyboardFrameBeginUserInfoKey and
// kKeyboardFrameEndUserInfoKey, in the screen's fixed upright coordinates
// (UIScreen bounds), so that a keyboard of a turned interface has its
// height as its frame's width. Moving the focus from one field to another
// keeps the keyboard up and posts nothing.
//
// type, deleteBackward and pressReturn edit the focused field as the
// desktop window's keys, a tap on a drawn key, or a test do. A paste is one
// call of type with the whole text. Main thread only.

#include <memory>
#include <string>

#include "foundation/Value.h"
#include "graphics/Geometry.h"
#include "ui/UIScreen.h"

namespace plat {

class UITextField;
class UIView;

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

class Keyboard {
 public:
  static constexpr double kSlideDuration = 0.25;

  static double height(UserInterfaceIdiom idiom, bool landscape);
  // Up, or sliding in.
  static bool isVisible();
  // The drawn keyboard while it is up, else null.
  static UIView* view();

  // Edit the focused field; false when no field has the focus.
  static bool type(const std::string& text);
  static bool deleteBackward();
  static bool pressReturn();

  // A frame of the notices' user info (empty when absent).
  static CGRect frameFromUserInfo(const Value& userInfo, const char* key);

  // The text fields tell it where the focus went (null: nowhere).
  static void focusChanged(UITextField* field);
};

}  // namespace plat
