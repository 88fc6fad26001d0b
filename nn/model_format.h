// The embedded model format: a descriptor pointing at constant tables of tensor
// shapes, operator records and binary16 weights. The tables are produced at build
// time by tools/model_convert and live in the program's read-only data.
#pragma once

#include <cstdint>

// Four int32 in N, H, W, C order; lower ranks are written with leading 1s.
struct TensorShape {
  int32_t n, h, w, c;
};

// Operator codes as stored in field 0 of an OpRecord. 0 and codes above 16 do nothing.
enum OpType : int32_t {
  kOpNone = 0,
  kOpConv2D = 1,
  kOpDepthwiseConv2D = 2,
  kOpHardSwish = 3,
  kOpRelu = 4,
  kOpRelu6 = 5,
  kOpSigmoid = 6,
  kOpAdd = 7,
  kOpMul = 8,
  kOpMean = 9,
  kOpAveragePool2D = 10,
  kOpMaxPool2D = 11,
  kOpResize = 12,
  kOpPad = 13,
  kOpReshape = 14,
  kOpConcat = 15,
  kOpTransposeConv2D = 16,
  kOpLastCode = 16,
};

// Field 7 of convolution, pooling, Add and Mul records; other values mean none.
// Only the loader sets HardSwish, when it folds a HardSwish layer into the
// convolution before it, Sigmoid, when it folds a Sigmoid layer into the
// TransposeConv2D before it, and the flag kActBeforeResidual, when it folds an Add
// into a convolution whose activation must apply before the residual is added.
enum FusedActivation : int32_t {
  kActNone = 0,
  kActRelu = 1,
  kActRelu6 = 2,
  kActHardSwish = 3,
  kActSigmoid = 4,
  kActBeforeResidual = 16,
};

// Field 6 of convolution and pooling records: 0 is Same, any other value Valid.
enum Padding : int32_t { kPaddingSame = 0, kPaddingValid = 1 };

// Names for the twelve int32 fields of an OpRecord. Fields 4 to 11 mean different
// things per operator code, hence the aliases.
enum OpField : int {
  kFieldCode = 0,
  kFieldIn0 = 1,
  kFieldIn1 = 2,
  kFieldOut = 3,
  kFieldStrideW = 4,
  kFieldStrideH = 5,
  kFieldPadding = 6,
  kFieldActivation = 7,
  kFieldWeightOffset = 8,
  kFieldBiasOffset = 9,
  kFieldKernelH = 10,
  kFieldKernelW = 11,
  kFieldResizeAlignCorners = 4,
  kFieldResizeHalfPixel = 5,
  kFieldResizeMode = 6,  // 1 nearest, anything else bilinear
  kFieldPadTop = 4,
  kFieldPadBottom = 5,
  kFieldPadLeft = 6,
  kFieldPadRight = 7,
  kFieldPadFront = 8,
  kFieldPadBehind = 9,
  kFieldConcatAxis = 4,
  // Set only by the loader when it fuses layers; whatever a file holds there is
  // replaced by -1 first. The in1 (field 2) of Conv2D and DepthwiseConv2D, when it
  // names a tensor, is added to each output pixel's result, channel for channel, with
  // zeros beyond its own channels (see kActBeforeResidual). A Mul's addend is added to
  // the product before the activation. A Mean's in1, when it names a tensor, is added
  // to in0 element for element before the sum: the Mean of an Add folded into it.
  kFieldResidual = 2,
  kFieldAddend = 8,
  kOpFieldCount = 12,
};

struct OpRecord {
  int32_t field[kOpFieldCount];
};

struct ModelDesc {
  const TensorShape* tensors;
  int32_t tensorCount;
  int32_t reserved0;
  const OpRecord* ops;
  int32_t opCount;
  int32_t reserved1;
  const uint16_t* weights;  // binary16 bit patterns
  int32_t weightCount;
  int32_t inputTensor;
  int32_t firstOutput;
  int32_t secondOutput;  // -1 when outputCount is 1
  int32_t outputCount;
  int32_t reserved2;
};

static_assert(sizeof(TensorShape) == 16, "TensorShape is four int32");
static_assert(sizeof(OpRecord) == 48, "OpRecord is twelve int32");
static_assert(sizeof(void*) != 8 || sizeof(ModelDesc) == 64,
              "ModelDesc is 64 bytes on 64-bit targets");
