#pragma once
// A row of the cross-promotion table: icon, title and a detail of at most
// two lines, its content shifted right to leave a 130-point band at the
// left where the table's background shows. The row stays clear when
// selected.

#include <string>

#include "ui/UITableViewCell.h"

class KOVADExchangerTabelViewCell : public plat::UITableViewCell {
 public:
  static constexpr double kBandWidth = 130;

  KOVADExchangerTabelViewCell(plat::TableViewCellStyle style, std::string reuseIdentifier);

  void layoutSubviews() override;
  void setSelected(bool selected) override;
};
