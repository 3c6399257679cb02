#pragma once
// Fonts and text layout through pango over fontconfig.
//
// Faces are asked for by family name. The layer keeps a fontconfig
// configuration of its own: only the Liberation and DejaVu files that
// scripts/install-deps installs, "Helvetica" and "Arial" bound to Liberation
// Sans (same metrics), "Times" to Liberation Serif, "Courier" to Liberation
// Mono, and every other family to DejaVu Sans; beside them the fonts of the
// main bundle's fonts/ directory (the title font "Hero"), as the bundle
// stands when text is first laid out. No system font or setting takes part. Layout runs at 72 units per inch with hinting off, so one unit
// is one point and a measured size depends only on those files, never on the
// machine, the surface drawn to or its scale.

#include <string>

#include "graphics/Geometry.h"

namespace plat {

struct Font {
  std::string family = "Helvetica";
  double size = 17;
  bool bold = false;

  static Font systemFont(double size) { return {"Helvetica", size, false}; }
  static Font boldSystemFont(double size) { return {"Helvetica", size, true}; }
  friend bool operator==(const Font&, const Font&) = default;
};

enum class TextAlignment { Left, Center, Right };

enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

struct TextStyle {
  Font font;
  TextAlignment alignment = TextAlignment::Left;
  LineBreakMode lineBreak = LineBreakMode::WordWrap;
  int numberOfLines = 0;  // 0: as many as fit
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The size the text takes when laid out `maxWidth` wide (0: unbounded, one
// line per paragraph), rounded up to whole points.
CGSize measureText(const std::string& text, const TextStyle& style, double maxWidth = 0);

}  // namespace plat
