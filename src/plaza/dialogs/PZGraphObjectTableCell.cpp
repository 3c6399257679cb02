/*
 * Lays out one picker row by hand: a picture, a title with an optional suffix label, a subtitle,
 * and a spinner made on first use. The setters store their value in a label, a view or a flag and
 * mark the row for layout; layoutSubviews then reads the values back and chooses frames and hiding
 * by which of them are empty. An empty suffix stands for a missing suffix label too. Cells are
 * reused, so a part that is not set anew keeps what the former row showed.
 */
#include "plaza/dialogs/PZGraphObjectTableCell.h"

#include <algorithm>
#include <utility>

#include "graphics/Text.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"

namespace {
constexpr double kPictureMargin = 1;
constexpr double kPictureSize = 40;
constexpr double kTextMargin = 4;
constexpr double kTitleHeight = 20;
// Below a title that runs from 3 to 23 the subtitle starts at once, and it ends at 38 of the row's
// 43 points.
constexpr double kSubtitleTop = 23;
constexpr double kSubtitleHeight = 15;
constexpr double kTitleFontSize = 16;
constexpr double kSubtitleFontSize = 12;

plat::Font titleFont(bool bold) {
  return bold ? plat::Font::boldSystemFont(kTitleFontSize) : plat::Font::systemFont(kTitleFontSize);
}
}  // namespace

PZGraphObjectTableCell::PZGraphObjectTableCell(plat::TableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  setSelectionStyle(plat::TableViewCellSelectionStyle::None);
  pictureView_ = std::make_shared<plat::UIImageView>();
  pictureView_->setClipsToBounds(true);
  pictureView_->setContentMode(plat::ContentMode::ScaleAspectFill);
  contentView().addSubview(pictureView_);
  contentView().setClipsToBounds(true);
  detailTextLabel().setFont(plat::Font::systemFont(kSubtitleFontSize));
  detailTextLabel().setTextColor(plat::Color{0.4, 0.6, 0.8, 1.0});
  updateFonts();
}

PZGraphObjectTableCell::~PZGraphObjectTableCell() = default;

void PZGraphObjectTableCell::setBoldTitle(bool bold) {
  boldTitle_ = bold;
  updateFonts();
  setNeedsLayout();
}

void PZGraphObjectTableCell::setBoldTitleSuffix(bool bold) {
  boldTitleSuffix_ = bold;
  updateFonts();
  setNeedsLayout();
}

const std::string& PZGraphObjectTableCell::title() { return textLabel().text(); }
void PZGraphObjectTableCell::setTitle(std::string title) {
  textLabel().setText(std::move(title));
  setNeedsLayout();
}

const std::string& PZGraphObjectTableCell::subtitle() { return detailTextLabel().text(); }
void PZGraphObjectTableCell::setSubtitle(std::string subtitle) {
  detailTextLabel().setText(std::move(subtitle));
  setNeedsLayout();
}

std::string PZGraphObjectTableCell::titleSuffix() const {
  return titleSuffixLabel_ ? titleSuffixLabel_->text() : std::string();
}
void PZGraphObjectTableCell::setTitleSuffix(std::string suffix) {
  // An empty suffix makes no label, but it does empty an existing one, so a reused cell loses the
  // former row's suffix.
  if (!suffix.empty() && !titleSuffixLabel_) createTitleSuffixLabel();
  if (titleSuffixLabel_) titleSuffixLabel_->setText(std::move(suffix));
  setNeedsLayout();
}

plat::Image PZGraphObjectTableCell::picture() const { return pictureView_->image(); }
void PZGraphObjectTableCell::setPicture(const plat::Image& picture) {
  pictureView_->setImage(picture);
  setNeedsLayout();
}

void PZGraphObjectTableCell::createTitleSuffixLabel() {
  titleSuffixLabel_ = std::make_shared<plat::UILabel>();
  contentView().addSubview(titleSuffixLabel_);
  // The new label has missed the earlier font changes, so they are applied again.
  updateFonts();
}

void PZGraphObjectTableCell::startAnimatingActivityIndicator() {
  if (!activityIndicator_) {
    activityIndicator_ = std::make_shared<plat::UIActivityIndicatorView>(plat::UIActivityIndicatorView::Style::Gray);
    activityIndicator_->setHidesWhenStopped(true);
    addSubview(activityIndicator_);
  }
  // The centre is worked out at each start from the bounds of that moment: 320 by 43 points put it
  // at 160, 21.5.
  const plat::CGRect b = bounds();
  activityIndicator_->setCenter({b.minX() + b.width() / 2, b.minY() + b.height() / 2});
  activityIndicator_->startAnimating();
}

void PZGraphObjectTableCell::stopAnimatingActivityIndicator() {
  if (activityIndicator_) activityIndicator_->stopAnimating();
}

void PZGraphObjectTableCell::updateFonts() {
  textLabel().setFont(titleFont(boldTitle_));
  if (titleSuffixLabel_) titleSuffixLabel_->setFont(titleFont(boldTitleSuffix_));
}

void PZGraphObjectTableCell::layoutSubviews() {
  // The base class places its own labels, so it goes first and the frames set below win.
  UITableViewCell::layoutSubviews();
  updateFonts();
  const bool hasPicture = !picture().isNull();
  const bool hasSubtitle = !subtitle().empty();
  const std::string suffix = titleSuffix();
  const double pictureSize = hasPicture ? kPictureSize : 0;
  pictureView_->setFrame({kPictureMargin, kPictureMargin, pictureSize, pictureSize});
  // Text starts at 40 + 2 + 4 = 46 beside a picture and at 4 without one; a content width of 320
  // then leaves it 270 or 312 points.
  const double left = hasPicture ? kPictureSize + 2 * kPictureMargin + kTextMargin : kTextMargin;
  const double width = contentView().bounds().width() - (left + kTextMargin);
  // A title alone takes 11 to 31, near the middle of the row.
  const double titleTop = hasSubtitle ? 3 : 11;
  detailTextLabel().setFrame({left, kSubtitleTop, width, kSubtitleHeight});
  if (suffix.empty()) {
    textLabel().setFrame({left, titleTop, width, kTitleHeight});
  } else {
    const plat::TextStyle style{titleFont(boldTitle_), plat::TextAlignment::Left, plat::LineBreakMode::Clip, 1};
    // The label's own measure of the title (a name from the social
    // network, of any length): no more of it than a line shows.
    const double titleWidth = std::min(std::max(0.0, width),
                                       textLabel().sizeThatFits({}).width + plat::measureText(" ", style).width);
    // With 270 points to share, a title of 100 and a space of 4 get 104, and the suffix the other
    // 166 from x = 150. A title too long for the line is held to 270, which leaves the suffix no
    // width.
    textLabel().setFrame({left, titleTop, titleWidth, kTitleHeight});
    titleSuffixLabel_->setFrame({left + titleWidth, titleTop, width - titleWidth, kTitleHeight});
  }
  pictureView_->setHidden(!hasPicture);
  detailTextLabel().setHidden(!hasSubtitle);
  if (titleSuffixLabel_) titleSuffixLabel_->setHidden(suffix.empty());
}
