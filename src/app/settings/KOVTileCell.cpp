/*
 * Builds the row's three views once, in the constructor, and places them again in each layout pass
 * from the content view's current size, so the cell follows the width the table gives it.
 */
#include "app/settings/KOVTileCell.h"

KOVTileCell::KOVTileCell(std::string reuseIdentifier)
    : plat::UITableViewCell(plat::TableViewCellStyle::Subtitle, std::move(reuseIdentifier)),
      lblTile_(std::make_shared<plat::UILabel>()),
      txtInfo_(std::make_shared<plat::UITextView>()),
      imgPreview_(std::make_shared<plat::UIImageView>()) {
  setFrame({0, 0, 320, kHeight});
  imgPreview_->setContentMode(plat::ContentMode::ScaleAspectFit);
  txtInfo_->setBackgroundColor(plat::Color::clear());
  txtInfo_->setTextColor(plat::Color::white(0.35));
  txtInfo_->setUserInteractionEnabled(false);
  contentView().addSubview(imgPreview_);
  contentView().addSubview(lblTile_);
  contentView().addSubview(txtInfo_);
}

void KOVTileCell::layoutSubviews() {
  plat::UITableViewCell::layoutSubviews();
  const plat::CGRect b = contentView().bounds();
  // Centred vertically: at a content height of 150 the picture starts at y = (150 - 90) / 2 = 30.
  imgPreview_->setFrame({10, (b.height() - 90) / 2, 120, 90});
  lblTile_->setFrame({140, 12, b.width() - 148, 24});
  txtInfo_->setFrame({135, 36, b.width() - 140, b.height() - 44});
}
