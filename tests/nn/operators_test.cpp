// Operator edge cases, each run at every kernel level this processor has: the
// vectorised paths must agree with the literal loops on odd sizes and borders too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "nn/kernel_level.h"
#include "nn/operators.h"

namespace {

struct Tensor {
  int h, w, c;
  std::vector<float> data;
  Tensor(int h_, int w_, int c_, std::vector<float> values = {})
      : h(h_), w(w_), c(c_), data(std::move(values)) {
    data.resize(size_t(h) * w * c, 0.0f);
  }
  TensorView view() { return TensorView{h, w, c, data.size(), data.data()}; }
  float at(int y, int x, int ch) const { return data[(size_t(y) * w + x) * c + ch]; }
};

Layer layerOf(OpRecord op, std::vector<float> weights = {}, std::vector<float> bias = {}) {
  return Layer{op, std::move(weights), std::move(bias)};
}

OpRecord rec(int32_t code, int32_t f4 = 0, int32_t f5 = 0, int32_t f6 = 0, int32_t f7 = 0,
             int32_t f8 = 0, int32_t f9 = 0, int32_t f10 = 0, int32_t f11 = 0) {
  return OpRecord{{code, 0, -1, 1, f4, f5, f6, f7, f8, f9, f10, f11}};
}

uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

std::vector<KernelLevel> availableLevels() {
  std::vector<KernelLevel> levels;
  for (int l = 0; l <= static_cast<int>(supportedKernelLevel()); ++l)
    levels.push_back(static_cast<KernelLevel>(l));
  return levels;
}

class Operators : public testing::TestWithParam<KernelLevel> {
 protected:
  void SetUp() override { setKernelLevel(GetParam()); }
  void TearDown() override { setKernelLevel(supportedKernelLevel()); }
};

TEST_P(Operators, SamePaddingPutsTheSmallerHalfOnTop) {
  // 3x3 stride 2, 256 -> 128 rows: padTop 0, the last output reads rows 254 and 255.
  Tensor in(256, 1, 1), out(128, 1, 1);
  for (int y = 0; y < 256; ++y) in.data[y] = float(y);
  ops::conv2d(layerOf(rec(kOpConv2D, 2, 2, kPaddingSame, 0, 0, 0, 3, 3),
                      std::vector<float>(9, 1.0f), {0.0f}),
              in.view(), out.view());
  EXPECT_EQ(out.data[0], 0.0f + 1 + 2);
  EXPECT_EQ(out.data[127], 254.0f + 255);
  // 5x5 stride 2, 128 -> 64: padTop 1, output row 0 reads rows 0 to 3.
  Tensor in5(128, 1, 1), out5(64, 1, 1);
  for (int y = 0; y < 128; ++y) in5.data[y] = float(y + 1);
  ops::depthwiseConv2d(layerOf(rec(kOpDepthwiseConv2D, 2, 2, kPaddingSame, 0, 0, 0, 5, 5),
                               std::vector<float>(25, 1.0f), {0.0f}),
                       in5.view(), out5.view());
  EXPECT_EQ(out5.data[0], 1.0f + 2 + 3 + 4);
  EXPECT_EQ(out5.data[63], 126.0f + 127 + 128);
}

TEST_P(Operators, ValidPaddingStartsTheWindowAtTheStride) {
  Tensor in(4, 4, 1), out(2, 2, 1);
  for (int k = 0; k < 16; ++k) in.data[k] = float(k);
  ops::conv2d(layerOf(rec(kOpConv2D, 2, 2, kPaddingValid, 0, 0, 0, 1, 1), {1.0f}, {0.5f}),
              in.view(), out.view());
  EXPECT_EQ(out.data, (std::vector<float>{0.5f, 2.5f, 8.5f, 10.5f}));
}

TEST_P(Operators, BorderTapsOutsideContributeNothing) {
  // 3x3 Same stride 1 on a 3x3 image of ones, weights 1, bias 100: corner 4 taps, edge 6, centre 9.
  Tensor in(3, 3, 1, std::vector<float>(9, 1.0f)), out(3, 3, 1);
  ops::conv2d(layerOf(rec(kOpConv2D, 1, 1, kPaddingSame, 0, 0, 0, 3, 3),
                      std::vector<float>(9, 1.0f), {100.0f}),
              in.view(), out.view());
  EXPECT_EQ(out.data, (std::vector<float>{104, 106, 104, 106, 109, 106, 104, 106, 104}));
}

TEST_P(Operators, FusedActivationCodes) {
  const struct {
    int32_t code;
    float low, high;  // results for -0.5 and 7.5
  } cases[] = {{kActNone, -0.5f, 7.5f},
               {kActRelu, 0.0f, 7.5f},
               {kActRelu6, 0.0f, 6.0f},
               // (x * clamp(x + 3, 0, 6)) times the float nearest 1/6.
               {kActHardSwish, -1.25f * 0.16666667f, 45.0f * 0.16666667f},
               {4, -0.5f, 7.5f}};
  for (const auto& c : cases) {
    Tensor in(1, 2, 1, {-0.5f, 7.5f}), out(1, 2, 1);
    ops::conv2d(layerOf(rec(kOpConv2D, 1, 1, 0, c.code, 0, 0, 1, 1), {1.0f}, {0.0f}), in.view(),
                out.view());
    EXPECT_EQ(out.data, (std::vector<float>{c.low, c.high})) << "conv, code " << c.code;
    Tensor a(1, 2, 1, {-0.5f, 7.5f}), zero(1, 2, 1), sum(1, 2, 1);
    ops::add(layerOf(rec(kOpAdd, 0, 0, 0, c.code)), a.view(), zero.view(), sum.view());
    EXPECT_EQ(sum.data, (std::vector<float>{c.low, c.high})) << "add, code " << c.code;
  }
}

TEST_P(Operators, TransposedConvolutionWritesEachKernelPosition) {
  // 1x1x2 -> 2x2x1, stride 2: output (y, x) = bias + in . w(y, x).
  Tensor in(1, 1, 2, {3.0f, 5.0f}), out(2, 2, 1);
  const std::vector<float> w = {1, 2, 3, 4, 5, 6, 7, 8};  // [o][y][x][i]
  ops::transposeConv2d(layerOf(rec(kOpTransposeConv2D, 2, 2, 1, 0, 0, 0, 2, 2), w, {0.25f}),
                       in.view(), out.view());
  EXPECT_EQ(out.data, (std::vector<float>{13.25f, 29.25f, 45.25f, 61.25f}));
}

TEST_P(Operators, ActivationValues) {
  const struct {
    int32_t code;
    float x;
    float expected;
  } cases[] = {
      {kOpHardSwish, -4.0f, -0.0f}, {kOpHardSwish, -1.5f, -0.375f},
      {kOpHardSwish, 0.0f, 0.0f},   {kOpHardSwish, 1.0f, 4.0f * 0.16666667f},
      {kOpHardSwish, 3.0f, 3.0f},   {kOpHardSwish, 4.0f, 4.0f},
      {kOpSigmoid, 0.0f, 0.5f},     {kOpSigmoid, -100.0f, 0.0f},
      {kOpSigmoid, 100.0f, 1.0f},   {kOpRelu6, -1.0f, 0.0f},
      {kOpRelu6, 3.0f, 3.0f},       {kOpRelu6, 7.0f, 6.0f},
      {kOpRelu, -0.0f, 0.0f},       {kOpRelu, -2.0f, 0.0f},
      {kOpRelu, 2.0f, 2.0f},
  };
  for (const auto& c : cases) {
    // 37 copies, so both the vector body and the scalar tail see the value.
    Tensor in(1, 1, 37, std::vector<float>(37, c.x)), out(1, 1, 37);
    switch (c.code) {
      case kOpHardSwish:
        ops::hardSwish(in.view(), out.view());
        break;
      case kOpSigmoid:
        ops::sigmoid(in.view(), out.view());
        break;
      case kOpRelu6:
        ops::relu6(in.view(), out.view());
        break;
      default:
        ops::relu(in.view(), out.view());
        break;
    }
    for (float v : out.data)
      ASSERT_EQ(bitsOf(v), bitsOf(c.expected)) << "code " << c.code << " x " << c.x;
  }
}

TEST_P(Operators, SigmoidEqualsTheLiteralFormulaEverywhere) {
  // A sweep through both saturated ends, with the edges of the shortcuts exactly.
  std::vector<float> xs = {17.0f,    std::nextafter(17.0f, 0.0f),
                           -89.0f,   std::nextafter(-89.0f, 0.0f),
                           -0.0f,    1e-40f,
                           INFINITY, -INFINITY,
                           NAN};
  for (float x = -120.0f; x < 40.0f; x += 0.0123f) xs.push_back(x);
  Tensor in(1, 1, int(xs.size()), xs), out(1, 1, int(xs.size()));
  ops::sigmoid(in.view(), out.view());
  for (size_t k = 0; k < xs.size(); ++k) {
    const float e = static_cast<float>(std::exp(-static_cast<double>(xs[k])));
    ASSERT_EQ(bitsOf(out.data[k]), bitsOf(1.0f / (e + 1.0f))) << xs[k];
  }
}

TEST_P(Operators, SigmoidEqualsTheLiteralFormulaOnASweepOfEveryFloatPattern) {
  // Every 4099th bit pattern: all signs, exponents and mantissa bits, in every lane.
  std::vector<float> xs;
  for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 4099) {
    const uint32_t b = static_cast<uint32_t>(bits);
    float x;
    std::memcpy(&x, &b, sizeof x);
    xs.push_back(x);
  }
  Tensor in(1, 1, int(xs.size()), xs), out(1, 1, int(xs.size()));
  ops::sigmoid(in.view(), out.view());
  for (size_t k = 0; k < xs.size(); ++k) {
    const float e = static_cast<float>(std::exp(-static_cast<double>(xs[k])));
    ASSERT_EQ(bitsOf(out.data[k]), bitsOf(1.0f / (e + 1.0f))) << xs[k];
  }
}

TEST_P(Operators, SigmoidEqualsTheLiteralFormulaDenselyWhereExpIsComputed) {
  // Between -89 and 17 the vector paths compute exp themselves: every 2053rd bit
  // pattern of each sign there, and every input there whose exp lies within 16
  // double ulps of a point halfway between two floats (where a vector exp a little
  // off rounds the other way unless the lane is handed to the scalar path), each in
  // every lane position.
  std::vector<float> xs;
  const auto patternOf = [](float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  for (const auto& [from, to] : {std::pair<float, float>{0.0f, 17.0f}, {-0.0f, -89.0f}})
    for (uint32_t b = patternOf(from); b < patternOf(to); b += 2053) {
      float x;
      std::memcpy(&x, &b, sizeof x);
      xs.push_back(x);
    }
  const float nearHalfway[] = {
      0x1p-25f,         0x1.c1c4b8p-10f,  0x1.6e1ddp-8f,    0x1.e1dbe2p-8f,   0x1.548c34p-7f,
      0x1.f02a66p+1f,   0x1.7acc62p+3f,   0x1.d2259ap+3f,   -0x1.fffffep-25f, -0x1p-24f,
      -0x1.7ffffep-23f, -0x1.bffffap-22f, -0x1.dffff2p-21f, -0x1.efffe2p-20f, -0x1.f7ffc2p-19f,
      -0x1.fbff82p-18f, -0x1.fdff02p-17f, -0x1.747de2p-15f, -0x1.5b3c52p-14f, -0x1.cd3982p-14f,
      -0x1.8d7cb6p-12f, -0x1.cb763ap-12f, -0x1.f79a1p-11f,  -0x1.2e3554p-6f,  -0x1.344e9cp-5f,
      -0x1.cce332p+0f,  -0x1.036492p+1f,  -0x1.62b666p+1f,  -0x1.69a056p+1f,  -0x1.97f0f6p+4f,
      -0x1.112856p+6f};
  for (int copy = 0; copy < 17; ++copy)
    xs.insert(xs.end(), std::begin(nearHalfway), std::end(nearHalfway));
  xs.push_back(NAN);
  Tensor in(1, 1, int(xs.size()), xs), out(1, 1, int(xs.size()));
  ops::sigmoid(in.view(), out.view());
  for (size_t k = 0; k < xs.size(); ++k) {
    const float e = static_cast<float>(std::exp(-static_cast<double>(xs[k])));
    ASSERT_EQ(bitsOf(out.data[k]), bitsOf(1.0f / (e + 1.0f))) << xs[k];
  }
  // In place (as a transposed convolution applies it): the lanes done again in scalar
  // read their inputs, not the vector's results.
  ops::sigmoid(in.view(), in.view());
  EXPECT_EQ(std::memcmp(in.data.data(), out.data.data(), out.data.size() * 4), 0);
}

TEST_P(Operators, SigmoidTakesExpInDoubleAndKeepsSubnormals) {
  Tensor in(1, 1, 3, {-88.0f, -20.0f, 2.5f}), out(1, 1, 3);
  ops::sigmoid(in.view(), out.view());
  for (int k = 0; k < 3; ++k) {
    const float e = static_cast<float>(std::exp(-static_cast<double>(in.data[k])));
    EXPECT_EQ(bitsOf(out.data[k]), bitsOf(1.0f / (e + 1.0f))) << in.data[k];
  }
  EXPECT_GT(out.data[0], 0.0f);  // about 6e-39, a subnormal float
  EXPECT_LT(out.data[0], 1.17549435e-38f);
}

TEST_P(Operators, BinaryOpsBroadcastPerChannel) {
  Tensor a(2, 2, 3), g(1, 1, 3, {2.0f, 3.0f, 5.0f}), out(2, 2, 3);
  for (int k = 0; k < 12; ++k) a.data[k] = float(k);
  ops::mul(layerOf(rec(kOpMul)), a.view(), g.view(), out.view());
  for (int k = 0; k < 12; ++k) EXPECT_EQ(out.data[k], float(k) * g.data[k % 3]) << k;
  ops::mul(layerOf(rec(kOpMul)), g.view(), a.view(), out.view());  // broadcast on either side
  for (int k = 0; k < 12; ++k) EXPECT_EQ(out.data[k], g.data[k % 3] * float(k)) << k;
  Tensor x(1, 1, 2, {4.0f, -3.0f}), y(1, 1, 2, {5.0f, 1.0f}), sum(1, 1, 2);
  ops::add(layerOf(rec(kOpAdd, 0, 0, 0, kActRelu6)), x.view(), y.view(), sum.view());
  EXPECT_EQ(sum.data, (std::vector<float>{6.0f, 0.0f}));
}

TEST_P(Operators, MeanAveragesEachChannelOverTheFrame) {
  Tensor in(2, 2, 1, {1, 2, 3, 4}), out(1, 1, 1);
  ops::mean(in.view(), out.view());
  EXPECT_EQ(out.data[0], 2.5f);
  Tensor wide(3, 5, 19), means(1, 1, 19);
  for (size_t k = 0; k < wide.data.size(); ++k) wide.data[k] = float(k % 7) * 0.125f;
  ops::mean(wide.view(), means.view());
  for (int c = 0; c < 19; ++c) {
    float s = 0.0f;
    for (int p = 0; p < 15; ++p) s += wide.data[p * 19 + c];
    EXPECT_EQ(means.data[c], s / 15.0f) << c;
  }
}

// Values whose pairwise sums and running sums round: large and small magnitudes side
// by side, signed zeros, subnormals (or zeros) and ordinary values.
float awkwardValue(std::mt19937& random) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  switch (random() % 6) {
    case 0:
      return unit(random) * 1e7f;
    case 1:
      return unit(random) * 1e-7f;
    case 2:
      return -0.0f;
    case 3: {
      const uint32_t bits = static_cast<uint32_t>(random()) & 0x807FFFFFu;
      float v;
      std::memcpy(&v, &bits, 4);
      return v;
    }
    default:
      return unit(random) * 3.0f;
  }
}

// A Mean given the second operand of an Add folded into it has the bytes of the Add
// then the Mean: each element rounded as the Add rounds it, each channel summed in
// pixel order. Channel counts cut every vector width; pixel counts include one.
TEST_P(Operators, AMeanOfTwoOperandsGivesTheBytesOfTheAddThenTheMean) {
  std::mt19937 random(11);
  const int frames[][2] = {{1, 1}, {1, 3}, {17, 1}, {10, 10}};
  for (const auto& frame : frames)
    for (int channels : {1, 3, 5, 8, 12, 16, 19, 24, 40, 96, 133}) {
      Tensor a(frame[0], frame[1], channels), b(frame[0], frame[1], channels);
      for (size_t k = 0; k < a.data.size(); ++k) {
        a.data[k] = awkwardValue(random);
        // A sixth of the pairs cancel exactly, to +0.
        b.data[k] = random() % 6 == 0 ? -a.data[k] : awkwardValue(random);
      }
      setKernelLevel(KernelLevel::Plain);
      Tensor sum(frame[0], frame[1], channels), expected(1, 1, channels);
      ops::add(layerOf(rec(kOpAdd)), a.view(), b.view(), sum.view());
      ops::mean(sum.view(), expected.view());
      setKernelLevel(GetParam());
      Tensor separate(1, 1, channels), folded(1, 1, channels);
      ops::add(layerOf(rec(kOpAdd)), a.view(), b.view(), sum.view());
      ops::mean(sum.view(), separate.view());
      ops::mean(a.view(), folded.view(), b.view());
      const std::string shape = std::to_string(frame[0]) + "x" + std::to_string(frame[1]) + "x" +
                                std::to_string(channels);
      EXPECT_EQ(std::memcmp(separate.data.data(), expected.data.data(), channels * 4), 0)
          << "the mean alone, " << shape;
      EXPECT_EQ(std::memcmp(folded.data.data(), expected.data.data(), channels * 4), 0)
          << "the mean with the add, " << shape;
    }
}

TEST_P(Operators, PoolingWindows) {
  Tensor in(64, 64, 2), out(32, 32, 2);
  for (size_t k = 0; k < in.data.size(); ++k) in.data[k] = float((k * 37) % 101);
  ops::maxPool2d(layerOf(rec(kOpMaxPool2D, 2, 2, kPaddingSame, 0, 0, 0, 2, 2)), in.view(),
                 out.view());
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 2; ++c) {
        const float m =
            std::max(std::max(in.at(2 * y, 2 * x, c), in.at(2 * y, 2 * x + 1, c)),
                     std::max(in.at(2 * y + 1, 2 * x, c), in.at(2 * y + 1, 2 * x + 1, c)));
        ASSERT_EQ(out.at(y, x, c), m) << y << "," << x;
      }
  Tensor small(3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}), avg(3, 3, 1);
  ops::averagePool2d(layerOf(rec(kOpAveragePool2D, 1, 1, kPaddingSame, 0, 0, 0, 3, 3)),
                     small.view(), avg.view());
  EXPECT_EQ(avg.data[0], (1.0f + 2 + 4 + 5) / 4.0f);
  EXPECT_EQ(avg.data[4], 45.0f / 9.0f);
  Tensor empty(1, 1, 1), maxOut(1, 1, 1), avgOut(1, 1, 1, {7.0f});
  ops::maxPool2d(layerOf(rec(kOpMaxPool2D, 1, 1, 0, 0, 0, 0, 0, 1)), empty.view(), maxOut.view());
  ops::averagePool2d(layerOf(rec(kOpAveragePool2D, 1, 1, 0, 0, 0, 0, 0, 1)), empty.view(),
                     avgOut.view());
  EXPECT_EQ(bitsOf(maxOut.data[0]), 0xF149F2CAu);
  EXPECT_EQ(avgOut.data[0], 0.0f);
}

TEST_P(Operators, BilinearResizeWithHalfPixelCentres) {
  const int H = 4, C = 21;
  Tensor in(H, 1, C), out(2 * H, 1, C);
  for (int y = 0; y < H; ++y)
    for (int c = 0; c < C; ++c) in.data[y * C + c] = float(y * 10 + c);
  ops::resize(layerOf(rec(kOpResize, 0, 1, 0)), in.view(), out.view());
  for (int c = 0; c < C; ++c) {
    const float r0 = in.at(0, 0, c), r1 = in.at(1, 0, c), r2 = in.at(2, 0, c);
    EXPECT_NEAR(out.at(0, 0, c), r0, 1e-5f);
    EXPECT_EQ(out.at(1, 0, c),
              r0 * 0.75f * 1.0f + r0 * 0.75f * 0.0f + r1 * 0.25f * 1.0f + r1 * 0.25f * 0.0f);
    EXPECT_EQ(out.at(2, 0, c), r0 * 0.25f + r1 * 0.75f);
    EXPECT_EQ(out.at(3, 0, c), r1 * 0.75f + r2 * 0.25f);
    EXPECT_NEAR(out.at(2 * H - 1, 0, c), in.at(H - 1, 0, c), 1e-5f);
  }
}

// Bilinear resizes of sizes the models do not have, vectorised against plain: channel
// counts across and between vector widths, odd sizes up and down, both coordinate
// conventions, and a row wider than the column taps kept on the stack.
struct ResizeCase {
  int inH, inW, c, outH, outW;
  bool alignCorners, halfPixel;
};

const ResizeCase kResizeCases[] = {
    {5, 7, 1, 11, 13, false, true},    {3, 9, 3, 7, 19, true, false},
    {6, 5, 5, 13, 9, false, false},    {4, 11, 7, 9, 23, false, true},
    {7, 3, 9, 15, 7, true, false},     {5, 13, 15, 11, 27, false, true},
    {4, 6, 17, 3, 5, false, true},     {3, 17, 20, 8, 33, true, false},
    {9, 9, 24, 5, 4, false, false},    {1, 1, 19, 3, 5, false, true},
    {2, 520, 3, 3, 1031, false, true}, {4, 5, 2, 1, 1, true, false},
};

TEST(VectorisedResize, EqualsThePlainLoopOnOddShapes) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (const ResizeCase& r : kResizeCases) {
    Tensor in(r.inH, r.inW, r.c);
    for (float& v : in.data) v = value(random);
    const Layer layer = layerOf(rec(kOpResize, r.alignCorners, r.halfPixel, 0));
    std::vector<float> expected;
    for (KernelLevel level : availableLevels()) {
      setKernelLevel(level);
      Tensor out(r.outH, r.outW, r.c);
      ops::resize(layer, in.view(), out.view());
      if (level == KernelLevel::Plain) {
        expected = out.data;
        continue;
      }
      EXPECT_EQ(std::memcmp(out.data.data(), expected.data(), expected.size() * 4), 0)
          << r.inH << "x" << r.inW << "x" << r.c << " to " << r.outH << "x" << r.outW << " at "
          << kernelLevelName(level);
    }
    setKernelLevel(supportedKernelLevel());
  }
}

TEST_P(Operators, NearestResizePicksSourceColumns) {
  Tensor in(1, 4, 1, {10, 11, 12, 13}), out(1, 2, 1);
  ops::resize(layerOf(rec(kOpResize, 0, 0, 1)), in.view(), out.view());
  EXPECT_EQ(out.data, (std::vector<float>{10, 12}));
}

TEST_P(Operators, DataMovers) {
  Tensor in(2, 2, 24), padded(2, 2, 28, std::vector<float>(2 * 2 * 28, 9.0f));
  for (size_t k = 0; k < in.data.size(); ++k) in.data[k] = float(k + 1);
  ops::pad(layerOf(rec(kOpPad, 0, 0, 0, 0, 0, 4)), in.view(), padded.view());
  for (int p = 0; p < 4; ++p)
    for (int c = 0; c < 28; ++c)
      EXPECT_EQ(padded.data[p * 28 + c], c < 24 ? in.data[p * 24 + c] : 0.0f);

  Tensor a(1, 2, 2, {1, 2, 3, 4}), b(1, 2, 1, {5, 6}), joined(1, 2, 3);
  ops::concat(layerOf(rec(kOpConcat, 3)), a.view(), b.view(), joined.view());
  EXPECT_EQ(joined.data, (std::vector<float>{1, 2, 5, 3, 4, 6}));
  ops::concat(layerOf(rec(kOpConcat, 1)), a.view(), b.view(), joined.view());
  EXPECT_EQ(joined.data, (std::vector<float>{1, 2, 3, 4, 5, 6}));

  Tensor longer(1, 1, 3, {7, 8, 9}), shorter(1, 1, 2), wider(1, 1, 4, {0, 0, 0, 42});
  ops::reshape(longer.view(), shorter.view());
  EXPECT_EQ(shorter.data, (std::vector<float>{7, 8}));
  ops::reshape(longer.view(), wider.view());
  EXPECT_EQ(wider.data, (std::vector<float>{7, 8, 9, 42}));
}

INSTANTIATE_TEST_SUITE_P(Levels, Operators, testing::ValuesIn(availableLevels()),
                         [](const testing::TestParamInfo<KernelLevel>& i) {
                           return kernelLevelName(i.param);
                         });

// Convolutions and pools of sizes the models do not have, vectorised against plain.
struct ConvCase {
  int32_t code;
  int inH, inW, cin, outH, outW, cout, kh, kw, sh, sw, padding, activation;
};

const ConvCase kConvCases[] = {
    {kOpConv2D, 7, 9, 3, 4, 5, 37, 3, 3, 2, 2, kPaddingSame, kActNone},
    {kOpConv2D, 6, 11, 5, 6, 11, 70, 1, 1, 1, 1, kPaddingValid, kActRelu},
    {kOpConv2D, 5, 17, 2, 3, 15, 13, 3, 3, 1, 1, kPaddingValid, kActRelu6},
    {kOpConv2D, 9, 30, 4, 5, 15, 100, 5, 5, 2, 2, kPaddingSame, kActNone},
    {kOpDepthwiseConv2D, 8, 21, 45, 4, 11, 45, 3, 3, 2, 2, kPaddingSame, kActRelu},
    {kOpDepthwiseConv2D, 12, 40, 133, 12, 40, 133, 5, 5, 1, 1, kPaddingSame, kActRelu6},
    {kOpDepthwiseConv2D, 6, 6, 7, 2, 2, 7, 5, 5, 1, 1, kPaddingValid, kActNone},
    {kOpDepthwiseConv2D, 5, 9, 2, 5, 9, 2, 3, 3, 1, 1, kPaddingSame, kActNone},
    // One to three vectors per pass, overlapping last vectors, strides 1 and 2,
    // clipped rows and tiles cut short at the row's end.
    {kOpDepthwiseConv2D, 9, 40, 24, 9, 40, 24, 3, 3, 1, 1, kPaddingSame, kActRelu},
    {kOpDepthwiseConv2D, 7, 53, 16, 4, 27, 16, 3, 3, 2, 2, kPaddingSame, kActNone},
    {kOpDepthwiseConv2D, 6, 45, 72, 4, 43, 72, 3, 3, 1, 1, kPaddingValid, kActNone},
    {kOpDepthwiseConv2D, 5, 31, 130, 3, 16, 130, 3, 3, 2, 2, kPaddingSame, kActRelu6},
    {kOpConv2D, 5, 6, 7, 5, 6, 3, 3, 3, 1, 1, kPaddingSame, kActRelu},
    // Fewer than four outputs: several pixels' scalar sums at once, clipped windows,
    // and rows longer than a tile, including 1x1 stride 1 as one long row.
    {kOpConv2D, 9, 37, 3, 5, 19, 2, 5, 5, 2, 2, kPaddingSame, kActRelu},
    {kOpConv2D, 4, 29, 5, 4, 29, 1, 1, 1, 1, 1, kPaddingValid, kActNone},
    {kOpConv2D, 7, 31, 2, 3, 15, 3, 3, 3, 2, 2, kPaddingValid, kActRelu6},
    {kOpConv2D, 6, 27, 1, 6, 27, 2, 3, 3, 1, 1, kPaddingSame, kActNone},
    // Small input depth (stride 2 over three channels also has a fixed input step):
    // rows of whole tiles, a short tail and clipped edge pixels.
    {kOpConv2D, 11, 61, 3, 6, 31, 24, 5, 5, 2, 2, kPaddingSame, kActRelu},
    {kOpConv2D, 9, 45, 3, 5, 23, 16, 3, 3, 2, 2, kPaddingSame, kActNone},
    // 1x1 over 16 and 24 channels, whose tiles address the input from one register: a
    // long row that ends in a pulled-back tile, and a row shorter than one tile.
    {kOpConv2D, 7, 9, 16, 7, 9, 20, 1, 1, 1, 1, kPaddingValid, kActHardSwish},
    {kOpConv2D, 5, 13, 24, 5, 13, 16, 1, 1, 1, 1, kPaddingSame, kActRelu6},
    {kOpConv2D, 3, 4, 16, 3, 4, 72, 1, 1, 1, 1, kPaddingValid, kActRelu},
    {kOpConv2D, 11, 3, 24, 11, 3, 40, 1, 1, 1, 1, kPaddingValid, kActNone},
    {kOpTransposeConv2D, 3, 5, 6, 6, 10, 3, 2, 2, 2, 2, 1, 0},
    {kOpTransposeConv2D, 4, 4, 5, 9, 9, 2, 3, 3, 2, 2, 1, 0},
    // Kernels no larger than the stride: the segmentation head, rows not a whole
    // number of vectors, outputs trimmed by padding, and outputs no kernel reaches.
    {kOpTransposeConv2D, 5, 21, 16, 10, 42, 1, 2, 2, 2, 2, 1, 0},
    {kOpTransposeConv2D, 3, 37, 16, 6, 74, 1, 2, 2, 2, 2, 1, 0},
    {kOpTransposeConv2D, 4, 35, 19, 7, 69, 1, 2, 2, 2, 2, 1, 0},
    {kOpTransposeConv2D, 4, 5, 7, 7, 9, 3, 2, 2, 2, 2, 1, 0},
    {kOpTransposeConv2D, 3, 19, 3, 9, 57, 2, 2, 2, 3, 3, 1, 0},
    {kOpMaxPool2D, 9, 10, 37, 5, 5, 37, 3, 3, 2, 2, kPaddingSame, kActNone},
    {kOpMaxPool2D, 8, 8, 6, 4, 4, 6, 2, 2, 2, 2, kPaddingValid, kActRelu},
    {kOpAveragePool2D, 7, 9, 21, 7, 9, 21, 3, 3, 1, 1, kPaddingSame, kActRelu6},
    {kOpAveragePool2D, 6, 6, 16, 2, 2, 16, 3, 3, 2, 2, kPaddingValid, kActNone},
};

TEST(VectorisedWindows, EqualThePlainLoopOnOddShapes) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (const ConvCase& c : kConvCases) {
    Tensor in(c.inH, c.inW, c.cin);
    for (float& v : in.data) v = value(random);
    const bool pool = c.code == kOpMaxPool2D || c.code == kOpAveragePool2D;
    const size_t weights =
        pool ? 0 : size_t(c.kh) * c.kw * c.cout * (c.code == kOpDepthwiseConv2D ? 1 : c.cin);
    std::vector<float> w(weights), bias(pool ? 0 : size_t(c.cout));
    for (float& v : w) v = value(random);
    for (float& v : bias) v = value(random);
    const Layer layer =
        layerOf(rec(c.code, c.sw, c.sh, c.padding, c.activation, 0, 0, c.kh, c.kw), w, bias);
    std::vector<float> expected;
    for (KernelLevel level : availableLevels()) {
      setKernelLevel(level);
      Tensor out(c.outH, c.outW, c.cout);
      if (c.code == kOpConv2D)
        ops::conv2d(layer, in.view(), out.view());
      else if (c.code == kOpDepthwiseConv2D)
        ops::depthwiseConv2d(layer, in.view(), out.view());
      else if (c.code == kOpMaxPool2D)
        ops::maxPool2d(layer, in.view(), out.view());
      else if (c.code == kOpAveragePool2D)
        ops::averagePool2d(layer, in.view(), out.view());
      else
        ops::transposeConv2d(layer, in.view(), out.view());
      if (level == KernelLevel::Plain) {
        expected = out.data;
        continue;
      }
      EXPECT_EQ(std::memcmp(out.data.data(), expected.data(), expected.size() * 4), 0)
          << "code " << c.code << " cout " << c.cout << " at " << kernelLevelName(level);
    }
    setKernelLevel(supportedKernelLevel());
  }
}

// The folded Sigmoid: the same bytes as the TransposeConv2D and then the Sigmoid layer,
// at every level, on the shapes above (across pixels, with trimmed and unreached
// outputs, and the general path), with logits from saturated to inside exp's range.
TEST(VectorisedWindows, TransposeConvWithSigmoidEqualsTheSigmoidLayerAfterIt) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (const ConvCase& c : kConvCases) {
    if (c.code != kOpTransposeConv2D) continue;
    Tensor in(c.inH, c.inW, c.cin);
    for (float& v : in.data) v = value(random);
    std::vector<float> w(size_t(c.kh) * c.kw * c.cout * c.cin), bias(size_t(c.cout));
    for (float& v : w) v = value(random);
    for (float& v : bias) v = value(random);
    const OpRecord op = rec(c.code, c.sw, c.sh, c.padding, kActNone, 0, 0, c.kh, c.kw);
    OpRecord withSigmoid = op;
    withSigmoid.field[kFieldActivation] = kActSigmoid;
    std::vector<float> plain;
    for (KernelLevel level : availableLevels()) {
      setKernelLevel(level);
      Tensor sums(c.outH, c.outW, c.cout), separate(c.outH, c.outW, c.cout),
          folded(c.outH, c.outW, c.cout);
      ops::transposeConv2d(layerOf(op, w, bias), in.view(), sums.view());
      ops::sigmoid(sums.view(), separate.view());
      ops::transposeConv2d(layerOf(withSigmoid, w, bias), in.view(), folded.view());
      EXPECT_EQ(std::memcmp(folded.data.data(), separate.data.data(), separate.data.size() * 4), 0)
          << c.inH << "x" << c.inW << "x" << c.cin << " at " << kernelLevelName(level);
      if (level == KernelLevel::Plain) plain = folded.data;
      EXPECT_EQ(std::memcmp(folded.data.data(), plain.data(), plain.size() * 4), 0)
          << c.inH << "x" << c.inW << "x" << c.cin << " at " << kernelLevelName(level);
    }
    setKernelLevel(supportedKernelLevel());
  }
}

}  // namespace
