/*
 * Splits a name into stem and extension and looks the file up in the main bundle, trying the
 * doubled variant first on a dense screen.
 */
#include "ui/NamedImage.h"

#include <string>

#include "foundation/Bundle.h"
#include "ui/UIScreen.h"

namespace plat {

namespace {

Image load(const std::string& stem, std::string_view type) {
  const std::string path = Bundle::mainBundle().pathForResource(stem, type);
  return path.empty() ? Image{} : Image::fromFile(path);
}

}  // namespace

Image imageNamed(std::string_view name) {
  if (name.empty()) return {};
  const size_t dot = name.rfind('.');
  // A dot counts only after the first character and the last slash: "tick.jpg" splits, but
  // "a.b/tick" and ".tick" stay whole and take "png".
  const bool typed = dot != std::string_view::npos && dot > 0 && name.find('/', dot) == std::string_view::npos;
  const std::string stem(typed ? name.substr(0, dot) : name);
  const std::string_view type = typed ? name.substr(dot + 1) : std::string_view("png");
  const bool doubled = stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0;
  if (!doubled && UIScreen::mainScreen().scale() >= 2) {
    if (Image image = load(stem + "@2x", type)) return image;
  }
  return load(stem, type);
}

}  // namespace plat
