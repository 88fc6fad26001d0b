// The embedded tables: the figures they must come to, and that converting the
// committed model files again gives exactly the compiled-in bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "nn/models/embedded_models.h"
#include "tests/nn/reference_files.h"
#include "tools/model_file/converted_model.h"
#include "tools/model_file/sha256.h"

namespace {

struct ModelFacts {
  const char* name;
  const ModelDesc* desc;
  const char* file;
  int32_t tensors, ops, weights;
  TensorShape input, firstOutput;
  int32_t firstOutputIndex, secondOutputIndex, outputCount;
  const char* histogram;
  const char* shapesDigest;
  const char* recordsDigest;
  const char* weightsDigest;
};

// Each row feeds every parameterised test below, once per model. Tensors are one more than
// operators (137 against 136, 91 against 90) because operator k writes tensor k + 1 and tensor 0
// is the input.
const ModelFacts kFacts[] = {
    {"square",
     &kSegmentationModel,
     "selfie_segmentation.tflite",
     137,
     136,
     106401,
     {1, 256, 256, 3},
     {1, 256, 256, 1},
     136,
     -1,
     1,
     "1:43 2:11 3:11 4:22 6:11 7:14 8:10 9:10 12:3 16:1",
     "3b78468dd65467294e71959cb4042137dbd1920fcef1d2995e6faa28bf0a6b82",
     "f04cbaaeb7faa351bfad16bf84ff220a273136f2fb351f294900e38883b9cf08",
     "524c3ddbabb43e75361d684b4f1188a00345aa2388506838545e15e9291dd41e"},
    {"landscape",
     &kLandscapeSegmentationModel,
     "selfie_segmentation_landscape.tflite",
     137,
     136,
     106401,
     {1, 144, 256, 3},
     {1, 144, 256, 1},
     136,
     -1,
     1,
     "1:43 2:11 3:11 4:22 6:11 7:14 8:10 9:10 12:3 16:1",
     "bab333d0eb8051d3429d027563b967b884908bc3dee2db0e493cf1926aad8ab1",
     "17591f881051b17209f07e1079f6e0b72a9c219a0c23e3798938be7141e267cf",
     "e2344f734125e7aa5ee4ba5c2972a2875c460acd16834f73052033450fb70d2c"},
    {"face",
     &kFaceDetectionModel,
     "face_detection_short_range.tflite",
     91,
     90,
     101390,
     {1, 128, 128, 3},
     {1, 1, 896, 16},
     90,
     89,
     2,
     "1:21 2:16 4:17 7:16 11:3 13:11 14:4 15:2",
     "bce159b5c1fca11e4c8b8e7419c073065eb1816494313de93573b9c5a76f216a",
     "919c44dfb8f40a087e6da69c6f731047a86b0c8ec7ccfc9937a419330ead358b",
     "8d9dd1abc34f3fc4170b0b99a9e10af97600bface36239de7539a88a0ae9aa09"},
};

// Builds the "code:count" string the facts compare against. std::map keeps codes ascending, and
// tellp is nonzero only after the first entry, so entries are joined by single spaces: codes 1, 1,
// 2 give "1:2 2:1". A model with no operators gives an empty string.
std::string histogramOf(const ModelDesc& d) {
  std::map<int32_t, int> h;
  for (int32_t k = 0; k < d.opCount; ++k) ++h[d.ops[k].field[kFieldCode]];
  std::ostringstream s;
  for (const auto& [code, count] : h) s << (s.tellp() ? " " : "") << code << ":" << count;
  return s.str();
}

bool sameShape(const TensorShape& a, const TensorShape& b) {
  return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
}

class EmbeddedModel : public testing::TestWithParam<ModelFacts> {};

// The input must be tensor 0. The reserved fields are ORed together, so a set bit in any of them
// fails the check.
TEST_P(EmbeddedModel, HasTheStatedCountsShapesAndHistogram) {
  const ModelFacts& f = GetParam();
  const ModelDesc& d = *f.desc;
  EXPECT_EQ(d.tensorCount, f.tensors);
  EXPECT_EQ(d.opCount, f.ops);
  EXPECT_EQ(d.weightCount, f.weights);
  EXPECT_EQ(d.inputTensor, 0);
  EXPECT_TRUE(sameShape(d.tensors[0], f.input));
  EXPECT_EQ(d.firstOutput, f.firstOutputIndex);
  EXPECT_TRUE(sameShape(d.tensors[d.firstOutput], f.firstOutput));
  EXPECT_EQ(d.secondOutput, f.secondOutputIndex);
  EXPECT_EQ(d.outputCount, f.outputCount);
  EXPECT_EQ(histogramOf(d), f.histogram);
  EXPECT_EQ(d.reserved0 | d.reserved1 | d.reserved2, 0);
}

// The digests cover the raw table bytes, with two bytes per weight, so any change to a shape,
// record, weight or struct layout changes a digest.
TEST_P(EmbeddedModel, TablesHaveThePinnedDigests) {
  const ModelFacts& f = GetParam();
  const ModelDesc& d = *f.desc;
  EXPECT_EQ(sha256Hex(d.tensors, sizeof(TensorShape) * d.tensorCount), f.shapesDigest);
  EXPECT_EQ(sha256Hex(d.ops, sizeof(OpRecord) * d.opCount), f.recordsDigest);
  EXPECT_EQ(sha256Hex(d.weights, 2 * size_t(d.weightCount)), f.weightsDigest);
}

// Walks the operators in order, carrying weightEnd as the end of the last weight block seen.
TEST_P(EmbeddedModel, FollowsTheTableInvariants) {
  const ModelDesc& d = *GetParam().desc;
  int32_t weightEnd = 0;
  for (int32_t k = 0; k < d.opCount; ++k) {
    const int32_t* r = d.ops[k].field;
    // A second input of -1 (none) passes the check on the next lines too, since -1 <= k.
    EXPECT_EQ(r[kFieldOut], k + 1) << "operator " << k << " writes tensor " << r[kFieldOut];
    EXPECT_LE(r[kFieldIn0], k) << "operator " << k << " reads a later tensor";
    EXPECT_LE(r[kFieldIn1], k) << "operator " << k;
    const int32_t code = r[kFieldCode];
    // Example: a 3x3 convolution from 3 to 16 channels has n = 3 * 3 * 16 * 3 = 432. If its kernel
    // starts at 0, its bias is at 432 and the next block starts at 448.
    if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpTransposeConv2D) {
      // Weight blocks follow each other without gaps, bias right after its kernel.
      EXPECT_EQ(r[kFieldWeightOffset], weightEnd) << "operator " << k;
      const int32_t cout = d.tensors[r[kFieldOut]].c;
      const int32_t cin = code == kOpDepthwiseConv2D ? 1 : d.tensors[r[kFieldIn0]].c;
      const int32_t n = r[kFieldKernelH] * r[kFieldKernelW] * cout * cin;
      EXPECT_EQ(r[kFieldBiasOffset], weightEnd + n) << "operator " << k;
      weightEnd += n + cout;
    } else {
      // Operators without weights must leave the weight offset at zero. Pad is exempt from this
      // check.
      EXPECT_TRUE(r[kFieldWeightOffset] == 0 || code == kOpPad) << "operator " << k;
    }
  }
  // The blocks must end exactly at weightCount, so no weights lie unused after the last
  // convolution.
  EXPECT_EQ(weightEnd, d.weightCount);
}

// An empty read means the committed file was not found. The size assertions come before each
// memcmp, so no compare reads past the shorter table.
TEST_P(EmbeddedModel, RegeneratingFromTheCommittedFileGivesTheSameBytes) {
  const ModelFacts& f = GetParam();
  const std::vector<uint8_t> file = readBytes(modelFilePath(f.file));
  ASSERT_FALSE(file.empty()) << modelFilePath(f.file);
  ConvertedModel m;
  std::string error;
  ASSERT_TRUE(convertModelFile(file.data(), file.size(), m, error)) << error;
  const ModelDesc& d = *f.desc;
  ASSERT_EQ(m.shapes.size(), size_t(d.tensorCount));
  ASSERT_EQ(m.ops.size(), size_t(d.opCount));
  ASSERT_EQ(m.weights.size(), size_t(d.weightCount));
  EXPECT_EQ(std::memcmp(m.shapes.data(), d.tensors, m.shapes.size() * sizeof(TensorShape)), 0);
  EXPECT_EQ(std::memcmp(m.ops.data(), d.ops, m.ops.size() * sizeof(OpRecord)), 0);
  EXPECT_EQ(std::memcmp(m.weights.data(), d.weights, m.weights.size() * 2), 0);
  EXPECT_EQ(m.firstOutput, d.firstOutput);
  EXPECT_EQ(m.secondOutput, d.secondOutput);
  EXPECT_EQ(m.outputCount, d.outputCount);
}

// Names each instance after the model, for example
// Models/EmbeddedModel.TablesHaveThePinnedDigests/square.
INSTANTIATE_TEST_SUITE_P(Models, EmbeddedModel, testing::ValuesIn(kFacts),
                         [](const testing::TestParamInfo<ModelFacts>& i) {
                           return std::string(i.param.name);
                         });

// One operator record from a model, with all twelve fields it must hold.
struct TellingRecord {
  const char* what;
  const ModelDesc* desc;
  int32_t index;  // operator index
  OpRecord expected;
};

// The expected records include fields the operator does not use. The square model's Mean keeps its
// 64s while the landscape model's Mean is all zero, so conversion must carry those fields over
// unchanged.
const TellingRecord kTelling[] = {
    {"square stem", &kSegmentationModel, 0, {{1, 0, -1, 1, 2, 2, 0, 0, 0, 432, 3, 3}}},
    {"first upsampling", &kSegmentationModel, 89, {{12, 89, -1, 90, 0, 1, 0, 0, 0, 0, 0, 0}}},
    {"head", &kSegmentationModel, 134, {{16, 134, -1, 135, 2, 2, 1, 0, 106336, 106400, 2, 2}}},
    {"head sigmoid", &kSegmentationModel, 135, {{6, 135, -1, 136, 0, 0, 0, 0, 0, 0, 0, 0}}},
    {"square mean keeps its pool fields",
     &kSegmentationModel,
     6,
     {{9, 6, -1, 7, 64, 64, 1, 0, 0, 0, 64, 64}}},
    {"landscape mean is zero",
     &kLandscapeSegmentationModel,
     6,
     {{9, 6, -1, 7, 0, 0, 0, 0, 0, 0, 0, 0}}},
    {"face channel pad", &kFaceDetectionModel, 8, {{13, 6, -1, 9, 0, 0, 0, 0, 0, 4, 0, 0}}},
    {"face max pool", &kFaceDetectionModel, 12, {{11, 11, -1, 13, 2, 2, 0, 0, 0, 0, 2, 2}}},
    {"face score concatenation",
     &kFaceDetectionModel,
     88,
     {{15, 85, 86, 89, 1, 0, 0, 0, 0, 0, 0, 0}}},
};

TEST(EmbeddedModelRecords, TellingRecordsHoldAllTwelveFields) {
  for (const TellingRecord& t : kTelling) {
    // Checks the index before it is used to read the record.
    ASSERT_LT(t.index, t.desc->opCount) << t.what;
    const OpRecord& r = t.desc->ops[t.index];
    for (int f = 0; f < kOpFieldCount; ++f)
      EXPECT_EQ(r.field[f], t.expected.field[f]) << t.what << ", field " << f;
  }
}

// The reshape outputs are matched as a set, so their order in the graph does not matter. 512 + 384
// = 896 anchors, the width of tensor 89, which the score concatenation writes.
TEST(EmbeddedModelRecords, FaceHeadsAreReshapedToTheAnchorOrder) {
  const ModelDesc& d = kFaceDetectionModel;
  const TensorShape reshaped[] = {{1, 1, 512, 1}, {1, 1, 384, 1}, {1, 1, 512, 16}, {1, 1, 384, 16}};
  std::vector<TensorShape> found;
  for (int32_t k = 0; k < d.opCount; ++k)
    if (d.ops[k].field[kFieldCode] == kOpReshape)
      found.push_back(d.tensors[d.ops[k].field[kFieldOut]]);
  // Exactly four Reshapes are expected, one for each shape listed above.
  ASSERT_EQ(found.size(), 4u);
  for (const TensorShape& s : reshaped) {
    bool present = false;
    for (const TensorShape& f : found) present = present || sameShape(s, f);
    EXPECT_TRUE(present) << s.h << "x" << s.w << "x" << s.c;
  }
  EXPECT_TRUE(sameShape(d.tensors[89], TensorShape{1, 1, 896, 1}));
}

}  // namespace
