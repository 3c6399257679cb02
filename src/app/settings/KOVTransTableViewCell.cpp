/*
 * Builds a title, a value and a check picture once and spreads them over the content width in each
 * layout pass.
 */
#include "app/settings/KOVTransTableViewCell.h"

#include "app/settings/KOVSettingsLook.h"

KOVTransTableViewCell::KOVTransTableViewCell(std::string reuseIdentifier)
    : plat::UITableViewCell(plat::TableViewCellStyle::Default, std::move(reuseIdentifier)),
      lblTitle_(std::make_shared<plat::UILabel>()),
      lblValue_(std::make_shared<plat::UILabel>()),
      imgCheck_(std::make_shared<plat::UIImageView>(KOVSettingsLook::bundleImage("imgCheck"))) {
  lblValue_->setTextAlignment(plat::TextAlignment::Right);
  lblValue_->setTextColor(KOVSettingsLook::kDetailGrey);
  imgCheck_->setContentMode(plat::ContentMode::Center);
  contentView().addSubview(lblTitle_);
  contentView().addSubview(lblValue_);
  contentView().addSubview(imgCheck_);
  // Hides the picture, so that it agrees with chosen_ from the start.
  setChosen(false);
}

void KOVTransTableViewCell::setChosen(bool chosen) {
  chosen_ = chosen;
  imgCheck_->setHidden(!chosen);
}

void KOVTransTableViewCell::layoutSubviews() {
  plat::UITableViewCell::layoutSubviews();
  const plat::CGRect b = contentView().bounds();
  imgCheck_->setFrame({8, (b.height() - 24) / 2, 24, 24});
  // In a content view 320 wide the title spans 40 to 240 and the value 245 to 305, so the two do
  // not overlap.
  lblTitle_->setFrame({40, 0, b.width() - 120, b.height()});
  lblValue_->setFrame({b.width() - 75, 0, 60, b.height()});
}
