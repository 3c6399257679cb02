/*
 * Holds the one screen object, built on first use, and a separate global for the idiom, Phone
 * until set.
 */
#include "ui/UIScreen.h"

namespace plat {

namespace {
UserInterfaceIdiom gIdiom = UserInterfaceIdiom::Phone;
}

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

UserInterfaceIdiom UIScreen::userInterfaceIdiom() { return gIdiom; }
void UIScreen::setUserInterfaceIdiom(UserInterfaceIdiom idiom) { gIdiom = idiom; }

}  // namespace plat
