#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/render_target.h"
#include "tests/support/gl_test_support.h"

namespace {

using testsupport::GLTest;
using testsupport::LogCapture;

class RenderTargetTest : public GLTest {
 protected:
  void TearDown() override {
    if (!testsupport::testGL()) return;
    target.release();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  RenderTarget target;
};

GLint boundFramebuffer() {
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  return bound;
}

TEST_F(RenderTargetTest, NewTargetReadsBackAsZerosAndKeepsTheBinding) {
  auto outer = testsupport::makeTarget(4, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, outer.framebuffer);
  glClearColor(1.0f, 0.5f, 0.25f, 1.0f);
  // Storage freed by an earlier target may come back with its old contents.
  ASSERT_TRUE(target.create({5, 3, GL_RGBA8, TextureFilter::Nearest}));
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, outer.framebuffer);
  ASSERT_TRUE(target.create({5, 3, GL_RGBA8, TextureFilter::Nearest}));

  EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(outer.framebuffer));
  EXPECT_EQ(testsupport::readPixels(target.framebuffer, 5, 3), std::vector<uint8_t>(5 * 3 * 4, 0));
  testsupport::releaseTarget(outer);
}

TEST_F(RenderTargetTest, UnrenderableFormatLogsPerAttemptAndKeepsTheBinding) {
  auto outer = testsupport::makeTarget(4, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, outer.framebuffer);
  LogCapture log;
  // Shared-exponent colour can be sampled but not rendered to.
  EXPECT_FALSE(target.create({7, 5, GL_RGB9_E5, TextureFilter::Nearest}));
  EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(outer.framebuffer));
  EXPECT_EQ(target.framebuffer, 0u);
  EXPECT_EQ(target.color.id, 0u);
  EXPECT_FALSE(target.ensure({7, 5, GL_RGB9_E5, TextureFilter::Nearest}));

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("fbo incomplete 0x", 0), 0u) << line;
    const std::string tail = " (7x5 fmt 0x8c3d)";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  }
  testsupport::releaseTarget(outer);
}

// A mark that stays with a GL object: a name handed out again for a new
// object (Mesa 25 reuses a freed name at once) comes back unlabelled.
void label(GLenum kind, GLuint name, const char* text) {
  glObjectLabel(kind, name, -1, text);
}
std::string labelOf(GLenum kind, GLuint name) {
  char text[32] = {};
  GLsizei length = 0;
  glGetObjectLabel(kind, name, sizeof text, &length, text);
  return std::string(text, static_cast<size_t>(length));
}
// The target's framebuffer and texture are the objects labelled `text`.
bool sameObjects(const RenderTarget& target, const char* text) {
  return labelOf(GL_FRAMEBUFFER, target.framebuffer) == text &&
         labelOf(GL_TEXTURE, target.color.id) == text;
}

struct EnsureCase {
  const char* what;
  int width, height;
  GLenum internalFormat;
  bool linear;
  bool keeps;
  int expectWidth, expectHeight;
};

TEST_F(RenderTargetTest, EnsureKeepsATargetWhoseSizeAndFormatMatch) {
  const EnsureCase cases[] = {
      {"same size and format", 6, 4, GL_RGBA8, false, true, 6, 4},
      {"other filter only", 6, 4, GL_RGBA8, true, true, 6, 4},
      {"other width", 7, 4, GL_RGBA8, false, false, 7, 4},
      {"other format", 6, 4, GL_R8, false, false, 6, 4},
      {"zero size becomes 1x1", 0, -2, GL_RGBA8, false, false, 1, 1},
  };
  for (const EnsureCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(target.create({6, 4, GL_RGBA8, TextureFilter::Nearest}));
    label(GL_FRAMEBUFFER, target.framebuffer, "first");
    label(GL_TEXTURE, target.color.id, "first");
    ASSERT_TRUE(sameObjects(target, "first"));
    ASSERT_TRUE(target.ensure({c.width, c.height, c.internalFormat,
                               c.linear ? TextureFilter::Linear : TextureFilter::Nearest}));
    EXPECT_EQ(sameObjects(target, "first"), c.keeps);
    EXPECT_EQ(target.color.width, c.expectWidth);
    EXPECT_EQ(target.color.height, c.expectHeight);
    EXPECT_EQ(target.color.internalFormat, c.internalFormat);
    if (c.keeps) {
      GLint filter = 0;
      glBindTexture(GL_TEXTURE_2D, target.color.id);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
      glBindTexture(GL_TEXTURE_2D, 0);
      EXPECT_EQ(filter, GL_NEAREST) << "a kept target keeps its first sampling";
    }
  }
  // A clamped request matches the clamped target.
  label(GL_FRAMEBUFFER, target.framebuffer, "clamped");
  label(GL_TEXTURE, target.color.id, "clamped");
  ASSERT_TRUE(target.ensure({0, 0, GL_RGBA8, TextureFilter::Nearest}));
  EXPECT_TRUE(sameObjects(target, "clamped"));
}

TEST_F(RenderTargetTest, BindFallsBackWhileEmptyAndReleaseEmpties) {
  auto outer = testsupport::makeTarget(2, 2);
  target.bind(outer.framebuffer);
  EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(outer.framebuffer));
  ASSERT_TRUE(target.create({2, 2, GL_R8, TextureFilter::Linear, TextureWrap::Repeat}));
  target.bind(outer.framebuffer);
  EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(target.framebuffer));
  target.release();
  EXPECT_EQ(target.framebuffer, 0u);
  EXPECT_EQ(target.color.id, 0u);
  EXPECT_EQ(target.color.width, 0);
  EXPECT_EQ(target.color.internalFormat, 0u);
  testsupport::releaseTarget(outer);
}

}  // namespace
