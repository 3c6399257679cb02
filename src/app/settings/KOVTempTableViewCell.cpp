/*
 * Builds an editor row from a title and a text field in the cell's content view, and places both
 * again at each layout according to whether the title is hidden.
 */
#include "app/settings/KOVTempTableViewCell.h"

#include "app/settings/KOVSettingsLook.h"

KOVTempTableViewCell::KOVTempTableViewCell(std::string reuseIdentifier)
    : plat::UITableViewCell(plat::TableViewCellStyle::Subtitle, std::move(reuseIdentifier)),
      lblTitle_(std::make_shared<plat::UILabel>()),
      tfValue_(std::make_shared<plat::UITextField>()) {
  lblTitle_->setFont(KOVSettingsLook::font(17));
  tfValue_->setFont(KOVSettingsLook::font(17));
  tfValue_->setTextColor(plat::Color::rgb255(56, 84, 135));
  contentView().addSubview(lblTitle_);
  contentView().addSubview(tfValue_);
}

void KOVTempTableViewCell::layoutSubviews() {
  // The base class goes first, as the content view's bounds are read next.
  plat::UITableViewCell::layoutSubviews();
  const plat::CGRect b = contentView().bounds();
  // Without a title the field takes the whole row.
  const double left = lblTitle_->isHidden() ? 15 : 15 + kTitleWidth;
  lblTitle_->setFrame({15, 0, kTitleWidth - 5, b.height()});
  // With a title the field starts at 125, 5 points after the title's end at 120; a content width
  // of 320 leaves it 180.
  tfValue_->setFrame({left, 0, b.width() - left - 15, b.height()});
}
