// The plugin file given input textures as hosts hand them over: larger than
// the picture, with anything in the rest, or with the host's own sampling
// left on them. The output depends on the picture alone, and the host's
// texture keeps its own settings.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/ffgl_host.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/plugin_file.h"
#include "tests/support/test_data.h"
#include "tests/support/test_images.h"

namespace {

using namespace std::chrono_literals;

enum Param : uint32_t { kGrain = 2, kBackground = 4, kMix = 6, kPerson = 7 };
// The "Person" options by their values, and the bypass ("Mix" 0).
enum Mode { kBypass, kAIPerson, kInputAlpha, kWholeFrame };

const char* modeName(Mode mode) {
  switch (mode) {
    case kBypass:
      return "bypass";
    case kAIPerson:
      return "AI Person";
    case kInputAlpha:
      return "Input Alpha";
    case kWholeFrame:
      return "Whole Frame";
  }
  return "?";
}

// What the host left on its texture.
struct Sampling {
  const char* name;
  GLint minFilter;
  GLint magFilter;
  GLint wrap;
};
// The plain case: linear, clamped to the edge, no mipmaps.
constexpr Sampling kClamped = {"linear, clamped", GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE};

enum class Padding { EdgeTexels, Green };

// A picture (straight RGBA, rows bottom first) in the lower left of a texture
// `pad` texels wider and higher: the rest repeats the picture's edge texels,
// or is green.
struct HostTexture {
  GLuint id = 0;
  FFGLTexture ffgl{};

  HostTexture(const std::vector<uint8_t>& picture, int w, int h, int pad, Padding padding,
              const Sampling& sampling) {
    const int hw = w + pad, hh = h + pad;
    std::vector<uint8_t> texels(static_cast<size_t>(hw) * hh * 4);
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < hw; ++x) {
        uint8_t* t = &texels[(static_cast<size_t>(y) * hw + x) * 4];
        const bool inside = x < w && y < h;
        if (!inside && padding == Padding::Green) {
          t[0] = 0, t[1] = 255, t[2] = 0, t[3] = 255;
          continue;
        }
        const int sx = x < w ? x : w - 1, sy = y < h ? y : h - 1;
        const uint8_t* p = &picture[(static_cast<size_t>(sy) * w + sx) * 4];
        std::copy(p, p + 4, t);
      }
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, sampling.minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sampling.magFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, sampling.wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, sampling.wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
    ffgl = FFGLTexture{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                       static_cast<uint32_t>(hw), static_cast<uint32_t>(hh), id};
  }
  ~HostTexture() { glDeleteTextures(1, &id); }
  HostTexture(const HostTexture&) = delete;
  HostTexture& operator=(const HostTexture&) = delete;

  // The texture's own sampling as GL reports it now.
  std::vector<GLint> sampling() const {
    std::vector<GLint> values;
    glBindTexture(GL_TEXTURE_2D, id);
    for (GLenum name : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S,
                        GL_TEXTURE_WRAP_T, GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL}) {
      GLint value = 0;
      glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
      values.push_back(value);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return values;
  }
};

int pixelsDiffering(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
  return n;
}

class HostTextures : public testsupport::PluginFileTest<testsupport::GLTest> {
 protected:
  void SetUp() override {
    PluginFileTest::SetUp();
    if (IsSkipped()) return;
    std::vector<uint8_t> topFirst = testsupport::loadRgba(
        testsupport::dataFile("reference/astronaut.landscape.input.png"), &width, &height);
    ASSERT_FALSE(topFirst.empty());
    picture = testsupport::flipRows(topFirst, width, height, 4);
  }

  // The output of a new instance at `scale` times the picture's size, after
  // frames enough for the person mask to settle. Grain off: it changes with
  // the plugin's clock.
  std::vector<uint8_t> render(const HostTexture& input, Mode mode, int scale2) {
    const int ow = width * scale2 / 2, oh = height * scale2 / 2;
    testsupport::TestTarget target = testsupport::makeTarget(ow, oh);
    void* instance = instantiate(
        plugin, FFGLViewport{0, 0, static_cast<uint32_t>(ow), static_cast<uint32_t>(oh)});
    EXPECT_NE(instance, nullptr);
    if (!instance) return {};
    setParam(plugin, instance, kGrain, 0.0f);
    setParam(plugin, instance, kMix, mode == kBypass ? 0.0f : 1.0f);
    setParam(plugin, instance, kPerson, mode == kBypass ? 3.0f : static_cast<float>(mode));
    // Transparent: in AI Person the output's alpha is the person mask.
    setParam(plugin, instance, kBackground, 1.0f);
    std::vector<uint8_t> out;
    auto frame = [&] {
      EXPECT_TRUE(processFrame(plugin, instance, &input.ffgl, target.framebuffer));
      out = testsupport::readPixels(target.framebuffer, ow, oh);
    };
    frame();
    if (mode == kAIPerson) {
      const auto end = std::chrono::steady_clock::now() + 30s;
      bool found = false;
      while (!found && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
        frame();
        for (size_t i = 3; i < out.size() && !found; i += 4) found = out[i] > 0;
      }
      EXPECT_TRUE(found) << "no person appeared";
      // Later results of the same picture, and the easing, settle.
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(15ms);
        frame();
      }
    }
    deinstantiate(plugin, instance);
    testsupport::releaseTarget(target);
    return out;
  }

  int width = 0, height = 0;
  std::vector<uint8_t> picture;
};

// FFGL lets a host hand over a texture larger than its picture. What lies
// beyond the picture (here its edge repeated, or green) must not show.
TEST_F(HostTextures, ThePaddingOfALargerTextureDoesNotShow) {
  const HostTexture edge(picture, width, height, 24, Padding::EdgeTexels, kClamped);
  const HostTexture green(picture, width, height, 24, Padding::Green, kClamped);
  const struct {
    Mode mode;
    int scale2;  // output size in halves of the picture's
  } cases[] = {
      {kBypass, 3}, {kWholeFrame, 3}, {kInputAlpha, 3}, {kAIPerson, 2}, {kAIPerson, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(modeName(c.mode)) + (c.scale2 == 2 ? ", native" : ", upscaled"));
    const std::vector<uint8_t> a = render(edge, c.mode, c.scale2);
    const std::vector<uint8_t> b = render(green, c.mode, c.scale2);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(pixelsDiffering(a, b), 0) << "of " << a.size() / 4 << " pixels";
  }
}

// Sampling a host left on its texture: the output is the one from the plain
// case, and the texture keeps its settings.
TEST_F(HostTextures, TheHostsSamplingDoesNotReachTheOutput) {
  const HostTexture plain(picture, width, height, 0, Padding::EdgeTexels, kClamped);
  const Sampling hostile[] = {
      {"nearest", GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE},
      {"repeat", GL_LINEAR, GL_LINEAR, GL_REPEAT},
      // GL's default minifying filter wants mipmaps: with one level the
      // texture is incomplete and samples as black.
      {"mipmapped minification", GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE},
  };
  const Mode modes[] = {kBypass, kWholeFrame, kAIPerson};
  for (const Mode mode : modes) {
    SCOPED_TRACE(modeName(mode));
    // Upscaled: the output's pixels fall between the texels, and at the
    // edges within half a texel of the texture's border.
    const std::vector<uint8_t> expected = render(plain, mode, 3);
    for (const Sampling& sampling : hostile) {
      SCOPED_TRACE(sampling.name);
      const HostTexture texture(picture, width, height, 0, Padding::EdgeTexels, sampling);
      const std::vector<GLint> before = texture.sampling();
      const std::vector<uint8_t> out = render(texture, mode, 3);
      ASSERT_EQ(out.size(), expected.size());
      EXPECT_EQ(pixelsDiffering(out, expected), 0) << "of " << out.size() / 4 << " pixels";
      EXPECT_EQ(texture.sampling(), before) << "the host's texture keeps its own sampling";
    }
  }
  GLint sampler = -1;
  glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
  EXPECT_EQ(sampler, 0) << "no sampler of the plugin's left bound";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
