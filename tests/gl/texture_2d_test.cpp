#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "gl/texture_2d.h"
#include "tests/support/gl_test_support.h"

namespace {

using testsupport::GLTest;

class Texture2DTest : public GLTest {
 protected:
  void TearDown() override { texture.release(); }
  Texture2D texture;
};

struct FormatCase {
  GLenum internalFormat;
  int width, height;
  int expectWidth, expectHeight;
};

TEST_F(Texture2DTest, CreatesEveryFormatWithDefaultUploadAndClampsSize) {
  const FormatCase cases[] = {
      {GL_R8, 3, 2, 3, 2},      {GL_RG8, 0, 5, 1, 5},   {GL_R16F, 4, -3, 4, 1},
      {GL_R32F, 1, 1, 1, 1},    {GL_RG16F, 2, 2, 2, 2}, {GL_RGBA16F, 2, 0, 2, 1},
      {GL_RGBA8, -1, -1, 1, 1},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.internalFormat);
    EXPECT_TRUE(texture.create({c.width, c.height, c.internalFormat}));
    EXPECT_NE(texture.id, 0u);
    EXPECT_EQ(texture.width, c.expectWidth);
    EXPECT_EQ(texture.height, c.expectHeight);
    EXPECT_EQ(texture.internalFormat, c.internalFormat);
    GLint bound = -1, alignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(alignment, 4);
  }
}

TEST_F(Texture2DTest, UploadsOddRowsByteExact) {
  // 3-byte rows: only an unpack alignment of 1 keeps them in place.
  const std::vector<uint8_t> bytes = {1, 2, 3, 250, 251, 252};
  ASSERT_TRUE(texture.create({3, 2, GL_R8, TextureFilter::Nearest}, bytes.data()));
  std::vector<uint8_t> back(6, 0);
  glBindTexture(GL_TEXTURE_2D, texture.id);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(back, bytes);
}

TEST_F(Texture2DTest, SamplingFollowsLinearAndRepeat) {
  for (bool linear : {false, true}) {
    for (bool repeat : {false, true}) {
      ASSERT_TRUE(
          texture.create({2, 2, GL_RGBA8, linear ? TextureFilter::Linear : TextureFilter::Nearest,
                          repeat ? TextureWrap::Repeat : TextureWrap::ClampToEdge}));
      GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
      glBindTexture(GL_TEXTURE_2D, texture.id);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
      glBindTexture(GL_TEXTURE_2D, 0);
      GLint filter = linear ? GL_LINEAR : GL_NEAREST;
      GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
      EXPECT_EQ(minFilter, filter);
      EXPECT_EQ(magFilter, filter);
      EXPECT_EQ(wrapS, wrap);
      EXPECT_EQ(wrapT, wrap);
    }
  }
}

TEST_F(Texture2DTest, UploadErrorReturnsFalseButKeepsTheTextureUntilRelease) {
  testsupport::LogCapture log;
  // An integer upload format for a normalised internal format is an error.
  const uint8_t texel[4] = {};
  EXPECT_FALSE(texture.create({1, 1, GL_RGBA8, TextureFilter::Nearest, TextureWrap::ClampToEdge,
                               GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
                              texel));
  EXPECT_NE(texture.id, 0u);
  EXPECT_TRUE(log.lines().empty());
  texture.release();
  EXPECT_EQ(texture.id, 0u);
  EXPECT_EQ(texture.width, 0);
  EXPECT_EQ(texture.height, 0);
  EXPECT_EQ(texture.internalFormat, 0u);
}

}  // namespace
