/*
 * Sets names evenly around a circle, each with a smaller mark beside it. The names and marks
 * arrive as two strings separated by "/" and are paired by index. initControls is the common path:
 * it removes the old labels, splits both strings and has addWordsWithAngle create and place each
 * pair, so a change of either string rebuilds the whole ring.
 */
#include "app/displays/KOVDialGaugeView.h"

#include <cmath>
#include <numbers>

#include "app/StringWrapper.h"
#include "foundation/SystemLog.h"
#include "ui/UILabel.h"

KOVDialGaugeView::KOVDialGaugeView(const plat::CGRect& frame) : plat::UIView(frame) {
  setBackgroundColor(plat::Color::clear());
  setUserInteractionEnabled(false);
}

KOVDialGaugeView::KOVDialGaugeView(float radius, const std::string& stringA, const std::string& stringB)
    : KOVDialGaugeView(plat::CGRect{0, 0, 2.0 * radius, 2.0 * radius}) {
  radius1_ = radius;
  initControls(stringA, stringB);
}

// Stores everything first and builds once, whereas setStringA and setStringB each rebuild the
// ring.
void KOVDialGaugeView::initDialGauge(float radius, const std::string& stringA, const std::string& stringB) {
  radius_ = radius1_ = radius;
  stringA_ = stringA;
  stringB_ = stringB;
  initControls(stringA, stringB);
}

// Moves nothing by itself; the labels take the new radius at the next rebuild.
void KOVDialGaugeView::setRadius(float radius) { radius_ = radius1_ = radius; }

void KOVDialGaugeView::setStringA(const std::string& s) {
  stringA_ = s;
  initControls(stringA_, stringB_);
}

void KOVDialGaugeView::setStringB(const std::string& s) {
  stringB_ = s;
  initControls(stringA_, stringB_);
}

void KOVDialGaugeView::removeLabels() {
  for (const auto& l : arrLabelBigger_) l->removeFromSuperview();
  for (const auto& l : arrLabelSmaller_) l->removeFromSuperview();
  arrLabelBigger_.clear();
  arrLabelSmaller_.clear();
}

void KOVDialGaugeView::removeAllLabel() {
  // Logged before the removal, which empties the list.
  for (const auto& l : arrLabelBigger_) plat::systemLog(l->text());
  removeLabels();
}

void KOVDialGaugeView::initControls(const std::string& stringA, const std::string& stringB) {
  removeLabels();
  const std::vector<std::string> names = StringWrapper::split(stringA, "/"), marks = StringWrapper::split(stringB, "/");
  // Whole degrees: 12 names are 30 apart, while 7 names are 51 apart and leave 3 extra degrees
  // before the first name comes round again.
  const auto step = 360u / static_cast<unsigned>(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // A mark string shorter than the names leaves the rest without marks.
    const std::string& mark = i < marks.size() ? marks[i] : std::string();
    addWordsWithAngle(static_cast<float>(step * static_cast<unsigned>(i)), radius1_, plat::Font::systemFont(15),
                      plat::Font::systemFont(11), names[i], mark);
  }
  setNeedsDisplay();
}

void KOVDialGaugeView::addWordsWithAngle(float angle, float radius, const plat::Font& fontA, const plat::Font& fontB,
                                         const std::string& name, const std::string& mark) {
  // Angles run clockwise from the top, with y growing downward. In a 200 x 200 frame with radius
  // 100, angle 0 gives (100, 0) and angle 90 gives (200, 100).
  const double theta = static_cast<double>(180.0f - angle) * std::numbers::pi / 180.0;
  const auto w = static_cast<float>(frame().width()), h = static_cast<float>(frame().height());
  const plat::CGPoint centre{radius * std::sin(theta) + w / 2, radius * std::cos(theta) + h / 2};

  auto label = [](const std::string& text, const plat::Font& font, plat::TextAlignment align) {
    auto l = std::make_shared<plat::UILabel>();
    l->setBackgroundColor(plat::Color::clear());
    l->setTextAlignment(align);
    l->setTextColor(kTextColor);
    l->setText(text);
    l->setFont(font);
    // The frame is exactly the size of the text, so centring the label centres the words.
    l->setFrame({{0, 0}, plat::measureText(text, {font})});
    return l;
  };
  auto nameLabel = label(name, fontA, plat::TextAlignment::Right);
  nameLabel->setCenter(centre);
  auto markLabel = label(mark, fontB, plat::TextAlignment::Left);
  // Read after the name has been centred, because the mark is attached to the name's right edge,
  // one point higher than its top.
  const plat::CGRect at = nameLabel->frame();
  markLabel->setFrame({{at.minX() + at.width(), at.minY() - 1}, markLabel->frame().size});
  // Both lists keep the labels so that removeLabels can take them out of the view later.
  arrLabelBigger_.push_back(nameLabel);
  arrLabelSmaller_.push_back(markLabel);
  addSubview(nameLabel);
  addSubview(markLabel);
}
