#pragma once
// A row of the temperament editor: a title on the left and a text field
// filling the rest of the row. The editor sets both; the cell only lays
// them out.

#include <memory>
#include <string>

#include "ui/UILabel.h"
#include "ui/UITableViewCell.h"
#include "ui/UITextField.h"

class KOVTempTableViewCell final : public plat::UITableViewCell {
 public:
  static constexpr double kTitleWidth = 110;
  explicit KOVTempTableViewCell(std::string reuseIdentifier);

  plat::UILabel& lblTitle() { return *lblTitle_; }
  plat::UITextField& tfValue() { return *tfValue_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<plat::UILabel> lblTitle_;
  std::shared_ptr<plat::UITextField> tfValue_;
};
