#pragma once
// Pango layouts for the graphics layer's own files only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/Text.h"

typedef struct _PangoLayout PangoLayout;

namespace plat::detail {

// A layout of the text `width` points wide (0: unbounded); `height` is the
// height of the lines that may show (all of them unless numberOfLines says
// fewer). The caller unrefs the layout.
struct Layout {
  PangoLayout* layout = nullptr;
  double width = 0, height = 0;
};
Layout makeLayout(const std::string& text, const TextStyle& style, double width);

// A cluster (a character and the marks and joiners after it) keeps at most
// this many code points where a one-line view lays a text out: the rest
// stack where the first ones already stand (or run past the view), and a
// letter followed by thousands of marks costs time that grows with the
// square of their number to shape.
inline constexpr size_t kClusterMost = 64;

// Whether a character belongs with the one before it: a mark, or a joiner
// or other invisible format character but those that set a direction.
bool continuesCluster(uint32_t c);

// Whole characters of a UTF-8 text from byte `from` on, each cluster cut to
// kClusterMost code points, until `most` are kept or the text ends.
struct ShortClusters {
  std::string text;
  std::vector<size_t> starts;  // the byte of `text` each character begins at
  size_t end = 0;              // the byte of the source where the reading stopped
};
ShortClusters shortenClusters(std::string_view s, size_t from, size_t most);

// Where to begin reading `s` so that shortenClusters keeps about `most`
// characters up to its end: at the start of a cluster, or at 0.
size_t startKeeping(std::string_view s, size_t most);

}  // namespace plat::detail
