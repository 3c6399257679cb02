#pragma once
// A transparent ring of labels: the "/"-separated names of string A evenly
// spaced clockwise from the top, each with the entry of the same place in
// string B (its mark) just to its upper right. It knows nothing of notes
// and never takes touches. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Text.h"
#include "ui/UIView.h"

namespace plat {
class UILabel;
}

class KOVDialGaugeView : public plat::UIView {
 public:
  static constexpr plat::Color kTextColor = plat::Color::rgb255(115, 115, 115);

  // A gauge 2r x 2r with its labels, centred on the circle of radius r.
  // radius() and the stored strings stay unset: they follow only
  // initDialGauge and the setters.
  KOVDialGaugeView(float radius, const std::string& stringA, const std::string& stringB);
  // An empty gauge.
  explicit KOVDialGaugeView(const plat::CGRect& frame = {});

  // Sets the radius and the strings of an existing gauge and rebuilds.
  void initDialGauge(float radius, const std::string& stringA, const std::string& stringB);
  // Takes effect at the next rebuild.
  void setRadius(float radius);
  void setStringA(const std::string& s);
  void setStringB(const std::string& s);
  float radius() const { return radius_; }
  const std::string& stringA() const { return stringA_; }
  const std::string& stringB() const { return stringB_; }

  // Replaces every label with the ring for A and B.
  void initControls(const std::string& stringA, const std::string& stringB);
  // Places one name, centred `radius` from the middle at `angle` degrees
  // clockwise from the top, and its mark.
  void addWordsWithAngle(float angle, float radius, const plat::Font& fontA, const plat::Font& fontB,
                         const std::string& name, const std::string& mark);
  // Removes every label, logging each name.
  void removeAllLabel();

  const std::vector<std::shared_ptr<plat::UILabel>>& names() const { return arrLabelBigger_; }
  const std::vector<std::shared_ptr<plat::UILabel>>& marks() const { return arrLabelSmaller_; }

 private:
  void removeLabels();

  float radius1_ = 0;
  std::vector<std::shared_ptr<plat::UILabel>> arrLabelBigger_, arrLabelSmaller_;
  float radius_ = 0;
  std::string stringA_, stringB_;
};
