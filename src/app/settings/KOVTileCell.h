/*
 * Wraps a label, a text view and an image view that the constructor makes, and forwards the row's
 * getters and setters to them; the cell keeps no copy of the data, so a getter reads back what the
 * view itself holds.
 */
#pragma once
// A row of the tile-set page: the tile set's name, its description and a
// preview picture, laid out as the "KOVTileCell" layout places them.

#include <memory>
#include <string>

#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UITableViewCell.h"
#include "ui/UITextView.h"

class KOVTileCell final : public plat::UITableViewCell {
 public:
  // Static, so the page can answer for the row height without a cell at hand; the constructor uses
  // it for the first frame too.
  static constexpr double kHeight = 150;
  explicit KOVTileCell(std::string reuseIdentifier);

  std::string tileName() const { return lblTile_->text(); }
  void setTileName(std::string name) { lblTile_->setText(std::move(name)); }
  std::string info() const { return txtInfo_->text(); }
  void setInfo(std::string info) { txtInfo_->setText(std::move(info)); }
  const plat::Image& image() const { return imgPreview_->image(); }
  void setImage(const plat::Image& image) { imgPreview_->setImage(image); }
  void setFontTitle(const plat::Font& font) { lblTile_->setFont(font); }
  void setFontInfo(const plat::Font& font) { txtInfo_->setFont(font); }

  plat::UILabel& lblTile() { return *lblTile_; }
  plat::UITextView& txtInfo() { return *txtInfo_; }
  plat::UIImageView& imgPreview() { return *imgPreview_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<plat::UILabel> lblTile_;
  std::shared_ptr<plat::UITextView> txtInfo_;
  std::shared_ptr<plat::UIImageView> imgPreview_;
};
