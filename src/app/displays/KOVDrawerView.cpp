/*
 * Sets up a GL surface, maps spectrum bins to axis columns and draws each requested frame
 * synchronously. decoded() runs decode() before performInit(), so maps and colours exist before
 * the context is made. For a frame, setNeedsDisplay() calls prepareForDraw(), which pushes a
 * matrix, and then drawView(), whose beginFrame() scales that matrix and whose endFrame() pops it
 * and presents. The drawing helpers share rendering_, which turns true only once context and
 * framebuffer are ready, and do nothing while it is false.
 */
#include "app/displays/KOVDrawerView.h"

#include <algorithm>
#include <cmath>

#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/PListUtils.h"
#include "gl/GLContext.h"
#include "services/BaseUtils.h"
#include "ui/UIScreen.h"

namespace {

// Half of the 8192-point analysis. buildMaps starts at bin 1, because bin 0 has no logarithm.
constexpr int kBins = 4096;
// Left edges of the axes in bins (Hz x 8192), over the sample rate.
constexpr float kDecadeNarrowEdge = 819200.0f, kDecadeWideEdge = 81920.0f;
// Divided by 8192 these give about 65.4 Hz and 16.35 Hz, two octaves apart.
constexpr float kOctaveNarrowEdge = 535789.5625f, kOctaveWideEdge = 133939.203125f;
constexpr float kSampleRate = 44100.0f;
// The vertices' colour as built from a layout: a yellow-green.
constexpr float kCurveColour[4] = {162.0f / 255.0f, 1.0f, 0.0f, 1.0f};

// Column of a bin on an axis of `perColumn` (ln of the ratio of one column).
long column(double lnValue, double perColumn) { return std::lround(lnValue / perColumn); }

}  // namespace

KOVDrawerView::KOVDrawerView(const plat::CGRect& frame) : plat::GLView(frame) {}

KOVDrawerView::~KOVDrawerView() {
  // GL names belong to a context, so it must be current for the deletes. Names still 0 after a
  // failed setup are ignored by GL.
  if (context_ && plat::GLContext::setCurrentContext(context_.get())) {
    plat::glDeleteFramebuffersOES(1, &viewFramebuffer_);
    plat::glDeleteRenderbuffersOES(1, &viewRenderbuffer_);
  }
}

void KOVDrawerView::decode() {
  initWidth_ = static_cast<float>(bounds().width());
  initHeight_ = static_cast<float>(bounds().height());
  // Needs initWidth_ from above, since it builds the maps. It also calls the virtual
  // clearHistory(), which reaches the subclass because decoded() has finished constructing the
  // drawer.
  setCurrentRange(0);
  for (int i = 0; i < kColumns; ++i) setColour(i, kCurveColour[0], kCurveColour[1], kCurveColour[2], kCurveColour[3]);
}

void KOVDrawerView::performInit() {
  setContentScaleFactor(plat::UIScreen::mainScreen().scale());
  if (BaseUtils::isPad()) BaseUtils::LoadForIPad(*this);
  setOpaque(false);
  setRetainedBacking(false);
  setColorFormat("RGBA8");
  context_ = plat::GLContext::create(1);
  // The order matters: GL calls need a current context, and setupView() needs the backing size
  // that createFramebuffer() reads back.
  if (context_ && plat::GLContext::setCurrentContext(context_.get()) && createFramebuffer()) {
    setupView();
    rendering_ = true;
  }
}

bool KOVDrawerView::createFramebuffer() {
  plat::glGenFramebuffersOES(1, &viewFramebuffer_);
  plat::glGenRenderbuffersOES(1, &viewRenderbuffer_);
  plat::glBindFramebufferOES(GL_FRAMEBUFFER_OES, viewFramebuffer_);
  plat::glBindRenderbufferOES(GL_RENDERBUFFER_OES, viewRenderbuffer_);
  // The storage is made from this view, so performInit() sets its scale, opacity and colour format
  // first. The pixel size is known only after this call.
  context_->renderbufferStorage(GL_RENDERBUFFER_OES, *this);
  plat::glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES,
                                     viewRenderbuffer_);
  plat::glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &backingWidth_);
  plat::glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &backingHeight_);
  return plat::glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES) == GL_FRAMEBUFFER_COMPLETE_OES;
}

void KOVDrawerView::setupView() {
  if (BaseUtils::isPad()) {
    backingWidth_ *= 2;
    backingHeight_ *= 2;
  }
  // Viewport and projection take the same size, doubled on a tablet, so one unit stays one
  // viewport pixel.
  glViewport(0, 0, backingWidth_, backingHeight_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  plat::glOrthof(0, static_cast<GLfloat>(backingWidth_), 0, static_cast<GLfloat>(backingHeight_), -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnable(GL_BLEND);
  glDisable(GL_LINE_SMOOTH);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void KOVDrawerView::setCurrentState(int32_t state) {
  // No map is rebuilt here: buildMaps() fills both logarithmic axes whatever the state.
  if (state != currentState_) clearHistory();
  currentState_ = state;
}

void KOVDrawerView::setCurrentRange(int32_t range) {
  clearHistory();
  currentRange_ = range;
  // buildMaps() writes only columns where a new bin starts, so entries of the previous range would
  // otherwise survive in the gaps.
  nl_.fill(0);
  st_.fill(0);
  buildMaps();
}

void KOVDrawerView::buildMaps() {
  const float w = initWidth_;
  const bool wide = currentRange_ == 1;
  // Columns per decade and per octave, in single precision as the grids
  // behind the drawers place them.
  const float a = wide ? w / 10 * 3 : w / 10 * 9;
  const float b = wide ? w / 9 : w * 0.25f;
  // The natural logarithm of the frequency ratio between neighbouring columns. In the narrow range
  // a width of 320 gives 288 columns per decade, so l10 is ln(10) / 288, about 0.008.
  const double l10 = std::log(static_cast<double>(std::pow(10.0f, 1.0f / a)));
  const double l2 = std::log(static_cast<double>(std::exp2(1.0f / b)));
  // A drawer wider than the maps would put high bins past their last
  // column: those bins are left out, as nothing can show them.
  long lastNl = 1, lastSt = 1;
  // Bins rise, so the first one to reach a column is stored and later ones in that column are
  // skipped. Starting the last column at 1 lets bin 1, which falls in column 0, be stored too. At
  // 288 columns per decade bin 2 lands in column 87, and columns 1 to 86 stay 0.
  for (int k = 1; k < kBins; ++k) {
    const double lnK = std::log(static_cast<double>(k));
    const long cNl = column(lnK, l10), cSt = column(lnK, l2);
    if (cNl != lastNl && cNl >= 0) {
      if (cNl < kColumns) nl_[static_cast<size_t>(cNl)] = k;
      lastNl = cNl;
    }
    if (cSt != lastSt && cSt >= 0) {
      if (cSt < kColumns) st_[static_cast<size_t>(cSt)] = k;
      lastSt = cSt;
    }
  }
  const float f10 = wide ? kDecadeWideEdge : kDecadeNarrowEdge;
  const float f2 = wide ? kOctaveWideEdge : kOctaveNarrowEdge;
  // The left edge becomes a column of the same axis. For 100 Hz at 288 columns per decade, 819200
  // / 44100 is bin 18.58, which gives column 365.
  nlBegin_ = static_cast<int32_t>(column(std::log(static_cast<double>(f10 / kSampleRate)), l10));
  stBegin_ = static_cast<int32_t>(column(std::log(static_cast<double>(f2 / kSampleRate)), l2));
}

void KOVDrawerView::passFreq(const TuningRST& result) {
  // An error result leaves the last valid note in place.
  if (PListUtils::isErrorResult(result)) return;
  freq_ = result.freq;
  cent_ = result.cent;
  oct_ = result.octave;
  note_ = result.note;
}

void KOVDrawerView::setNeedsDisplay() {
  plat::GLView::setNeedsDisplay();
  prepareForDraw();
  drawView();
}

void KOVDrawerView::prepareForDraw() {
  if (!rendering_ || !plat::GLContext::setCurrentContext(context_.get())) return;
  plat::glBindFramebufferOES(GL_FRAMEBUFFER_OES, viewFramebuffer_);
  glMatrixMode(GL_MODELVIEW);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  glPushMatrix();
}

void KOVDrawerView::beginFrame(float lineWidth) {
  if (!rendering_) return;
  glLineWidth(lineWidth);
  const auto scale = static_cast<GLfloat>(contentScaleFactor());
  glScalef(scale, scale, 1.0f);
}

std::span<const float> KOVDrawerView::beginSpectrumFrame(float lineWidth) {
  beginFrame(lineWidth);
  const std::span<const float> spec = spectrum();
  // Balances the push in prepareForDraw(), because the caller gets an empty span and is not to
  // call endFrame().
  if (spec.empty() && rendering_) glPopMatrix();
  return spec;
}

void KOVDrawerView::updateView(int n) {
  if (!rendering_ || n < 1) return;
  glVertexPointer(2, GL_FLOAT, 0, glarray_.data());
  glColorPointer(4, GL_FLOAT, 0, glarrayc_.data());
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  // GL reads the client arrays during this call, so they can be refilled for another strip
  // afterwards. The count is capped at the arrays' capacity.
  glDrawArrays(GL_LINE_STRIP, 0, std::min(n, kColumns));
}

void KOVDrawerView::endFrame() {
  if (!rendering_) return;
  glPopMatrix();
  glFlush();
  // Presenting shows the renderbuffer that is bound at that moment.
  plat::glBindRenderbufferOES(GL_RENDERBUFFER_OES, viewRenderbuffer_);
  context_->presentRenderbuffer(GL_RENDERBUFFER_OES);
}

void KOVDrawerView::setColour(int i, float r, float g, float b, float a) {
  float* c = &glarrayc_[static_cast<size_t>(i) * 4];
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

std::span<const float> KOVDrawerView::spectrum() {
  const KOVTunerReadings* tuner = KOVSettings::defaultSettings().tunerReadings();
  return tuner != nullptr ? tuner->disDataFFT() : std::span<const float>{};
}

float KOVDrawerView::power(std::span<const float> spectrum, long bin) {
  // Map entries reach bin 4095, so a shorter spectrum reads as zero power past its end.
  return bin >= 0 && static_cast<size_t>(bin) < spectrum.size() ? spectrum[static_cast<size_t>(bin)] : 0.0f;
}
