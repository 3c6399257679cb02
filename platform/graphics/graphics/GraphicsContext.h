#pragma once
// A drawing context over a cairo surface, in points with y growing down.
//
// State (colours, line width and dashes, shadow, alpha, clip, transform) is
// saved and restored as a whole with saveGState/restoreGState. The current
// path is consumed by fillPath, strokePath and clip.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Image.h"
#include "graphics/Text.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace plat {

class LaidOutText;
struct Path;

// An 8-bit mask as the phone platform's drawing library makes one: one
// sample per pixel, rows top first; a sample of 0 lets paint through
// wholly, 255 holds it back.
struct ImageMask {
  int width = 0, height = 0;
  std::vector<uint8_t> samples;  // width x height
};

class GraphicsContext {
 public:
  // Draws into the image, one point being image.scale() pixels.
  explicit GraphicsContext(Image& target);
  // Draws through an existing cairo context (not owned).
  explicit GraphicsContext(cairo_t* cr);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  void saveGState();
  void restoreGState();

  void translate(double tx, double ty);
  void scale(double sx, double sy);
  void rotate(double radians);
  void concat(const CGAffineTransform& t);

  void beginPath();
  void moveTo(double x, double y);
  void addLineTo(double x, double y);
  // An arc around (cx, cy) from `start` to `end` (radians, 0 along +x). With
  // `clockwise` false the angle grows from start to end, with true it
  // shrinks; on a y-down screen a growing angle turns clockwise.
  void addArc(double cx, double cy, double radius, double start, double end, bool clockwise);
  // A tangent arc: from the current point towards the corner (x1, y1), a
  // line to where a circle of `radius` touches both legs, then the arc round
  // to where it touches the leg towards (x2, y2). Without a current point it
  // starts at the corner; with no radius or straight legs it is a line to
  // the corner.
  void addArcToPoint(double x1, double y1, double x2, double y2, double radius);
  void addRect(const CGRect& r);
  void addRoundedRect(const CGRect& r, double radius);
  void addEllipseInRect(const CGRect& r);
  // Each shape of the path as a closed sub-path of the current one.
  void addPath(const Path& path);
  void closePath();

  void fillPath(bool evenOdd = false);
  void strokePath();
  void fillRect(const CGRect& r);
  void fillEllipseInRect(const CGRect& r);

  void setFillColor(const Color& c);
  void setStrokeColor(const Color& c);
  void setLineWidth(double width);
  enum class LineCap { Butt, Round };
  void setLineCap(LineCap cap);
  // Empty lengths: solid lines.
  void setLineDash(double phase, const std::vector<double>& lengths);
  // Multiplies everything drawn from now on.
  void setAlpha(double alpha);
  // Later drawing casts a shadow of the colour, moved by `offset` and
  // blurred by `blur` points; a clear colour switches shadows off.
  void setShadow(CGSize offset, double blur, const Color& color = Color::black().withAlpha(1.0 / 3));

  // How later fills and strokes combine with what is there: painted over,
  // or added to it channel by channel (saturating), which brightens.
  enum class BlendMode { Normal, PlusLighter };
  void setBlendMode(BlendMode mode);

  // Paints a radial gradient between two circles, each stop a location
  // (0 at the start circle, 1 at the end circle) and a colour. With
  // `extend` the colours of the end stops continue outside the circles
  // (beyond the end circle the last stop's colour); without it nothing is
  // painted there. Uses the clip, not the path.
  struct GradientStop {
    double location;
    Color color;
  };
  void drawRadialGradient(CGPoint startCenter, double startRadius, CGPoint endCenter, double endRadius,
                          const std::vector<GradientStop>& stops, bool extend);

  // Paints a linear gradient from `start` (location 0) to `end` (location
  // 1); with `extend` the end colours continue beyond the ends, without it
  // nothing is painted there. Uses the clip, not the path.
  void drawLinearGradient(CGPoint start, CGPoint end, const std::vector<GradientStop>& stops, bool extend);

  // Intersects the clip with the current path, or with a rectangle.
  void clip(bool evenOdd = false);
  void clipToRect(const CGRect& r);

  // Pictures placed as the phone platform's drawing library places them
  // (not as drawImage does): the first row at the rectangle's larger y, so
  // that they stand upright in a space flipped to y-up.
  //
  // Intersects the clip with the image's alpha over the rectangle. It
  // holds for fills, strokes, images, masks, gradients and clearRect (not
  // text) until the state is restored.
  void clipToMask(const Image& image, const CGRect& rect);
  // Paints the fill colour through the mask over the rectangle (with the
  // shadow).
  void drawImageMask(const ImageMask& mask, const CGRect& rect);

  // Makes the rectangle transparent, within the clip.
  void clearRect(const CGRect& r);

  // Draws the image scaled into the rectangle.
  void drawImage(const Image& image, const CGRect& rect);
  // Fills the rectangle with the image repeated at its size in points,
  // the first copy at `origin` (a pattern colour).
  void drawTiledImage(const Image& image, const CGRect& rect, CGPoint origin = {});
  // Draws text from the top of the rectangle, broken into lines of its
  // width, clipped to its height; answers the size it took.
  CGSize drawText(const std::string& text, const CGRect& rect, const TextStyle& style, const Color& color);
  // Draws one line of text whose baseline starts at `point` in the current
  // transform (rotate the context to turn it), with `characterSpacing`
  // points added after each character.
  void showTextAtPoint(const std::string& text, CGPoint point, const Font& font, const Color& color,
                       double characterSpacing = 0);
  // Draws the lines of a kept layout that reach `visible`, its top-left
  // corner at `origin`, clipped as drawText clips (see LaidOutText).
  void drawLaidOutText(const LaidOutText& text, CGPoint origin, double width, const Color& color,
                       const CGRect& visible);

  cairo_t* cairo() const { return cr_; }

 private:
  struct State;
  template <class Draw>
  void withShadow(Draw&& draw);
  template <class Draw>
  void withImageClips(Draw&& draw, size_t level = 0);
  void paintGradient(cairo_pattern_t* pattern, const std::vector<GradientStop>& stops, bool extend);

  cairo_t* cr_;
  bool owned_;
  std::unique_ptr<State> state_;
  std::vector<State> saved_;
};

}  // namespace plat
