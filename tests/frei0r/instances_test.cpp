// frei0r instances in-process: each with its own context, on any thread, next
// to a context the caller already has current, leaving the thread's EGL state
// as it was; frames with padded rows; and the parameters read back in
// frei0r's types.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "frei0r/ffmpeg_version_text.h"
#include "frei0r/frame_rows.h"
#include "frei0r/frei0r_api.h"
#include "frei0r/frei0r_instance.h"
#include "frei0r/frei0r_params.h"
#include "tests/support/gl_test_support.h"

namespace {

constexpr int kW = 64, kH = 48, kFrames = 3;

// A light figure on a darker, graded ground, changing from frame to frame;
// rows `stride` pixels apart, the padding filled with `padding`.
std::vector<uint32_t> makeFrame(int index, int w = kW, int h = kH, int stride = 0,
                                uint32_t padding = 0) {
  // A stride of 0 means packed rows, so the stride equals the width.
  if (stride == 0) stride = w;
  // The whole buffer starts as padding, and the loop below writes only the first w words of each
  // row, so columns w to stride-1 keep the padding value.
  std::vector<uint32_t> frame(static_cast<size_t>(stride) * h, padding);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The figure's centre moves one pixel right per frame index, so consecutive frames differ;
      // at index 2 and w 64 it sits at x 34.
      const int dx = x - w / 2 - index, dy = y - h / 2;
      // Inside a radius of about 12 pixels the value is 220, elsewhere it grades with x + y; at 64
      // by 48 the largest is 40 + 63 + 47 = 150, which fits a byte.
      const uint8_t v = dx * dx + dy * dy < 150 ? 220 : static_cast<uint8_t>(40 + x + y);
      // The bytes are in R, G, B, A memory order; the memcpy stores them in that order whatever
      // the word's endianness.
      const uint8_t rgba[4] = {v, static_cast<uint8_t>(v / 2), static_cast<uint8_t>(255 - v), 255};
      std::memcpy(&frame[y * stride + x], rgba, 4);
    }
  return frame;
}

// Frames through a new instance with Person = AI Person, as a host renders a clip.
std::vector<uint32_t> render() {
  std::string error;
  Frei0rInstance* instance = createFrei0rInstance(kW, kH, HostCaller{}, &error);
  EXPECT_NE(instance, nullptr) << error;
  // An empty result makes the callers' vector comparisons fail without a crash.
  if (!instance) return {};
  const char* person = "AI Person";
  // String parameters are passed as a pointer to the const char*, which is how setFrei0rParam
  // reads them.
  EXPECT_TRUE(setFrei0rParam(instance->plugin, 7, &person));
  // All kFrames outputs lie back to back, each kW * kH words.
  std::vector<uint32_t> out(kW * kH * kFrames);
  for (int i = 0; i < kFrames; ++i)
    updateFrei0rInstance(*instance, i / 25.0, makeFrame(i).data(), out.data() + i * kW * kH);
  destroyFrei0rInstance(instance);
  return out;
}

// The fixture supplies a GL context that is current on the test thread;
// TheCallersContextStaysCurrent checks it against testGL()->context.
class Frei0rInstances : public testsupport::GLTest {};

// libavfilter 5.1's version, as avfilter_version() reports it.
constexpr HostCaller kFfmpeg51{true, (8u << 16) | (44u << 8) | 100u};

TEST_F(Frei0rInstances, PaddedRowsAreReadAndWrittenInPlaceAndThePaddingIsLeftAlone) {
  // 40 pixels: 160 bytes of picture in rows of 192, as ffmpeg 5.1 lays them out.
  const int w = 40, h = 48, stride = 48;
  // The two padding values differ, so padding copied from input to output would show.
  const uint32_t inPadding = 0xff00ff00u, outPadding = 0x5a5a5a5au;
  std::string error;
  Frei0rInstance* packed = createFrei0rInstance(w, h, HostCaller{}, &error);
  // For libavfilter 5.1, rows are padded up to a multiple of 16 pixels: 40 pixels become 48, which
  // is 192 bytes. Both creations share error, so if both fail it holds the second reason.
  Frei0rInstance* padded = createFrei0rInstance(w, h, kFfmpeg51, &error);
  ASSERT_TRUE(packed && padded) << error;
  EXPECT_EQ(padded->rowBytes, size_t{stride} * 4);
  // paddedOut starts as outPadding, so any write past a row's w pixels shows up in the check
  // below.
  std::vector<uint32_t> packedOut(w * h), paddedOut(stride * h, outPadding);
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint32_t> in = makeFrame(i, w, h, stride, inPadding);
    updateFrei0rInstance(*packed, i / 25.0, makeFrame(i, w, h).data(), packedOut.data());
    // The 5.1 caller's times are in milliseconds, so i * 40 ms is the same instant as i/25 s for
    // the packed instance, and the two outputs must match.
    updateFrei0rInstance(*padded, i * 40.0, in.data(), paddedOut.data());
    for (int y = 0; y < h; ++y) {
      ASSERT_TRUE(std::equal(packedOut.begin() + y * w, packedOut.begin() + (y + 1) * w,
                             paddedOut.begin() + y * stride))
          << "frame " << i << " row " << y;
      // The columns past the width must still hold outPadding: the module leaves them alone.
      for (int x = w; x < stride; ++x) ASSERT_EQ(paddedOut[y * stride + x], outPadding);
    }
  }
  // The output must differ from the packed input, which shows the module drew rather than passed
  // the frame through.
  EXPECT_NE(packedOut, makeFrame(1, w, h)) << "the look was drawn";
  destroyFrei0rInstance(packed);
  destroyFrei0rInstance(padded);
}

// A host that spreads a clip's frames over instances, one per thread, as
// melt's parallel rendering does: each instance sees some of the frames, in
// whatever order, and every frame comes out as one instance drawing them all
// in order gives it.
TEST_F(Frei0rInstances, FramesSpreadOverInstancesComeOutAsOneInstanceDrawsThem) {
  constexpr int kClip = 8;
  const size_t frameWords = size_t{kW} * kH;
  // Each frame is written to its own slot of out, so two threads filling spread write disjoint
  // ranges.
  auto renderFrames = [&](const std::vector<int>& order, std::vector<uint32_t>& out) {
    std::string error;
    Frei0rInstance* instance = createFrei0rInstance(kW, kH, HostCaller{}, &error);
    ASSERT_NE(instance, nullptr) << error;
    const char* person = "AI Person";
    EXPECT_TRUE(setFrei0rParam(instance->plugin, 7, &person));
    for (int i : order)
      updateFrei0rInstance(*instance, i / 30.0, makeFrame(i).data(), out.data() + i * frameWords);
    destroyFrei0rInstance(instance);
  };
  std::vector<uint32_t> serial(frameWords * kClip), spread(frameWords * kClip);
  renderFrames({0, 1, 2, 3, 4, 5, 6, 7}, serial);
  // The two orders together cover frames 0 to 7 exactly once, and the second is out of order.
  std::thread first([&] { renderFrames({1, 2, 4, 7}, spread); });
  std::thread second([&] { renderFrames({6, 0, 5, 3}, spread); });
  first.join();
  second.join();
  for (int i = 0; i < kClip; ++i)
    EXPECT_TRUE(std::equal(serial.begin() + i * frameWords, serial.begin() + (i + 1) * frameWords,
                           spread.begin() + i * frameWords))
        << "frame " << i;
  // This guards against a serial result that equals the input, which would make the comparison
  // above pass trivially.
  EXPECT_NE(std::vector<uint32_t>(serial.begin(), serial.begin() + frameWords), makeFrame(0))
      << "the look was drawn";
}

TEST(Frei0rRows, RowLayoutByCallerAndWidth) {
  // Versions are packed as major << 16 | minor << 8 | micro, as in avfilter_version(); static
  // builds carry 0 there and name a release instead.
  const HostCaller other{}, ffmpeg60{true, (9u << 16) | (3u << 8) | 100u},
      ffmpeg61{true, (9u << 16) | (12u << 8) | 100u},
      ffmpeg71{true, (10u << 16) | (4u << 8) | 100u},
      ffmpeg44{true, (7u << 16) | (110u << 8) | 100u}, static44{true, 0, ffmpegRelease(4, 4)},
      static51{true, 0, ffmpegRelease(5, 1)}, static60{true, 0, ffmpegRelease(6, 0)},
      static90{true, 0, ffmpegRelease(9, 0)}, staticUnnamed{true, 0, 0};
  struct Case {
    HostCaller caller;
    uint32_t width;
    size_t rowBytes;  // 0: refused
  };
  // From the table: 5.1 and an unnamed static build round the width up to 16 pixels (1078 becomes
  // 1088, which is 4352 bytes); 4.4 and the unnamed build refuse widths that are not a multiple of
  // 16; the 6.x and 7.x callers shown get packed rows.
  const Case cases[] = {
      {other, 360, 1440},
      {other, 1078, 4312},
      {kFfmpeg51, 352, 1408},
      {kFfmpeg51, 360, 1472},
      {kFfmpeg51, 1078, 4352},
      {kFfmpeg51, 1080, 4352},
      {kFfmpeg51, 1920, 7680},
      {ffmpeg61, 1920, 7680},
      {ffmpeg61, 360, 1440},
      {ffmpeg61, 1080, 4320},
      {ffmpeg71, 360, 1440},
      {ffmpeg71, 1078, 4312},
      {ffmpeg71, 1080, 4320},
      {ffmpeg44, 1080, 0},
      {ffmpeg60, 360, 1440},
      {ffmpeg60, 1920, 7680},
      {ffmpeg44, 352, 1408},
      // Static builds, by the release their version text names.
      {static51, 360, 1472},
      {static60, 360, 1440},
      {static90, 1080, 4320},
      {static44, 360, 0},
      {staticUnnamed, 360, 0},
      {staticUnnamed, 1088, 4352},
  };
  for (const Case& c : cases) {
    std::string refusal;
    // For static callers the printed libavfilter major is 0.
    EXPECT_EQ(hostRowBytes(c.caller, c.width, &refusal), c.rowBytes)
        << c.width << " wide, libavfilter " << (c.caller.avfilterVersion >> 16);
    // A refusal must name the width and the multiple-of-16 rule on a single line.
    if (c.rowBytes == 0) {
      EXPECT_NE(refusal.find("width " + std::to_string(c.width)), std::string::npos) << refusal;
      EXPECT_NE(refusal.find("multiple of 16"), std::string::npos) << refusal;
      EXPECT_EQ(refusal.find('\n'), std::string::npos) << "one line";
    }
  }
  std::string error;
  // Construction applies the same rule: it returns null and puts the reason in error.
  EXPECT_EQ(createFrei0rInstance(360, 640, ffmpeg44, &error), nullptr) << "refused at construction";
  EXPECT_NE(error.find("width 360"), std::string::npos) << error;
}

TEST_F(Frei0rInstances, TheCallersContextStaysCurrent) {
  const void* own = testsupport::testGL()->context;
  ASSERT_EQ(eglGetCurrentContext(), own);
  const std::vector<uint32_t> out = render();
  EXPECT_EQ(eglGetCurrentContext(), own);
  // An all-zero output would mean nothing was written.
  EXPECT_NE(out, std::vector<uint32_t>(out.size(), 0u));
  EXPECT_NE(std::vector<uint32_t>(out.begin(), out.begin() + kW * kH), makeFrame(0));
}

// The calling thread's EGL state, as a host would compare it.
struct EGLState {
  EGLenum api;
  EGLContext context;
  EGLDisplay display;
  EGLSurface draw, read;
  bool operator==(const EGLState& o) const {
    return api == o.api && context == o.context && display == o.display && draw == o.draw &&
           read == o.read;
  }
};
// This captures the calling thread's bound API, current context, display and both surfaces.
EGLState eglState() {
  return {eglQueryAPI(), eglGetCurrentContext(), eglGetCurrentDisplay(),
          eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ)};
}
std::ostream& operator<<(std::ostream& out, const EGLState& s) {
  return out << "api 0x" << std::hex << s.api << std::dec << ", context " << s.context
             << ", display " << s.display << ", surfaces " << s.draw << "/" << s.read;
}

// An OpenGL ES 3 context on the surfaceless display, made as a GLES host
// makes one on its own thread; null if that fails.
EGLContext makeGlesContext(EGLDisplay display) {
  // eglCreateContext uses the thread's bound API, so ES is bound before the config is chosen and
  // the context is made.
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return EGL_NO_CONTEXT;
  // EGL_SURFACE_TYPE 0 asks for no surface support; the context is made current with
  // EGL_NO_SURFACE.
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // A count below 1 means no config matched.
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1)
    return EGL_NO_CONTEXT;
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  return eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
}

EGLint clientType(EGLDisplay display, EGLContext context) {
  // It stays 0 if the query fails.
  EGLint type = 0;
  eglQueryContext(display, context, EGL_CONTEXT_CLIENT_TYPE, &type);
  return type;
}

TEST_F(Frei0rInstances, AGlesHostThreadKeepsItsContextAndApiAndMakesEsContextsAfterwards) {
  std::thread host([] {
    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
    EGLContext before = makeGlesContext(display);
    ASSERT_NE(before, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, before));
    const EGLState state = eglState();
    // This is a precondition: the host thread has ES bound before the module runs.
    ASSERT_EQ(state.api, static_cast<EGLenum>(EGL_OPENGL_ES_API));

    std::string error;
    Frei0rInstance* instance = createFrei0rInstance(kW, kH, HostCaller{}, &error);
    ASSERT_NE(instance, nullptr) << error;
    EXPECT_EQ(eglState(), state) << "after construction";
    // The host makes its next context right after construction.
    EGLContext after = makeGlesContext(display);
    ASSERT_NE(after, EGL_NO_CONTEXT);
    // The context client type is reported as the API enum, so an ES context reads back
    // EGL_OPENGL_ES_API.
    EXPECT_EQ(clientType(display, after), EGL_OPENGL_ES_API);
    EXPECT_EQ(eglState(), state);

    std::vector<uint32_t> out(kW * kH);
    updateFrei0rInstance(*instance, 0.0, makeFrame(0).data(), out.data());
    EXPECT_EQ(eglState(), state) << "after a frame";
    destroyFrei0rInstance(instance);
    EXPECT_EQ(eglState(), state) << "after destruction";
    // Making the host's second context current shows the display still works after the instance is
    // destroyed.
    EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, after))
        << "the host's display still works";
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, before);
    eglDestroyContext(display, after);
  });
  host.join();
}

TEST_F(Frei0rInstances, AThreadThatNeverBoundAnApiHasNoneBoundAfterDrawingWithUs) {
  std::thread host([] {
    const EGLState state = eglState();
    // A thread that never called eglBindAPI reports EGL's default API, ES.
    ASSERT_EQ(state.api, static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "EGL's default";
    ASSERT_EQ(state.context, EGL_NO_CONTEXT);
    std::string error;
    Frei0rInstance* instance = createFrei0rInstance(kW, kH, HostCaller{}, &error);
    ASSERT_NE(instance, nullptr) << error;
    EXPECT_EQ(eglState(), state) << "after construction";
    std::vector<uint32_t> out(kW * kH);
    updateFrei0rInstance(*instance, 0.0, makeFrame(0).data(), out.data());
    EXPECT_EQ(eglState(), state) << "after a frame";
    EXPECT_NE(out, makeFrame(0)) << "the frame was drawn";
    destroyFrei0rInstance(instance);
    EXPECT_EQ(eglState(), state) << "after destruction";
  });
  host.join();
}

TEST_F(Frei0rInstances, TwoInstancesOnTwoThreadsRenderWhatOneRendersAlone) {
  const std::vector<uint32_t> alone = render();
  std::vector<uint32_t> first, second;
  std::thread a([&] { first = render(); });
  std::thread b([&] { second = render(); });
  a.join();
  b.join();
  // Two instances running at once must draw what one draws alone, frame for frame.
  EXPECT_TRUE(first == alone);
  EXPECT_TRUE(second == alone);
}

// The module hands out straight alpha: over a transparent background a soft
// edge un-premultiplies to the person's own grey, whatever "BG Color" says.
TEST_F(Frei0rInstances, TransparentBackgroundEdgesAreThePersonsGreyInStraightAlpha) {
  // Dark and light rows; the alpha, which Input Alpha takes as the mask,
  // rising left to right.
  std::vector<uint32_t> in(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Grey rises from 0 on the top row to 255 on the bottom row; alpha rises from 0 in the left
      // column to 255 in the right.
      const uint8_t v = static_cast<uint8_t>(y * 255 / (kH - 1));
      const uint8_t rgba[4] = {v, v, v, static_cast<uint8_t>(x * 255 / (kW - 1))};
      std::memcpy(&in[y * kW + x], rgba, 4);
    }
  auto renderWith = [&](const char* bgColor) {
    std::string error;
    Frei0rInstance* instance = createFrei0rInstance(kW, kH, HostCaller{}, &error);
    EXPECT_NE(instance, nullptr) << error;
    if (!instance) return std::vector<uint32_t>{};
    const char* person = "Input Alpha";
    const double on = 1.0, noGrain = 0.0;
    EXPECT_TRUE(setFrei0rParam(instance->plugin, 7, &person));
    // Parameter 4 is the bool set on, 2 is set to 0 to take grain out of the comparison, and 3 is
    // the string naming the background colour.
    EXPECT_TRUE(setFrei0rParam(instance->plugin, 4, &on));
    EXPECT_TRUE(setFrei0rParam(instance->plugin, 2, &noGrain));
    EXPECT_TRUE(setFrei0rParam(instance->plugin, 3, &bgColor));
    std::vector<uint32_t> out(kW * kH);
    updateFrei0rInstance(*instance, 0.0, in.data(), out.data());
    destroyFrei0rInstance(instance);
    return out;
  };
  const std::vector<uint32_t> red = renderWith("Red");
  ASSERT_EQ(red.size(), in.size());
  int soft = 0;
  for (size_t i = 0; i < red.size(); ++i) {
    uint8_t o[4];
    std::memcpy(o, &red[i], 4);
    // Fully transparent pixels carry no colour to check.
    if (o[3] == 0) continue;
    soft += o[3] < 255;
    // Equal R, G and B at partial alpha means the background colour did not tint the edge.
    EXPECT_TRUE(o[0] == o[1] && o[1] == o[2])
        << "pixel " << i << " is " << int(o[0]) << "," << int(o[1]) << "," << int(o[2])
        << " at alpha " << int(o[3]);
  }
  // More than half the pixels must be soft, so the grey check covered many edges.
  EXPECT_GT(soft, kW * kH / 2);
  // A different background colour must give identical bytes.
  EXPECT_TRUE(renderWith("Blue") == red);
}

TEST(Frei0rParams, ValuesReadBackInFrei0rTypes) {
  // A bare FxPlugin is used, with no instance or GL context.
  FxPlugin plugin;
  auto setText = [&](int index, const char* text) { return setFrei0rParam(plugin, index, &text); };
  auto setNumber = [&](int index, double value) { return setFrei0rParam(plugin, index, &value); };
  auto text = [&](int index) {
    const char* value = nullptr;
    getFrei0rParam(plugin, index, &value);
    return std::string(value ? value : "(null)");
  };
  auto number = [&](int index) {
    // The -1 stays if the getter writes nothing.
    double value = -1.0;
    getFrei0rParam(plugin, index, &value);
    return value;
  };
  const std::vector<Frei0rParam>& params = frei0rParams();
  // Nine parameters means the valid indices are 0 to 8, so 9 is past the table.
  ASSERT_EQ(params.size(), 9u);
  EXPECT_EQ(params[3].type, F0R_PARAM_STRING);
  EXPECT_EQ(params[4].type, F0R_PARAM_BOOL);
  EXPECT_EQ(params[8].type, F0R_PARAM_DOUBLE);

  EXPECT_EQ(text(3), "Red");
  // Names are matched after trimming spaces and ignoring case.
  EXPECT_TRUE(setText(3, " blue "));
  EXPECT_EQ(text(3), "Blue");
  // Numeric text is an element index rounded to the nearest: 2.6 becomes 3, Yellow; 6.4 becomes 6,
  // White, the last element.
  EXPECT_TRUE(setText(3, "2.6"));
  EXPECT_EQ(text(3), "Yellow") << "an index rounds to the nearest element";
  EXPECT_TRUE(setText(3, "6.4"));
  EXPECT_EQ(text(3), "White");
  // Neither an element's name nor its index: the old value stays.
  const char* const refusedTexts[] = {"Purple", "", "7", "99", "-1", "6.5", "-0.6", "1e9", nullptr};
  for (const char* refused : refusedTexts) {
    EXPECT_FALSE(setText(3, refused)) << (refused ? refused : "(null)");
    EXPECT_EQ(text(3), "White") << "after " << (refused ? refused : "(null)");
  }
  // -0.4 rounds to 0, Red.
  EXPECT_TRUE(setText(3, "-0.4"));
  EXPECT_EQ(text(3), "Red");
  EXPECT_TRUE(setText(7, "whole frame"));
  EXPECT_EQ(text(7), "Whole Frame");

  // A bool reads back 1 from 0.5 up and 0 below it.
  EXPECT_TRUE(setNumber(4, 0.5));
  EXPECT_EQ(number(4), 1.0);
  EXPECT_TRUE(setNumber(4, 0.49));
  EXPECT_EQ(number(4), 0.0);
  // Parameter 0 is clamped to 0 to 1; NaN is refused and the old value stays.
  EXPECT_TRUE(setNumber(0, 1.7));
  EXPECT_EQ(number(0), 1.0);
  EXPECT_TRUE(setNumber(0, -1e300));
  EXPECT_EQ(number(0), 0.0);
  EXPECT_FALSE(setNumber(0, std::nan("")));
  EXPECT_EQ(number(0), 0.0);
  EXPECT_FALSE(setNumber(9, 0.5)) << "past the table";
}

}  // namespace
