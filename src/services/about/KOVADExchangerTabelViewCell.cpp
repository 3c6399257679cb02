/*
 * Sets up a clear cell with a two-line detail and, at each layout, moves its content right by the
 * band's width.
 */
#include "services/about/KOVADExchangerTabelViewCell.h"

#include <algorithm>

KOVADExchangerTabelViewCell::KOVADExchangerTabelViewCell(plat::TableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  detailTextLabel().setFont(plat::Font{"Arial", 12, false});
  detailTextLabel().setLineBreakMode(plat::LineBreakMode::WordWrap);
  detailTextLabel().setNumberOfLines(2);
  setBackgroundColor(plat::Color::clear());
}

void KOVADExchangerTabelViewCell::layoutSubviews() {
  // The base layout comes first, since the shift below works on the frames it leaves.
  UITableViewCell::layoutSubviews();
  plat::CGRect content = contentView().frame();
  content.origin.x += kBandWidth;
  content.size.width -= kBandWidth;
  contentView().setFrame(content);
  // The labels were laid out for the wider content; they narrow with it.
  for (plat::UILabel* label : {&textLabel(), &detailTextLabel()}) {
    plat::CGRect f = label->frame();
    // A label narrower than the band ends at width 0, not below: 100 points would otherwise give
    // -30.
    f.size.width = std::max(0.0, f.size.width - kBandWidth);
    label->setFrame(f);
  }
  setBackgroundColor(plat::Color::clear());
}

void KOVADExchangerTabelViewCell::setSelected(bool selected) {
  // The base class acts first, so that the clear colour set afterwards has the last word.
  UITableViewCell::setSelected(selected);
  setBackgroundColor(plat::Color::clear());
}
