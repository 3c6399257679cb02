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
#include <string_view>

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

// What a view that shows at most `lines` lines of `text`, `width` points
// wide, in a font of `fontSize` points or more, can show of it: the text up
// to its `lines`-th line break, and of that no more characters than the
// lines can hold (the narrowest letter being a fifth of the font's size,
// twice that many for word wrapping), each cluster of marks cut short. A
// text of any length costs a view laying out this part no more than its
// size asks. `cut` when the text goes on past the part with more than line
// breaks. A paragraph cut before its first letter that sets a direction
// keeps that direction through a mark.
// The width a view lays a line out in when nothing else bounds it: wider
// than any screen the program shows.
inline constexpr double kWidestLine = 2048;

struct TextPart {
  std::string text;
  bool cut = false;
};
TextPart textPart(std::string_view text, int lines, double width, double fontSize);

// The longest start of `text`'s first line that holds at most `most`
// characters (code points) and ends where a cluster does (never between a
// letter and its marks): what a field for a short text, such as a name,
// keeps of a paste.
std::string_view firstLineStart(std::string_view text, size_t most);

}  // namespace plat
