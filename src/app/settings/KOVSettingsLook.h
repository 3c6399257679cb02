#pragma once
// What the settings pages share of their look: the face their texts use,
// the grey of detail texts, bundle pictures, a page's root view, their plain
// table cells, and the rule that a pushed page, asked about one orientation,
// takes portrait only.

#include <functional>
#include <memory>
#include <string>

#include "graphics/Color.h"
#include "graphics/Image.h"
#include "graphics/Text.h"
#include "ui/UITableView.h"
#include "ui/UIView.h"
#include "ui/UIViewController.h"

namespace KOVSettingsLook {

inline constexpr plat::Color kDetailGrey = plat::Color::rgb255(128, 128, 128);

// "Apple SD Gothic Neo" at a size (Helvetica's stand-in where it is missing).
plat::Font font(double size);
// A picture of the bundle by file name ("wavSineB.png") or by name without
// ".png"; an empty image when there is none.
plat::Image bundleImage(const std::string& name);
// A page's root view: `layout` places its subviews in its bounds whenever
// its size changes (the pages' layouts are built in code).
std::shared_ptr<plat::UIView> makePageView(std::function<void(const plat::CGRect& bounds)> layout);
// A cell the table has to spare under `identifier`, or a new Subtitle one.
std::shared_ptr<plat::UITableViewCell> subtitleCell(plat::UITableView& table, const std::string& identifier);
inline bool portraitOnly(plat::InterfaceOrientation o) { return o == plat::InterfaceOrientation::Portrait; }

}  // namespace KOVSettingsLook
