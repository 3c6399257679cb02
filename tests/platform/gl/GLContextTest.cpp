#include "gl/GLContext.h"

#include <gtest/gtest.h>

#include <vector>

#include "gl/GLView.h"
#include "graphics/Image.h"
#include "testsupport/RealTimeGuard.h"

namespace {

// A framebuffer with one renderbuffer whose storage comes from the view, as
// a drawer makes it.
struct Target {
  GLuint framebuffer = 0, renderbuffer = 0;
  bool stored = false;
  GLint width = 0, height = 0;
  GLenum status = 0;
};

Target makeTarget(plat::GLContext& context, plat::GLView& view) {
  Target t;
  plat::glGenFramebuffersOES(1, &t.framebuffer);
  plat::glGenRenderbuffersOES(1, &t.renderbuffer);
  plat::glBindFramebufferOES(GL_FRAMEBUFFER_OES, t.framebuffer);
  plat::glBindRenderbufferOES(GL_RENDERBUFFER_OES, t.renderbuffer);
  t.stored = context.renderbufferStorage(GL_RENDERBUFFER_OES, view);
  plat::glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES,
                                     t.renderbuffer);
  plat::glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &t.width);
  plat::glGetRenderbufferParameterivOES(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &t.height);
  t.status = plat::glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES);
  return t;
}

struct GLContextTest : ::testing::Test {
  void TearDown() override { plat::GLContext::setCurrentContext(nullptr); }
};

TEST_F(GLContextTest, ServesOnlyTheFirstApiVersion) {
  EXPECT_NE(plat::GLContext::create(1), nullptr);
  EXPECT_EQ(plat::GLContext::create(2), nullptr);
  EXPECT_EQ(plat::GLContext::create(3), nullptr);
}

TEST_F(GLContextTest, DrawsIntoTheViewsRenderbufferAndPresentsItTopDown) {
  auto context = plat::GLContext::create(1);
  ASSERT_TRUE(context);
  ASSERT_TRUE(plat::GLContext::setCurrentContext(context.get()));
  auto view = std::make_shared<plat::GLView>(plat::CGRect{0, 0, 20, 10});
  view->setContentScaleFactor(2);
  const Target t = makeTarget(*context, *view);
  ASSERT_TRUE(t.stored);
  EXPECT_EQ(t.width, 40);
  EXPECT_EQ(t.height, 20);
  ASSERT_EQ(t.status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_OES));

  // One pixel per unit, y up from the bottom edge, as the drawers set it up.
  glViewport(0, 0, t.width, t.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  plat::glOrthof(0, static_cast<GLfloat>(t.width), 0, static_cast<GLfloat>(t.height), -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // A yellow strip across the bottom rows, half-transparent blue above it.
  const GLfloat vertices[] = {0, 2, 40, 2};
  const GLfloat colours[] = {1, 1, 0, 1, 1, 1, 0, 1};
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glLineWidth(4);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glColorPointer(4, GL_FLOAT, 0, colours);
  glDrawArrays(GL_LINE_STRIP, 0, 2);
  glFlush();
  plat::glBindRenderbufferOES(GL_RENDERBUFFER_OES, t.renderbuffer);
  ASSERT_TRUE(context->presentRenderbuffer(GL_RENDERBUFFER_OES));

  const plat::Image& frame = view->presented();
  ASSERT_EQ(frame.pixelWidth(), 40);
  ASSERT_EQ(frame.pixelHeight(), 20);
  EXPECT_EQ(frame.scale(), 2);
  const plat::Color bottom = frame.pixel(20, 18);
  EXPECT_NEAR(bottom.r, 1, 0.01);
  EXPECT_NEAR(bottom.g, 1, 0.01);
  EXPECT_NEAR(bottom.b, 0, 0.01);
  EXPECT_NEAR(bottom.a, 1, 0.01);
  EXPECT_NEAR(frame.pixel(20, 2).a, 0, 0.01);  // the top stays clear
  EXPECT_TRUE(view->needsDisplay());
}

// A drawer presents many times a second: after the first two frames the
// view's two pictures are refilled in turn, and nothing is allocated; a
// picture someone still holds is never drawn over.
TEST_F(GLContextTest, PresentingAllocatesNothingPerFrame) {
  auto context = plat::GLContext::create(1);
  ASSERT_TRUE(context);
  ASSERT_TRUE(plat::GLContext::setCurrentContext(context.get()));
  auto tile = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 100, 60});
  auto view = std::make_shared<plat::GLView>(plat::CGRect{0, 10, 100, 40});
  tile->addSubview(view);
  view->setContentScaleFactor(2);
  const Target t = makeTarget(*context, *view);
  ASSERT_EQ(t.status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_OES));
  // The present path only: what GL does to draw is GL's business.
  size_t allocations = 0;
  auto frame = [&](float grey) {
    glClearColor(grey, grey, grey, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    plat::glBindRenderbufferOES(GL_RENDERBUFFER_OES, t.renderbuffer);
    testsupport::RealTimeGuard guard;
    const bool presented = context->presentRenderbuffer(GL_RENDERBUFFER_OES);
    guard.disarm();
    allocations += guard.counts().allocations;
    return presented;
  };
  tile->takeDamage();
  ASSERT_TRUE(frame(0.1f));
  ASSERT_TRUE(frame(0.2f));
  allocations = 0;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(frame(0.1f * float(i % 2)));
  // The software GL's read-back allocates a scratch block of its own each
  // call; beyond that, nothing.
  std::vector<unsigned char> pixels(size_t(t.width) * size_t(t.height) * 4);
  testsupport::RealTimeGuard readBack;
  glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  readBack.disarm();
  EXPECT_EQ(allocations, 10 * readBack.counts().allocations);
  // Only the view's own area is damaged, in its tile's coordinates.
  EXPECT_EQ(tile->damage(), (std::vector<plat::CGRect>{{0, 10, 100, 40}}));

  const plat::Image kept = view->presented();
  ASSERT_TRUE(frame(0.8f));
  ASSERT_TRUE(frame(0.6f));
  EXPECT_NE(view->presented().surface(), kept.surface());
  EXPECT_NEAR(kept.pixel(5, 5).r, 0.1, 0.01);
  EXPECT_NEAR(view->presented().pixel(5, 5).r, 0.6, 0.01);
}

TEST_F(GLContextTest, AnEmptyViewLeavesTheFramebufferIncompleteAndNothingPresented) {
  auto context = plat::GLContext::create(1);
  ASSERT_TRUE(plat::GLContext::setCurrentContext(context.get()));
  auto view = std::make_shared<plat::GLView>();
  const Target t = makeTarget(*context, *view);
  EXPECT_FALSE(t.stored);
  EXPECT_NE(t.status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_OES));
  EXPECT_FALSE(context->presentRenderbuffer(GL_RENDERBUFFER_OES));
  EXPECT_TRUE(view->presented().isNull());
}

TEST_F(GLContextTest, ContextsKeepTheirOwnObjectsAndCallsWithoutOneDoNothing) {
  auto a = plat::GLContext::create(1), b = plat::GLContext::create(1);
  auto viewA = std::make_shared<plat::GLView>(plat::CGRect{0, 0, 4, 4});
  auto viewB = std::make_shared<plat::GLView>(plat::CGRect{0, 0, 8, 2});
  ASSERT_TRUE(plat::GLContext::setCurrentContext(a.get()));
  const Target ta = makeTarget(*a, *viewA);
  ASSERT_TRUE(plat::GLContext::setCurrentContext(b.get()));
  const Target tb = makeTarget(*b, *viewB);
  EXPECT_EQ(ta.width, 4);
  EXPECT_EQ(tb.width, 8);
  // a's renderbuffer is not b's to present: b presents its own bound one.
  EXPECT_FALSE(a->presentRenderbuffer(GL_RENDERBUFFER_OES));
  ASSERT_TRUE(b->presentRenderbuffer(GL_RENDERBUFFER_OES));
  EXPECT_EQ(viewB->presented().pixelWidth(), 8);
  EXPECT_TRUE(viewA->presented().isNull());

  ASSERT_TRUE(plat::GLContext::setCurrentContext(a.get()));
  ASSERT_TRUE(a->presentRenderbuffer(GL_RENDERBUFFER_OES));
  EXPECT_EQ(viewA->presented().pixelWidth(), 4);

  plat::GLContext::setCurrentContext(nullptr);
  EXPECT_EQ(plat::glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES), 0u);
  EXPECT_EQ(plat::GLContext::currentContext(), nullptr);
}

}  // namespace
