#pragma once
// The base of the spectrum tiles' GL drawers: the curve of the FFT tile and
// the scrolling spectrogram. It owns one GL context with its framebuffer
// and projection (one unit a pixel, y up), and keeps inside the view all a
// frame needs: the column maps of the decade and octave axes, one vertex
// and one colour array, and the last valid tuner result. Nothing is
// allocated per frame.
//
// A frame: draw() (or setNeedsDisplay()) clears the framebuffer and runs
// the subclass's drawView() at once, which fills the arrays, draws them
// with updateView() and presents the picture to the view.
//
// Columns, rows and levels are computed in the size the drawer was built
// with (initWidth, initHeight), whatever the controller later makes of its
// frame; the presented picture is stretched over the bounds. When the
// context or the framebuffer cannot be made, the drawer stays blank.
// Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "gl/GLView.h"
#include "tuner/TuningRST.h"

namespace plat {
class GLContext;
}

class KOVDrawerView : public plat::GLView {
 public:
  static constexpr int kColumns = 1200;  // map entries, spectrogram history columns, vertices
  static constexpr int kRows = 220;      // spectrogram history rows
  // Spectrum bins per hertz: an 8192-point analysis at 44100 Hz.
  static constexpr float kBinsPerHz = 8192.0f / 44100.0f;

  // A drawer as built from a layout: its size becomes the drawing size, the
  // narrow range's maps are built and the vertices coloured yellow-green.
  template <class Drawer>
  static std::shared_ptr<Drawer> decoded(const plat::CGRect& frame) {
    auto drawer = std::make_shared<Drawer>(frame);
    drawer->decode();
    drawer->performInit();
    return drawer;
  }
  // A drawer made in code: no drawing size, no maps, transparent colours.
  template <class Drawer>
  static std::shared_ptr<Drawer> withFrame(const plat::CGRect& frame) {
    auto drawer = std::make_shared<Drawer>(frame);
    drawer->performInit();
    return drawer;
  }

  explicit KOVDrawerView(const plat::CGRect& frame);
  ~KOVDrawerView() override;

  // Axis: 0 decade, 1 linear, 2 octave. A different value clears any
  // history the drawer keeps.
  int32_t currentState() const { return currentState_; }
  void setCurrentState(int32_t state);
  // Range: 1 wide, anything else narrow. Always clears the history and
  // rebuilds both maps.
  int32_t currentRange() const { return currentRange_; }
  void setCurrentRange(int32_t range);

  // Keeps freq, cent, octave and note of a valid result; ignores others.
  void passFreq(const TuningRST& result);
  // Asks for a frame: setNeedsDisplay().
  void draw() { setNeedsDisplay(); }
  // Marks the view and draws one frame at once. It stands beside the
  // view's own setNeedsDisplay() rather than overriding it: presenting a
  // frame marks the view through that one, which must not draw again.
  void setNeedsDisplay();
  // Makes the context current, clears the frame and pushes the identity.
  void prepareForDraw();
  // One frame of the subclass; nothing in the base.
  virtual void drawView() {}
  // Draws vertices 0..n-1 of the arrays as one line strip.
  void updateView(int n);

  float initWidth() const { return initWidth_; }
  float initHeight() const { return initHeight_; }
  float freq() const { return freq_; }
  float cent() const { return cent_; }
  int32_t oct() const { return oct_; }
  int32_t note() const { return note_; }
  int32_t backingWidth() const { return backingWidth_; }
  int32_t backingHeight() const { return backingHeight_; }
  // False when the context or the framebuffer could not be made.
  bool rendering() const { return rendering_; }

  // The maps: entry c is the first bin at column c of the axis (0: none).
  const std::array<int32_t, kColumns>& nl() const { return nl_; }
  const std::array<int32_t, kColumns>& st() const { return st_; }
  int32_t nlBegin() const { return nlBegin_; }
  int32_t stBegin() const { return stBegin_; }
  // The colour of vertex i.
  std::span<const float, 4> vertexColour(int i) const {
    return std::span<const float, 4>(&glarrayc_[static_cast<size_t>(i) * 4], 4);
  }

 protected:
  // 12000 Hz and 1100 Hz in bins: the right edges of the linear ranges.
  static constexpr float kLinearWideEnd = 12000 * kBinsPerHz;
  static constexpr float kLinearNarrowEnd = 1100 * kBinsPerHz;

  // The spectrum the tuner hands out (empty when there is none).
  static std::span<const float> spectrum();
  // The power of a bin; 0 outside the spectrum.
  static float power(std::span<const float> spectrum, long bin);
  // On the linear axis: the range's right edge in bins, and the bins one
  // column of a drawer `width` points wide covers (the narrow range spreads
  // over 1.1 widths, its first tenth left of the view).
  float linearEnd() const { return currentRange_ == 1 ? kLinearWideEnd : kLinearNarrowEnd; }
  float linearStep(float width) const {
    return currentRange_ == 1 ? linearEnd() / width
                              : static_cast<float>(static_cast<double>(linearEnd()) / (1.1 * width));
  }
  // The column map and first column of the current log axis: the decade
  // axis for state 0, else the octave axis.
  const std::array<int32_t, kColumns>& axisMap() const { return currentState_ == 0 ? nl_ : st_; }
  int32_t axisBegin() const { return currentState_ == 0 ? nlBegin_ : stBegin_; }
  // Line width in pixels and the model-view scaled to points.
  void beginFrame(float lineWidth);
  // beginFrame, then the spectrum; without one the frame ends undrawn,
  // leaving the last picture, and the span is empty.
  std::span<const float> beginSpectrumFrame(float lineWidth);
  // Pops the matrix, flushes and presents the renderbuffer.
  void endFrame();
  void setVertex(int i, float x, float y) {
    glarray_[static_cast<size_t>(i) * 2] = x;
    glarray_[static_cast<size_t>(i) * 2 + 1] = y;
  }
  void setColour(int i, float r, float g, float b, float a);
  // Forgets what earlier frames left for later ones; nothing in the base.
  virtual void clearHistory() {}

 private:
  void decode();
  void performInit();
  bool createFramebuffer();
  void setupView();
  void buildMaps();

  std::array<int32_t, kColumns> nl_{}, st_{};
  int32_t nlBegin_ = 0, stBegin_ = 0;
  std::array<float, kColumns * 2> glarray_{};
  std::array<float, kColumns * 4> glarrayc_{};
  int32_t backingWidth_ = 0, backingHeight_ = 0;
  std::unique_ptr<plat::GLContext> context_;
  uint32_t viewRenderbuffer_ = 0, viewFramebuffer_ = 0;
  bool rendering_ = false;
  float freq_ = 0, cent_ = 0;
  int32_t oct_ = 0, note_ = 0;
  float initWidth_ = 0, initHeight_ = 0;
  int32_t currentState_ = 0, currentRange_ = 0;
};
