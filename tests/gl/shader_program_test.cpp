#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "gl/fragment_source.h"
#include "gl/fullscreen_triangle.h"
#include "gl/fullscreen_vertex_shader.h"
#include "gl/shader_program.h"
#include "tests/support/gl_test_support.h"

namespace {

using testsupport::GLTest;
using testsupport::LogCapture;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class ShaderProgramTest : public GLTest {
 protected:
  void TearDown() override { program.release(); }
  ShaderProgram program;
};

TEST_F(ShaderProgramTest, TwoBadStagesLogTwoMessagesVertexFirstAndNoLink) {
  LogCapture log;
  EXPECT_FALSE(program.build("#version 410 core\nvoid main() { nonsense }\n",
                             "#version 410 core\nvoid main() { more nonsense }\n", "probe"));
  EXPECT_EQ(program.id, 0u);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(startsWith(lines[0], "shader 'probe' (vs) failed: ")) << lines[0];
  EXPECT_TRUE(startsWith(lines[1], "shader 'probe' (fs) failed: ")) << lines[1];
  EXPECT_GT(lines[1].size(), std::string("shader 'probe' (fs) failed: ").size())
      << "the info log is missing";
}

TEST_F(ShaderProgramTest, LinkFailureLogsAndLeavesNoProgram) {
  LogCapture log;
  // Compiles alone, but the called function exists nowhere.
  std::string fs = makeFragmentSource(
      "out vec4 fragColor;\nfloat missing();\nvoid main() { fragColor = vec4(missing()); }\n");
  EXPECT_FALSE(program.build(kFullscreenVertexShader, fs.c_str(), "probe"));
  EXPECT_EQ(program.id, 0u);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(startsWith(lines[0], "program 'probe' link failed: ")) << lines[0];
  EXPECT_EQ(program.uniformLocation("uAnything"), -1);
}

TEST_F(ShaderProgramTest, UniformCacheHoldsEveryLookupOnceAndEmptiesOnBuild) {
  EXPECT_EQ(program.uniformLocation("uUsed"), -1) << "never built";

  std::string fs = makeFragmentSource(
      "in vec2 vUV;\nout vec4 fragColor;\nuniform float uUsed;\nuniform float uUnused;\n"
      "void main() { fragColor = vec4(uUsed); }\n");
  ASSERT_TRUE(program.build(kFullscreenVertexShader, fs.c_str(), "probe"));
  EXPECT_TRUE(program.uniformCache.empty());

  int32_t used = program.uniformLocation("uUsed");
  EXPECT_GE(used, 0);
  EXPECT_EQ(program.uniformLocation("uUnused"), -1)
      << "declared but never read: dropped by the compiler";
  EXPECT_EQ(program.uniformLocation("uUse"), -1) << "a prefix is another name";
  EXPECT_EQ(program.uniformLocation("uUsed"), used);
  ASSERT_EQ(program.uniformCache.size(), 3u);
  EXPECT_EQ(program.uniformCache[0].name, "uUsed");
  EXPECT_EQ(program.uniformCache[1].name, "uUnused");
  EXPECT_EQ(program.uniformCache[2].name, "uUse");

  ASSERT_TRUE(program.build(kFullscreenVertexShader, fs.c_str(), "probe"));
  EXPECT_TRUE(program.uniformCache.empty());
  program.release();
  EXPECT_EQ(program.id, 0u);
  EXPECT_TRUE(program.uniformCache.empty());
}

// The vertex shader's triangle must cover the viewport with vUV 0..1, y up.
TEST_F(ShaderProgramTest, FullscreenTriangleCoversViewportWithUvYUp) {
  std::string fs = makeFragmentSource(
      "in vec2 vUV;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(vUV, fxLuma(vec3(1.0)), "
      "1.0); }\n");
  ASSERT_TRUE(program.build(kFullscreenVertexShader, fs.c_str(), "probe"));
  FullscreenTriangle triangle;
  ASSERT_TRUE(triangle.create());
  uint32_t first = triangle.id;
  ASSERT_TRUE(triangle.create());
  EXPECT_EQ(triangle.id, first) << "a second create keeps the vertex array";

  const int w = 8, h = 4;
  auto target = testsupport::makeTarget(w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, w, h);
  glUseProgram(program.id);
  triangle.draw();
  GLint vao = -1;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  EXPECT_EQ(vao, 0);
  auto pixels = testsupport::readPixels(target.framebuffer, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &pixels[(y * w + x) * 4];
      EXPECT_NEAR(p[0], (x + 0.5) / w * 255.0, 1.0) << x << "," << y;
      EXPECT_NEAR(p[1], (y + 0.5) / h * 255.0, 1.0) << x << "," << y;
      EXPECT_EQ(p[2], 255);
      EXPECT_EQ(p[3], 255);
    }
  }
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  testsupport::releaseTarget(target);
  triangle.release();
  EXPECT_EQ(triangle.id, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
