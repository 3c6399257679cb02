#pragma once
// A row of the concert-pitch list: black text on a clear background with no
// highlight; the selected row shows a check mark.

#include <string>

#include "ui/UITableViewCell.h"

class KOVCalibTableViewCell final : public plat::UITableViewCell {
 public:
  explicit KOVCalibTableViewCell(std::string reuseIdentifier = {});
  void setSelected(bool selected) override;
};
