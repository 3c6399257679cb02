#pragma once
// PZGraphObjectTableCell: a picker's row. A picture on the left (40 points
// square), a title with an optional suffix after it (each may be bold) and
// an optional subtitle below, or a spinner centred on the row while more
// rows are loading.

#include <memory>
#include <string>

#include "graphics/Image.h"
#include "ui/UITableViewCell.h"

namespace plat {
class UIActivityIndicatorView;
}

class PZGraphObjectTableCell : public plat::UITableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "pzTableCell";
  static double rowHeight() { return 43; }

  PZGraphObjectTableCell(plat::TableViewCellStyle style = plat::TableViewCellStyle::Subtitle,
                         std::string reuseIdentifier = kReuseIdentifier);
  ~PZGraphObjectTableCell() override;

  bool boldTitle() const { return boldTitle_; }
  void setBoldTitle(bool bold);
  bool boldTitleSuffix() const { return boldTitleSuffix_; }
  void setBoldTitleSuffix(bool bold);

  // Texts: empty is none.
  const std::string& title();
  void setTitle(std::string title);
  const std::string& subtitle();
  void setSubtitle(std::string subtitle);
  std::string titleSuffix() const;
  // A text makes the suffix label first when there is none.
  void setTitleSuffix(std::string suffix);
  plat::Image picture() const;
  void setPicture(const plat::Image& picture);

  plat::UIImageView& pictureView() { return *pictureView_; }
  // Null until first used.
  plat::UILabel* titleSuffixLabel() { return titleSuffixLabel_.get(); }
  plat::UIActivityIndicatorView* activityIndicator() { return activityIndicator_.get(); }

  void startAnimatingActivityIndicator();
  void stopAnimatingActivityIndicator();
  void updateFonts();
  void createTitleSuffixLabel();
  void layoutSubviews() override;

 private:
  bool boldTitle_ = false, boldTitleSuffix_ = false;
  std::shared_ptr<plat::UIImageView> pictureView_;
  std::shared_ptr<plat::UILabel> titleSuffixLabel_;
  std::shared_ptr<plat::UIActivityIndicatorView> activityIndicator_;
};
