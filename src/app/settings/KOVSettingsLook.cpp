/*
 * Builds the shared pieces of the settings pages on request: a font, a picture from the bundle, a
 * white root view that hands its bounds to a layout function, and a Subtitle cell. Nothing is kept
 * between calls.
 */
#include "app/settings/KOVSettingsLook.h"

#include "foundation/Bundle.h"
#include "ui/UIScreen.h"

namespace KOVSettingsLook {

namespace {

class PageView final : public plat::UIView {
 public:
  explicit PageView(std::function<void(const plat::CGRect&)> layout)
      : plat::UIView(plat::UIScreen::mainScreen().bounds()), layout_(std::move(layout)) {}
  void layoutSubviews() override {
    // An empty function is allowed and leaves the subviews where they are.
    if (layout_) layout_(bounds());
  }

 private:
  std::function<void(const plat::CGRect&)> layout_;
};

}  // namespace

// Where the face is missing, the next family of the list answers.
plat::Font font(double size) { return {"Apple SD Gothic Neo, Helvetica", size, false}; }

plat::Image bundleImage(const std::string& name) {
  // The suffix comes off because the type is passed separately: "wavSineB.png" looks up
  // "wavSineB". The length must exceed 4, so a bare ".png" keeps its name.
  const bool hasType = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
  const std::string path =
      plat::Bundle::mainBundle().pathForResource(hasType ? name.substr(0, name.size() - 4) : name, "png");
  return path.empty() ? plat::Image{} : plat::Image::fromFile(path, 1.0);
}

std::shared_ptr<plat::UIView> makePageView(std::function<void(const plat::CGRect&)> layout) {
  auto v = std::make_shared<PageView>(std::move(layout));
  v->setBackgroundColor(plat::Color::white(1));
  return v;
}

std::shared_ptr<plat::UITableViewCell> subtitleCell(plat::UITableView& table, const std::string& identifier) {
  std::shared_ptr<plat::UITableViewCell> cell = table.dequeueReusableCell(identifier);
  if (!cell) cell = std::make_shared<plat::UITableViewCell>(plat::TableViewCellStyle::Subtitle, identifier);
  return cell;
}

}  // namespace KOVSettingsLook
