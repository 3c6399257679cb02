/*
 * Styles the row once when it is made and ties its check mark to the selected state, which the
 * base class records first.
 */
#include "app/settings/KOVCalibTableViewCell.h"

KOVCalibTableViewCell::KOVCalibTableViewCell(std::string reuseIdentifier)
    : plat::UITableViewCell(plat::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
  textLabel().setFont({"DINPro-Medium, Helvetica", 15, false});
  textLabel().setTextColor(plat::Color::black());
  setSelectionStyle(plat::TableViewCellSelectionStyle::None);
}

void KOVCalibTableViewCell::setSelected(bool selected) {
  plat::UITableViewCell::setSelected(selected);
  setAccessoryType(selected ? plat::TableViewCellAccessory::Checkmark : plat::TableViewCellAccessory::None);
  // Set after the base call, so the background ends up clear in either state.
  setBackgroundColor(plat::Color::clear());
}
