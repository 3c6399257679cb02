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

bool continuesCluster(uint32_t c) {
  if (g_unichar_ismark(c)) return true;
  if (g_unichar_type(c) != G_UNICODE_FORMAT) return false;
  // The direction marks, embeddings, overrides and isolates stay: they set
  // the levels of what follows them.
  return !(c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069));
}

namespace {

// The byte after the character at `i`, never past the text.
size_t nextCharacter(std::string_view s, size_t i) {
  return std::min(s.size(), i + size_t(g_utf8_skip[static_cast<unsigned char>(s[i])]));
}

}  // namespace

ShortClusters shortenClusters(std::string_view s, size_t from, size_t most) {
  ShortClusters out;
  size_t i = from, following = 0;
  while (i < s.size() && out.starts.size() < most) {
    const size_t next = nextCharacter(s, i);
    const uint32_t c = g_utf8_get_char_validated(s.data() + i, gssize(next - i));
    following = continuesCluster(c) ? following + 1 : 0;
    if (following < kClusterMost) {
      out.starts.push_back(out.text.size());
      out.text.append(s, i, next - i);
    }
    i = next;
  }
  out.end = i;
  return out;
}

size_t startKeeping(std::string_view s, size_t most) {
  size_t kept = 0, following = 0, i = s.size();
  while (i > 0 && kept < most) {
    do --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80);
    if (continuesCluster(g_utf8_get_char_validated(s.data() + i, gssize(nextCharacter(s, i) - i)))) {
      ++following;
    } else {
      kept += 1 + std::min(following, kClusterMost - 1);
      following = 0;
    }
  }
  return i;
}

}  // namespace plat::detail

namespace plat {

CGSize measureText(const std::string& text, const TextStyle& style, double maxWidth) {
  detail::Layout l = detail::makeLayout(text, style, maxWidth);
  g_object_unref(l.layout);
  return {std::ceil(l.width), std::ceil(l.height)};
}

namespace {

// The length of the line break at byte i (LF, CR, CR LF, U+2028, U+2029),
// 0 when none starts there.
size_t lineBreakAt(std::string_view s, size_t i) {
  if (s[i] == '\n') return 1;
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (s[i] == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) return 3;
  return 0;
}

PangoDirection baseDirection(std::string_view s) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return pango_find_base_dir(s.data(), int(s.size()));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

std::string_view firstLineStart(std::string_view text, size_t most) {
  size_t cut = 0, i = 0;
  for (size_t characters = 0; i < text.size() && lineBreakAt(text, i) == 0; ++characters) {
    const size_t next = std::min(text.size(), i + size_t(g_utf8_skip[static_cast<unsigned char>(text[i])]));
    // A cut may come before a character that starts a cluster.
    if (!detail::continuesCluster(g_utf8_get_char_validated(text.data() + i, gssize(next - i)))) cut = i;
    if (characters == most) return text.substr(0, cut);
    i = next;
  }
  return text.substr(0, i);
}

TextPart textPart(std::string_view text, int lines, double width, double fontSize) {
  const size_t perLine = size_t(std::max(0.0, width) / (0.2 * std::max(1.0, fontSize))) + 8;
  const size_t most = lines <= 1 ? perLine : 2 * perLine * size_t(lines);
  // The end of the lines shown.
  size_t end = 0, lineStart = 0;
  for (int line = 0; end < text.size() && end - lineStart < 4 * most;) {
    const size_t at = lineBreakAt(text, end);
    if (at == 0) {
      ++end;
      continue;
    }
    if (++line >= std::max(1, lines)) break;
    end += at;
    lineStart = end;
  }
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  const detail::ShortClusters kept = detail::shortenClusters(text.substr(0, end), 0, most);
  TextPart part{kept.text, false};
  for (size_t i = kept.end; i < text.size() && !part.cut;) {
    const size_t at = lineBreakAt(text, i);
    part.cut = at == 0;
    i += at;
  }
  if (!part.cut) return part;
  // The last paragraph kept takes its direction from its first letter that
  // sets one, which may lie past the cut.
  size_t last = 0;
  for (size_t i = 0; i < part.text.size();) {
    const size_t at = lineBreakAt(part.text, i);
    i += std::max<size_t>(at, 1);
    if (at > 0) last = i;
  }
  if (baseDirection(std::string_view(part.text).substr(last)) == PANGO_DIRECTION_NEUTRAL) {
    size_t paragraphEnd = kept.end;
    while (paragraphEnd < text.size() && lineBreakAt(text, paragraphEnd) == 0) ++paragraphEnd;
    if (baseDirection(text.substr(kept.end, paragraphEnd - kept.end)) == PANGO_DIRECTION_RTL) {
      part.text.insert(last, "\u200F");
    }
  }
  return part;
}

}  // namespace plat
