/*
 * Takes the button's current centre, so a repeated call drops earlier shifts.
 */
#include "app/displays/KOVHTileButton.h"

void KOVHTileButton::awakeFromNib() {
  defaulty_ = static_cast<float>(center().y);
  setTitleFont({"Hero", 14, false});
}
