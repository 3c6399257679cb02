#pragma once
// A row of the transposition page: the note name of the transposition, its
// number, and the check picture on the chosen row, laid out as the
// "KOVTransTableViewCell" layout places them.

#include <memory>

#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UITableViewCell.h"

class KOVTransTableViewCell final : public plat::UITableViewCell {
 public:
  explicit KOVTransTableViewCell(std::string reuseIdentifier);

  plat::UILabel& lblTitle() { return *lblTitle_; }
  plat::UILabel& lblValue() { return *lblValue_; }
  plat::UIImageView& imgCheck() { return *imgCheck_; }
  // The check picture shows exactly while the row is the chosen one.
  bool isChosen() const { return chosen_; }
  void setChosen(bool chosen);

  void layoutSubviews() override;

 private:
  std::shared_ptr<plat::UILabel> lblTitle_, lblValue_;
  std::shared_ptr<plat::UIImageView> imgCheck_;
  bool chosen_ = false;
};
