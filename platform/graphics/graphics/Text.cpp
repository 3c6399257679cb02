#include "graphics/Text.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Bundle.h"

#include "graphics/TextLayout.h"

namespace plat::detail {

namespace {

// The font files scripts/install-deps installs, added one by one: pictures
// and measurements must not change with whatever else a machine has (another
// package's Helvetica substitute, say), so nothing else of the system's
// fonts or configuration is read.
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-BoldItalic.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSerif-Italic.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSerif-BoldItalic.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Italic.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-BoldItalic.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
    // Last, for the Chinese letters the others lack (texts that come from
    // a service or a string table).
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
};

// The names the code asks for, bound strongly so that they win over any
// family a pattern may also carry; every other family ends at sans-serif,
// which is DejaVu Sans.
constexpr const char* kAliases = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="strong"><family>Helvetica</family><prefer><family>Liberation Sans</family></prefer></alias>
  <alias binding="strong"><family>Arial</family><prefer><family>Liberation Sans</family></prefer></alias>
  <alias binding="strong"><family>Times</family><prefer><family>Liberation Serif</family></prefer></alias>
  <alias binding="strong"><family>Times New Roman</family><prefer><family>Liberation Serif</family></prefer></alias>
  <alias binding="strong"><family>Courier</family><prefer><family>Liberation Mono</family></prefer></alias>
  <alias binding="strong"><family>Courier New</family><prefer><family>Liberation Mono</family></prefer></alias>
  <match target="pattern"><edit name="family" mode="append_last"><string>sans-serif</string></edit></match>
  <alias binding="strong"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="strong"><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias binding="strong"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
)";

// The fonts the program brings along: the TrueType and OpenType files of
// fonts/ in the main bundle as it stands when text is first laid out, in
// name order.
std::vector<std::string> bundleFontFiles() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(Bundle::mainBundle().bundlePath()) / "fonts", error)) {
    const std::string extension = entry.path().extension().string();
    if ((extension == ".ttf" || extension == ".otf") && entry.is_regular_file(error)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Built once for the process and shared by every thread's font map.
FcConfig* layerFontConfig() {
  static FcConfig* const config = [] {
    FcConfig* c = FcConfigCreate();
    FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(kAliases), FcTrue);
    std::error_code error;
    for (const char* file : kFontFiles) {
      if (std::filesystem::is_regular_file(file, error)) FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(file));
    }
    for (const std::string& file : bundleFontFiles()) {
      FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(file.c_str()));
    }
    return c;
  }();
  return config;
}

// One fixed context per thread (pango objects are not shared across
// threads): 72 dpi and no hinting, so metrics never depend on a surface.
PangoContext* layoutContext() {
  thread_local struct Holder {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = nullptr;
    Holder() {
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), layerFontConfig());
      pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
      context = pango_font_map_create_context(map);
      cairo_font_options_t* options = cairo_font_options_create();
      cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
      cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
      cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
      pango_cairo_context_set_font_options(context, options);
      cairo_font_options_destroy(options);
      pango_context_set_round_glyph_positions(context, FALSE);
    }
    ~Holder() {
      g_object_unref(context);
      g_object_unref(map);
    }
  } holder;
  return holder.context;
}

}  // namespace

Layout makeLayout(const std::string& text, const TextStyle& style, double width) {
  PangoLayout* layout = pango_layout_new(layoutContext());
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, style.font.family.c_str());
  pango_font_description_set_absolute_size(font, style.font.size * PANGO_SCALE);
  pango_font_description_set_weight(font, style.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));

  if (width > 0) pango_layout_set_width(layout, static_cast<int>(std::lround(width * PANGO_SCALE)));
  switch (style.alignment) {
    case TextAlignment::Left: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    case TextAlignment::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case TextAlignment::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
  }
  bool truncates = false;
  switch (style.lineBreak) {
    case LineBreakMode::WordWrap: pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR); break;
    case LineBreakMode::CharWrap: pango_layout_set_wrap(layout, PANGO_WRAP_CHAR); break;
    case LineBreakMode::Clip: pango_layout_set_width(layout, -1); break;
    case LineBreakMode::TruncateHead: pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START), truncates = true; break;
    case LineBreakMode::TruncateTail: pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END), truncates = true; break;
    case LineBreakMode::TruncateMiddle:
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE), truncates = true;
      break;
  }
  if (truncates && width > 0) pango_layout_set_height(layout, -(style.numberOfLines > 0 ? style.numberOfLines : 1));

  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  Layout out{layout, logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE)};
  int lines = pango_layout_get_line_count(layout);
  if (style.numberOfLines > 0 && lines > style.numberOfLines) {
    // Wrapping modes cannot drop lines: show the first ones only.
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    for (int i = 1; i < style.numberOfLines; ++i) pango_layout_iter_next_line(iter);
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(iter, &y0, &y1);
    pango_layout_iter_free(iter);
    out.height = y1 / double(PANGO_SCALE);
  }
  return out;
}

}  // namespace plat::detail

namespace plat {

CGSize measureText(const std::string& text, const TextStyle& style, double maxWidth) {
  detail::Layout l = detail::makeLayout(text, style, maxWidth);
  g_object_unref(l.layout);
  return {std::ceil(l.width), std::ceil(l.height)};
}

}  // namespace plat
