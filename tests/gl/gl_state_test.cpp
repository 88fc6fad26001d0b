// What resetGLState leaves, each piece set to something else first: the
// state hosts expect after a frame, and the viewport left as it was.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/fragment_source.h"
#include "gl/fullscreen_vertex_shader.h"
#include "gl/gl_state.h"
#include "gl/shader_program.h"
#include "tests/support/gl_test_support.h"

namespace {

using testsupport::GLTest;
using GLStateTest = GLTest;

GLint integer(GLenum name) {
  GLint value = -1;
  glGetIntegerv(name, &value);
  return value;
}

TEST_F(GLStateTest, ResetLeavesTheHostsDefaultsAndTheViewport) {
  ShaderProgram program;
  const std::string fragment =
      makeFragmentSource("out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n");
  ASSERT_TRUE(program.build(kFullscreenVertexShader, fragment.c_str(), "state"));
  GLuint vertexArray = 0, buffers[3] = {}, textures[8] = {};
  glGenVertexArrays(1, &vertexArray);
  glGenBuffers(3, buffers);
  glGenTextures(8, textures);

  program.use();
  glBindVertexArray(vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[2]);
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, textures[unit]);
  }
  glActiveTexture(GL_TEXTURE5);
  glEnable(GL_BLEND);
  glBlendEquation(GL_MAX);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
  glViewport(3, 5, 17, 11);

  resetGLState();

  struct Expected {
    const char* what;
    GLenum name;
    GLint value;
  };
  const Expected expected[] = {
      {"program", GL_CURRENT_PROGRAM, 0},
      {"vertex array", GL_VERTEX_ARRAY_BINDING, 0},
      {"array buffer", GL_ARRAY_BUFFER_BINDING, 0},
      {"pack buffer", GL_PIXEL_PACK_BUFFER_BINDING, 0},
      {"unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING, 0},
      {"active unit", GL_ACTIVE_TEXTURE, GL_TEXTURE0},
      {"blending", GL_BLEND, GL_FALSE},
      {"blend equation rgb", GL_BLEND_EQUATION_RGB, GL_FUNC_ADD},
      {"blend equation alpha", GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD},
      {"blend source rgb", GL_BLEND_SRC_RGB, GL_ONE},
      {"blend source alpha", GL_BLEND_SRC_ALPHA, GL_ONE},
      {"blend destination rgb", GL_BLEND_DST_RGB, GL_ZERO},
      {"blend destination alpha", GL_BLEND_DST_ALPHA, GL_ZERO},
      {"scissor test", GL_SCISSOR_TEST, GL_FALSE},
  };
  for (const Expected& e : expected) EXPECT_EQ(integer(e.name), e.value) << e.what;
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0) << "texture unit " << unit;
  }
  glActiveTexture(GL_TEXTURE0);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(mask[c], GL_TRUE) << "colour channel " << c;
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{3, 5, 17, 11}))
      << "the viewport is the host's";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glDeleteTextures(8, textures);
  glDeleteBuffers(3, buffers);
  glDeleteVertexArrays(1, &vertexArray);
  program.release();
}

}  // namespace
