/*
 * Converts a .tflite flatbuffer with exactly one subgraph into a ConvertedModel of tensor shapes,
 * operator records and a binary16 weight array. Converter::run reads the tensor list, makes the
 * single graph input table tensor 0, then walks the operators in file order: each accepted
 * operator's output becomes the next table tensor, while DEQUANTIZE of a float16 constant yields
 * no record and is only remembered so a later convolution reads its weights from the constant
 * behind it. Every problem is thrown as a FormatError prefixed with the current operator, and
 * convertModelFile turns it into a message and an empty model.
 */
#include <algorithm>
#include <cstring>

#include "tools/model_file/converted_model.h"
#include "tools/model_file/flatbuffer_reader.h"

namespace {

// Builtin operator codes of the file format that the runtime understands.
enum FileOp : int32_t {
  kFileAdd = 0,
  kFileAveragePool = 1,
  kFileConcat = 2,
  kFileConv = 3,
  kFileDepthwiseConv = 4,
  kFileDequantize = 6,
  kFileLogistic = 14,
  kFileMaxPool = 17,
  kFileMul = 18,
  kFileRelu = 19,
  kFileRelu6 = 21,
  kFileReshape = 22,
  kFileResizeBilinear = 23,
  // Custom operators are told apart by customCode; only kTransposeConvCustomCode is converted.
  kFileCustom = 32,
  kFilePad = 34,
  kFileMean = 40,
  kFileResizeNearest = 97,
  kFileHardSwish = 117,
};

// Element types as the file numbers them; the converter requires float16 for weights and biases
// and int32 or int64 for constant axes and paddings.
enum FileTensorType : uint8_t {
  kFileFloat32 = 0,
  kFileFloat16 = 1,
  kFileInt32 = 2,
  kFileInt64 = 4
};

// Name for error messages; nullptr for a code outside FileOp, and callers then print the number
// instead.
const char* fileOpName(int32_t code) {
  switch (code) {
    case kFileAdd:
      return "ADD";
    case kFileAveragePool:
      return "AVERAGE_POOL_2D";
    case kFileConcat:
      return "CONCATENATION";
    case kFileConv:
      return "CONV_2D";
    case kFileDepthwiseConv:
      return "DEPTHWISE_CONV_2D";
    case kFileDequantize:
      return "DEQUANTIZE";
    case kFileLogistic:
      return "LOGISTIC";
    case kFileMaxPool:
      return "MAX_POOL_2D";
    case kFileMul:
      return "MUL";
    case kFileRelu:
      return "RELU";
    case kFileRelu6:
      return "RELU6";
    case kFileReshape:
      return "RESHAPE";
    case kFileResizeBilinear:
      return "RESIZE_BILINEAR";
    case kFileCustom:
      return "CUSTOM";
    case kFilePad:
      return "PAD";
    case kFileMean:
      return "MEAN";
    case kFileResizeNearest:
      return "RESIZE_NEAREST_NEIGHBOR";
    case kFileHardSwish:
      return "HARD_SWISH";
    default:
      return nullptr;
  }
}

// Custom code of the one custom operator accepted, whose options are a 12-byte block instead of a
// table.
const char* const kTransposeConvCustomCode = "Convolution2DTransposeBias";

// One subgraph tensor, from table slots 0 to 3; buffer 0 means no constant data, as constantBytes
// treats it.
struct FileTensor {
  std::vector<int32_t> shape;
  uint8_t type = 0;
  uint32_t buffer = 0;
  std::string name;
};

// An operator with its opcode resolved; options is meaningful only when hasOptions is true.
struct FileOperator {
  int32_t builtin = 0;
  std::string customCode;
  std::vector<int32_t> inputs, outputs;
  bool hasOptions = false;
  FlatTable options;
  FlatVector customOptions;
};

// Used once per conversion: run fills one ConvertedModel, and tensors_, newIndex_ and dequantOf_
// are all indexed by file tensor number and have the same length.
class Converter {
 public:
  Converter(const uint8_t* data, size_t size) : r_(data, size) {}
  void run(ConvertedModel& model);

 private:
  // opContext_ is empty until the first operator is reached and after the last, so messages then
  // carry no operator prefix.
  [[noreturn]] void fail(const std::string& message) const {
    throw FormatError(opContext_ + message);
  }
  std::vector<int32_t> intVector(const FlatTable& t, int slot, const std::string& what) const;
  void readTensors(const FlatTable& subgraph);
  FileOperator readOperator(const FlatTable& op, const FlatVector& opcodes);

  const FileTensor& tensor(int32_t index) const;
  TensorShape shapeOf(int32_t index) const;
  int32_t mapped(int32_t fileTensor) const;
  std::vector<uint8_t> constantBytes(int32_t fileTensor, const std::string& role) const;
  std::vector<int32_t> constantInts(int32_t fileTensor, const std::string& role) const;
  int32_t appendHalfConstant(int32_t fileTensor, size_t expected, const std::string& role);
  int32_t activation(int32_t fileCode) const;
  void requireInputs(const FileOperator& op, size_t count) const;

  void convertOperator(const FileOperator& op, OpRecord& rec);
  void checkShapes(const OpRecord& rec) const;
  void convertWeighted(const FileOperator& op, OpRecord& rec);

  FlatReader r_;
  std::vector<FileTensor> tensors_;
  FlatVector buffers_;
  std::vector<int32_t> newIndex_;   // file tensor -> table index, -1 when not a table tensor
  std::vector<int32_t> dequantOf_;  // file tensor -> the float16 constant it dequantises, or -1
  // Set by run before any operator converts; appendHalfConstant extends its weights and
  // checkShapes reads its shapes.
  ConvertedModel* model_ = nullptr;
  std::string opContext_;
};

// Reads table slot `slot` as a vector of four-byte elements and reinterprets each as signed.
std::vector<int32_t> Converter::intVector(const FlatTable& t, int slot,
                                          const std::string& what) const {
  const FlatVector v = r_.vector(t, slot, 4, what);
  std::vector<int32_t> out(v.length);
  for (uint32_t k = 0; k < v.length; ++k)
    out[k] = static_cast<int32_t>(r_.readU32(v.start + 4 * size_t(k), what.c_str()));
  return out;
}

// Must run before any tensor() call, since that bounds indices by tensors_.size(); absent type and
// buffer fields read as 0.
void Converter::readTensors(const FlatTable& subgraph) {
  const FlatVector list = r_.vector(subgraph, 0, 4, "subgraph tensors");
  tensors_.resize(list.length);
  for (uint32_t k = 0; k < list.length; ++k) {
    const std::string what = "tensor " + std::to_string(k);
    const FlatTable t = r_.tableAt(list, k, what);
    FileTensor& ft = tensors_[k];
    ft.shape = intVector(t, 0, what + " shape");
    ft.type = r_.u8(t, 1, 0);
    ft.buffer = r_.u32(t, 2, 0);
    ft.name = r_.string(t, 3, what + " name");
  }
}

FileOperator Converter::readOperator(const FlatTable& t, const FlatVector& opcodes) {
  FileOperator op;
  const uint32_t opcodeIndex = r_.u32(t, 0, 0);
  // The opcode index is checked against operator_codes before the lookup, so a bad index fails
  // with its own message.
  if (opcodeIndex >= opcodes.length)
    fail("opcode_index " + std::to_string(opcodeIndex) + " out of range (" +
         std::to_string(opcodes.length) + " codes)");
  const FlatTable code =
      r_.tableAt(opcodes, opcodeIndex, "operator code " + std::to_string(opcodeIndex));
  // Older files fill only the 8-bit field, newer ones the 32-bit one; the larger wins.
  op.builtin = std::max<int32_t>(r_.i8(code, 0, 0), r_.i32(code, 3, 0));
  op.customCode = r_.string(code, 1, "custom_code");
  op.inputs = intVector(t, 1, "inputs");
  op.outputs = intVector(t, 2, "outputs");
  // Operators that need options fail later when hasOptions is false; others fall back to defaults.
  op.hasOptions = r_.subTable(t, 4, "builtin_options", op.options);
  op.customOptions = r_.vector(t, 5, 1, "custom_options");
  return op;
}

// Every file tensor index taken from the model passes through here before it indexes tensors_,
// newIndex_ or dequantOf_.
const FileTensor& Converter::tensor(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= tensors_.size())
    fail("tensor index " + std::to_string(index) + " out of range (" +
         std::to_string(tensors_.size()) + " tensors)");
  return tensors_[static_cast<size_t>(index)];
}

TensorShape Converter::shapeOf(int32_t index) const {
  const FileTensor& t = tensor(index);
  if (t.shape.empty() || t.shape.size() > 4)
    fail("tensor " + std::to_string(index) + " '" + t.name + "' has rank " +
         std::to_string(t.shape.size()) + "; ranks 1 to 4 are supported");
  int32_t dims[4] = {1, 1, 1, 1};
  // Shapes are right-aligned into four dimensions with leading 1s: [3, 5] becomes [1, 1, 3, 5].
  std::copy(t.shape.begin(), t.shape.end(), dims + (4 - t.shape.size()));
  int64_t count = 1;
  for (int32_t d : dims) {
    if (d < 1)
      fail("tensor " + std::to_string(index) + " '" + t.name + "' has a dimension of " +
           std::to_string(d));
    count *= d;
    // Checking after each multiplication keeps the product far inside int64: at most 2^28 times a
    // positive int32.
    if (count > (int64_t(1) << 28))
      fail("tensor " + std::to_string(index) + " '" + t.name + "' is too large");
  }
  if (dims[0] != 1)
    fail("tensor " + std::to_string(index) + " '" + t.name + "' has batch " +
         std::to_string(dims[0]) + "; only 1 is supported");
  return TensorShape{dims[0], dims[1], dims[2], dims[3]};
}

// Only the graph input (0) and outputs of earlier operators have an index; a constant, a folded
// DEQUANTIZE output or a tensor written later is -1 and fails here, which keeps the table in
// execution order.
int32_t Converter::mapped(int32_t fileTensor) const {
  tensor(fileTensor);
  const int32_t k = newIndex_[static_cast<size_t>(fileTensor)];
  if (k < 0)
    fail("input tensor " + std::to_string(fileTensor) + " '" + tensors_[size_t(fileTensor)].name +
         "' is neither the graph input nor written by an earlier operator");
  return k;
}

std::vector<uint8_t> Converter::constantBytes(int32_t fileTensor, const std::string& role) const {
  const FileTensor& t = tensor(fileTensor);
  // Buffer 0 is the file's empty buffer, so a tensor that points at it or past the list has no
  // constant data.
  if (t.buffer == 0 || t.buffer >= buffers_.length)
    fail(role + " tensor " + std::to_string(fileTensor) + " '" + t.name +
         "' is not a constant (buffer " + std::to_string(t.buffer) + ")");
  const FlatTable b = r_.tableAt(buffers_, t.buffer, "buffer " + std::to_string(t.buffer));
  // Nonzero slot 1 or 2 of a buffer means an offset and size outside the flatbuffer, which this
  // reader does not follow.
  if (r_.u64(b, 1, 0) != 0 || r_.u64(b, 2, 0) != 0)
    fail(role + " tensor '" + t.name +
         "' keeps its data outside the flatbuffer, which is not supported");
  const FlatVector data = r_.vector(b, 0, 1, "buffer " + std::to_string(t.buffer) + " data");
  const uint8_t* p = r_.bytes(data.start, data.length, "buffer data");
  return std::vector<uint8_t>(p, p + data.length);
}

std::vector<int32_t> Converter::constantInts(int32_t fileTensor, const std::string& role) const {
  const FileTensor& t = tensor(fileTensor);
  const std::vector<uint8_t> bytes = constantBytes(fileTensor, role);
  std::vector<int32_t> out;
  if (t.type == kFileInt32) {
    if (bytes.size() % 4) fail(role + " tensor '" + t.name + "' has a partial int32");
    out.resize(bytes.size() / 4);
    // memcpy takes host byte order, matching the file's little-endian values on a little-endian
    // host.
    for (size_t k = 0; k < out.size(); ++k) std::memcpy(&out[k], &bytes[4 * k], 4);
  } else if (t.type == kFileInt64) {
    if (bytes.size() % 8) fail(role + " tensor '" + t.name + "' has a partial int64");
    out.resize(bytes.size() / 8);
    for (size_t k = 0; k < out.size(); ++k) {
      int64_t v;
      std::memcpy(&v, &bytes[8 * k], 8);
      // Each int64 is narrowed to int32 by static_cast.
      out[k] = static_cast<int32_t>(v);
    }
  } else {
    fail(role + " tensor '" + t.name + "' has type " + std::to_string(t.type) +
         "; int32 or int64 expected");
  }
  return out;
}

// Copies a float16 constant (found behind its DEQUANTIZE) to the weight array and
// returns its offset in binary16 elements.
int32_t Converter::appendHalfConstant(int32_t fileTensor, size_t expected,
                                      const std::string& role) {
  // Validates fileTensor before it indexes dequantOf_.
  tensor(fileTensor);
  // A tensor produced by a folded DEQUANTIZE is read from the float16 constant behind it;
  // otherwise the tensor itself must be that constant.
  int32_t source =
      dequantOf_[size_t(fileTensor)] >= 0 ? dequantOf_[size_t(fileTensor)] : fileTensor;
  const FileTensor& t = tensor(source);
  if (t.type != kFileFloat16)
    fail(role + " tensor '" + t.name + "' has type " + std::to_string(t.type) +
         "; float16 weights are expected");
  const std::vector<uint8_t> bytes = constantBytes(source, role);
  // Exactly two bytes per value: a 3x3 depthwise kernel on 8 channels expects 72 values, 144
  // bytes.
  if (bytes.size() != 2 * expected)
    fail(role + " tensor '" + t.name + "' holds " + std::to_string(bytes.size() / 2) + " values, " +
         std::to_string(expected) + " expected from the shapes");
  std::vector<uint16_t>& w = model_->weights;
  const size_t offset = w.size();
  // Offsets are stored in int32 record fields, so the whole array must stay addressable by int32.
  if (offset + expected > 0x7fffffff) fail("weight array exceeds int32 range");
  for (size_t k = 0; k < expected; ++k)
    w.push_back(static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
  return static_cast<int32_t>(offset);
}

// Maps the file's fused activation codes 0, 1 and 3 to the runtime's; fail never returns, so no
// value is needed after it.
int32_t Converter::activation(int32_t fileCode) const {
  switch (fileCode) {
    case 0:
      return kActNone;
    case 1:
      return kActRelu;
    case 3:
      return kActRelu6;
    default:
      fail("fused_activation_function " + std::to_string(fileCode) +
           " is not supported (NONE, RELU, RELU6 are)");
  }
}

// Only a lower bound: extra inputs such as a bias pass.
void Converter::requireInputs(const FileOperator& op, size_t count) const {
  if (op.inputs.size() < count)
    fail("has " + std::to_string(op.inputs.size()) + " inputs, " + std::to_string(count) +
         " expected");
}

// Validates the kernel against the input and output channels, fills padding, strides, activation
// and kernel size, and appends kernel and bias to the weight array. A transposed convolution uses
// the [Cout][kh][kw][Cin] layout of a plain convolution.
void Converter::convertWeighted(const FileOperator& op, OpRecord& rec) {
  requireInputs(op, 2);
  const bool transposed = op.builtin == kFileCustom;
  const TensorShape in = shapeOf(op.inputs[0]);
  const TensorShape out = shapeOf(op.outputs[0]);
  const int32_t kernelTensor = op.inputs[1];
  const FileTensor& kt = tensor(kernelTensor);
  if (kt.shape.size() != 4) fail("kernel tensor '" + kt.name + "' must have rank 4");
  const int32_t kh = kt.shape[1], kw = kt.shape[2];
  if (kh < 1 || kw < 1) fail("kernel tensor '" + kt.name + "' has an empty window");
  int64_t count = 0;
  if (op.builtin == kFileDepthwiseConv) {
    if (kt.shape[0] != 1 || kt.shape[3] != out.c || in.c != out.c)
      fail("depthwise kernel '" + kt.name +
           "' must be [1][kh][kw][C] with equal input and output channels");
    count = int64_t(kh) * kw * out.c;
  } else {
    if (kt.shape[0] != out.c || kt.shape[3] != in.c)
      fail("kernel '" + kt.name + "' must be [Cout][kh][kw][Cin] = [" + std::to_string(out.c) +
           "][.][.][" + std::to_string(in.c) + "]");
    // For example a 3x3 convolution from 16 to 32 channels holds 3 * 3 * 32 * 16 = 4608 values; at
    // most 2^26 are accepted.
    count = int64_t(kh) * kw * out.c * in.c;
  }
  if (count > (int64_t(1) << 26)) fail("kernel '" + kt.name + "' is too large");

  if (transposed) {
    // Three little-endian u32 values: padding, stride_w, stride_h; no activation is read for this
    // operator.
    if (op.customOptions.length != 12)
      fail("custom_options must be 12 bytes (padding, stride_w, stride_h)");
    rec.field[kFieldPadding] =
        static_cast<int32_t>(r_.readU32(op.customOptions.start, "custom_options"));
    rec.field[kFieldStrideW] =
        static_cast<int32_t>(r_.readU32(op.customOptions.start + 4, "custom_options"));
    rec.field[kFieldStrideH] =
        static_cast<int32_t>(r_.readU32(op.customOptions.start + 8, "custom_options"));
  } else {
    if (!op.hasOptions) fail("options are missing");
    const FlatTable& o = op.options;
    const bool depthwise = op.builtin == kFileDepthwiseConv;
    // Depthwise options carry depth_multiplier in slot 3, moving the rest along.
    const int actSlot = depthwise ? 4 : 3, dilationSlot = depthwise ? 5 : 4;
    rec.field[kFieldPadding] = r_.u8(o, 0, 0);
    rec.field[kFieldStrideW] = r_.i32(o, 1, 0);
    rec.field[kFieldStrideH] = r_.i32(o, 2, 0);
    rec.field[kFieldActivation] = activation(r_.i8(o, actSlot, 0));
    // Absent dilation fields default to 1 and pass.
    if (r_.i32(o, dilationSlot, 1) != 1 || r_.i32(o, dilationSlot + 1, 1) != 1)
      fail("dilation is not supported");
    if (depthwise && r_.i32(o, 3, 1) != 1) fail("depth_multiplier other than 1 is not supported");
  }
  if (rec.field[kFieldStrideW] < 1 || rec.field[kFieldStrideH] < 1)
    fail("strides must be at least 1");
  rec.field[kFieldKernelH] = kh;
  rec.field[kFieldKernelW] = kw;
  rec.field[kFieldWeightOffset] = appendHalfConstant(kernelTensor, size_t(count), "kernel");
  // A missing third input or index -1 means no bias; a bias holds one value per output channel,
  // and -1 in the record marks its absence.
  const bool hasBias = op.inputs.size() > 2 && op.inputs[2] >= 0;
  rec.field[kFieldBiasOffset] =
      hasBias ? appendHalfConstant(op.inputs[2], size_t(out.c), "bias") : -1;
}

// Computed in int64; shapeOf bounds each shape at 2^28 elements.
int64_t elements(const TensorShape& s) {
  return int64_t(s.n) * s.h * s.w * s.c;
}

// Output extent of a window of `kernel` at `stride`: Same pads to ceil(in / stride).
bool windowExtentFits(int in, int out, int kernel, int stride, bool same) {
  // For example in 7, stride 2: Same needs out 4; Valid with kernel 3 needs (7 - 3) / 2 + 1 = 3.
  return same ? out == (in + stride - 1) / stride
              : in >= kernel && out == (in - kernel) / stride + 1;
}

// The shape rules the runtime relies on without checking; a table that broke them
// would make it read or write outside its buffers.
void Converter::checkShapes(const OpRecord& rec) const {
  const int32_t* f = rec.field;
  const std::vector<TensorShape>& shapes = model_->shapes;
  const TensorShape& in = shapes[size_t(f[kFieldIn0])];
  // The output is the last shape, so run must push it before calling this.
  const TensorShape& out = shapes[shapes.size() - 1];
  // Only Add, Mul and Concat dereference in1, and convertOperator always maps a second input for
  // those.
  const TensorShape* in1 = f[kFieldIn1] >= 0 ? &shapes[size_t(f[kFieldIn1])] : nullptr;
  const bool same = f[kFieldPadding] == kPaddingSame;
  switch (f[kFieldCode]) {
    case kOpConv2D:
    case kOpDepthwiseConv2D:
    case kOpMaxPool2D:
    case kOpAveragePool2D:
      // Conv2D may change the channel count; depthwise convolution and the pools must keep it.
      if ((f[kFieldCode] != kOpConv2D && in.c != out.c) ||
          !windowExtentFits(in.h, out.h, f[kFieldKernelH], f[kFieldStrideH], same) ||
          !windowExtentFits(in.w, out.w, f[kFieldKernelW], f[kFieldStrideW], same))
        fail("output shape does not follow from the input, window and strides");
      return;
    case kOpTransposeConv2D: {
      // Padding 1 of the custom operator is Same: the output is the input times the stride.
      const bool transposedSame = f[kFieldPadding] == 1;
      const int sh = f[kFieldStrideH], sw = f[kFieldStrideW], kh = f[kFieldKernelH],
                kw = f[kFieldKernelW];
      // Valid example: in.h 5, stride 2, kernel 3 gives out.h (5 - 1) * 2 + 3 = 11.
      if (transposedSame ? (out.h != in.h * sh || out.w != in.w * sw)
                         : (out.h != (in.h - 1) * sh + kh || out.w != (in.w - 1) * sw + kw))
        fail("output shape does not follow from the input, window and strides");
      return;
    }
    case kOpMean:
      if (out.h != 1 || out.w != 1 || out.c != in.c)
        fail("a mean must give 1x1xC for C input channels");
      return;
    case kOpHardSwish:
    case kOpRelu:
    case kOpRelu6:
    case kOpSigmoid:
      if (elements(in) != elements(out)) fail("input and output hold different element counts");
      return;
    case kOpAdd:
    case kOpMul:
      // For a 1x8x8x16 output each operand must hold 1024 values or 16, one per channel.
      for (const TensorShape* operand : {&in, in1})
        if (elements(*operand) != elements(out) && elements(*operand) != out.c)
          fail("an operand must match the output or be a vector of its channels");
      return;
    case kOpConcat:
      // Axis 3 joins channels, as 1x4x4x8 and 1x4x4x8 into 1x4x4x16; for any other axis only the
      // total element count is compared.
      if (f[kFieldConcatAxis] == 3 ? (in.h != out.h || in.w != out.w || in1->h != out.h ||
                                      in1->w != out.w || in.c + in1->c != out.c)
                                   : elements(in) + elements(*in1) != elements(out))
        fail("output does not hold exactly both inputs");
      return;
    case kOpResize:
      if (in.c != out.c) fail("resizing must keep the channel count");
      return;
    // Pad and Reshape shapes are checked in convertOperator; other operators get no shape rule
    // here.
    default:
      return;
  }
}

// Fills the record's code and fields from one file operator; each supported case returns, and
// falling out of the switch reports the operator as unsupported. kFieldIn1 stays -1 unless the
// operator takes a second table input.
void Converter::convertOperator(const FileOperator& op, OpRecord& rec) {
  // Validates the output's rank and batch before any case relies on it.
  const TensorShape out = shapeOf(op.outputs[0]);
  requireInputs(op, 1);
  rec.field[kFieldIn0] = mapped(op.inputs[0]);
  rec.field[kFieldIn1] = -1;
  const FlatTable* o = op.hasOptions ? &op.options : nullptr;
  switch (op.builtin) {
    case kFileConv:
      rec.field[kFieldCode] = kOpConv2D;
      return convertWeighted(op, rec);
    case kFileDepthwiseConv:
      rec.field[kFieldCode] = kOpDepthwiseConv2D;
      return convertWeighted(op, rec);
    case kFileCustom:
      if (op.customCode != kTransposeConvCustomCode)
        fail("custom operator '" + op.customCode + "' is not supported");
      rec.field[kFieldCode] = kOpTransposeConv2D;
      return convertWeighted(op, rec);
    case kFileHardSwish:
      rec.field[kFieldCode] = kOpHardSwish;
      return;
    case kFileRelu:
      rec.field[kFieldCode] = kOpRelu;
      return;
    case kFileRelu6:
      rec.field[kFieldCode] = kOpRelu6;
      return;
    case kFileLogistic:
      rec.field[kFieldCode] = kOpSigmoid;
      return;
    case kFileAdd:
    case kFileMul:
      requireInputs(op, 2);
      rec.field[kFieldCode] = op.builtin == kFileAdd ? kOpAdd : kOpMul;
      rec.field[kFieldIn1] = mapped(op.inputs[1]);
      // Without options Add and Mul get no fused activation.
      rec.field[kFieldActivation] = o ? activation(r_.i8(*o, 0, 0)) : kActNone;
      return;
    case kFileAveragePool:
    case kFileMaxPool: {
      if (!o) fail("options are missing");
      rec.field[kFieldPadding] = r_.u8(*o, 0, 0);
      rec.field[kFieldStrideW] = r_.i32(*o, 1, 0);
      rec.field[kFieldStrideH] = r_.i32(*o, 2, 0);
      rec.field[kFieldKernelW] = r_.i32(*o, 3, 0);  // the file stores width before height
      rec.field[kFieldKernelH] = r_.i32(*o, 4, 0);
      rec.field[kFieldActivation] = activation(r_.i8(*o, 5, 0));
      const TensorShape in = shapeOf(op.inputs[0]);
      // An average over the whole frame is a mean; it keeps the pool's fields.
      const bool wholeFrame = out.h == 1 && out.w == 1 && rec.field[kFieldKernelH] == in.h &&
                              rec.field[kFieldKernelW] == in.w &&
                              rec.field[kFieldActivation] == kActNone;
      if (op.builtin == kFileMaxPool)
        rec.field[kFieldCode] = kOpMaxPool2D;
      else
        rec.field[kFieldCode] = wholeFrame ? kOpMean : kOpAveragePool2D;
      return;
    }
    case kFileMean: {
      requireInputs(op, 2);
      // The axes tensor must be a constant; the two axes may come in either order.
      const std::vector<int32_t> axes = constantInts(op.inputs[1], "axes");
      const TensorShape in = shapeOf(op.inputs[0]);
      if (axes.size() != 2 || std::min(axes[0], axes[1]) != 1 || std::max(axes[0], axes[1]) != 2 ||
          out.c != in.c || out.h != 1 || out.w != 1)
        fail("only a mean over height and width (axes 1, 2) is supported");
      rec.field[kFieldCode] = kOpMean;
      return;
    }
    case kFileResizeBilinear:
    case kFileResizeNearest:
      rec.field[kFieldCode] = kOpResize;
      // Bilinear options keep two deprecated size fields in front.
      rec.field[kFieldResizeAlignCorners] =
          o ? r_.u8(*o, op.builtin == kFileResizeBilinear ? 2 : 0, 0) : 0;
      rec.field[kFieldResizeHalfPixel] =
          o ? r_.u8(*o, op.builtin == kFileResizeBilinear ? 3 : 1, 0) : 0;
      // Mode 1 is nearest neighbour, 0 bilinear.
      rec.field[kFieldResizeMode] = op.builtin == kFileResizeNearest ? 1 : 0;
      if (op.builtin == kFileResizeNearest &&
          (rec.field[kFieldResizeAlignCorners] || rec.field[kFieldResizeHalfPixel]))
        fail("nearest-neighbour resize with align_corners or half_pixel_centers is not supported");
      return;
    case kFilePad: {
      requireInputs(op, 2);
      const std::vector<int32_t> p = constantInts(op.inputs[1], "paddings");
      const TensorShape in = shapeOf(op.inputs[0]);
      // Paddings are four before/after pairs in N, H, W, C order; the H, W and C pairs go to six
      // consecutive fields from kFieldPadTop. Padding 1x6x6x3 by 1 on each side of H and W gives
      // 1x8x8x3.
      if (p.size() != 8 || p[0] != 0 || p[1] != 0)
        fail("paddings must be 4x2 with no batch padding");
      for (int32_t v : p)
        if (v < 0) fail("negative paddings are not supported");
      if (in.h + p[2] + p[3] != out.h || in.w + p[4] + p[5] != out.w || in.c + p[6] + p[7] != out.c)
        fail("paddings do not match the output shape");
      rec.field[kFieldCode] = kOpPad;
      for (int k = 0; k < 6; ++k) rec.field[kFieldPadTop + k] = p[2 + k];
      return;
    }
    case kFileReshape: {
      const TensorShape in = shapeOf(op.inputs[0]);
      // Only the element count must agree; the runtime keeps the data order.
      if (int64_t(in.n) * in.h * in.w * in.c != int64_t(out.n) * out.h * out.w * out.c)
        fail("input and output hold different element counts");
      rec.field[kFieldCode] = kOpReshape;
      return;
    }
    case kFileConcat: {
      requireInputs(op, 2);
      if (op.inputs.size() != 2) fail("only two inputs are supported");
      rec.field[kFieldCode] = kOpConcat;
      rec.field[kFieldIn1] = mapped(op.inputs[1]);
      // Without options the axis defaults to 0.
      rec.field[kFieldConcatAxis] = o ? r_.i32(*o, 0, 0) : 0;
      if (o && r_.i8(*o, 1, 0) != 0) fail("a fused activation is not supported");
      return;
    }
    default:
      break;
  }
  // Named codes print their name, others their number.
  const char* name = fileOpName(op.builtin);
  fail(std::string("operator ") +
       (name ? name : "with builtin code " + std::to_string(op.builtin)) + " is not supported");
}

void Converter::run(ConvertedModel& model) {
  model_ = &model;
  // model_ already points at this object, so clearing it also clears what later steps extend.
  model = ConvertedModel{};
  if (r_.size() < 8)
    throw FormatError("file is too short to be a model (" + std::to_string(r_.size()) + " bytes)");
  // A flatbuffer's file identifier sits at bytes 4 to 7, after the root offset.
  if (std::memcmp(r_.bytes(4, 4, "file identifier"), "TFL3", 4) != 0)
    throw FormatError("file identifier is not TFL3: not a .tflite model");
  const FlatTable root = r_.root("model");
  const FlatVector opcodes = r_.vector(root, 1, 4, "operator_codes");
  const FlatVector subgraphs = r_.vector(root, 2, 4, "subgraphs");
  // Kept for constantBytes, which looks up each constant's buffer in it.
  buffers_ = r_.vector(root, 4, 4, "buffers");
  if (subgraphs.length != 1)
    throw FormatError("model has " + std::to_string(subgraphs.length) +
                      " subgraphs; exactly one is supported");
  const FlatTable graph = r_.tableAt(subgraphs, 0, "subgraph 0");
  readTensors(graph);
  const std::vector<int32_t> inputs = intVector(graph, 1, "subgraph inputs");
  const std::vector<int32_t> outputs = intVector(graph, 2, "subgraph outputs");
  const FlatVector ops = r_.vector(graph, 3, 4, "subgraph operators");

  newIndex_.assign(tensors_.size(), -1);
  dequantOf_.assign(tensors_.size(), -1);
  if (inputs.size() != 1)
    throw FormatError("graph has " + std::to_string(inputs.size()) + " inputs; one is supported");
  tensor(inputs[0]);
  // The graph input is always table tensor 0, with its shape first in shapes.
  newIndex_[size_t(inputs[0])] = 0;
  model.shapes.push_back(shapeOf(inputs[0]));

  for (uint32_t k = 0; k < ops.length; ++k) {
    // Set before reading the operator so its read errors name it; the name is added once the
    // opcode is known.
    opContext_ = "operator " + std::to_string(k) + ": ";
    const FileOperator op =
        readOperator(r_.tableAt(ops, k, "operator " + std::to_string(k)), opcodes);
    const char* name = fileOpName(op.builtin);
    opContext_ = "operator " + std::to_string(k) + " (" +
                 (op.builtin == kFileCustom ? op.customCode
                  : name                    ? name
                                            : "code " + std::to_string(op.builtin)) +
                 "): ";
    if (op.outputs.size() != 1)
      fail("has " + std::to_string(op.outputs.size()) + " outputs; one is supported");
    const int32_t outTensor = op.outputs[0];
    tensor(outTensor);
    // Also rejects an operator that writes the graph input, whose index is already 0.
    if (newIndex_[size_t(outTensor)] >= 0 || dequantOf_[size_t(outTensor)] >= 0)
      fail("output tensor " + std::to_string(outTensor) + " is written twice");
    if (op.builtin == kFileDequantize) {
      // Weights are float16 constants behind a DEQUANTIZE: fold it away.
      requireInputs(op, 1);
      if (tensor(op.inputs[0]).type != kFileFloat16)
        fail("only float16 constants can be dequantised");
      // No record is made; only convertWeighted, through appendHalfConstant, can use this output,
      // and mapped still rejects it as an ordinary input.
      dequantOf_[size_t(outTensor)] = op.inputs[0];
      continue;
    }
    OpRecord rec{};
    // shapes always holds the input plus one shape per record, so the output's table index is the
    // next shape position: the first record writes tensor 1.
    rec.field[kFieldOut] = static_cast<int32_t>(model.shapes.size());
    convertOperator(op, rec);
    // Set only after convertOperator so an operator cannot read its own output.
    newIndex_[size_t(outTensor)] = rec.field[kFieldOut];
    model.shapes.push_back(shapeOf(outTensor));
    checkShapes(rec);
    model.ops.push_back(rec);
  }
  // Graph-level errors after the loop carry no operator prefix.
  opContext_.clear();
  if (outputs.empty() || outputs.size() > 2)
    throw FormatError("graph has " + std::to_string(outputs.size()) +
                      " outputs; one or two are supported");
  model.outputCount = static_cast<int32_t>(outputs.size());
  // Outputs must be table tensors, not constants or folded DEQUANTIZE results.
  model.firstOutput = mapped(outputs[0]);
  model.secondOutput = outputs.size() > 1 ? mapped(outputs[1]) : -1;
  // Checked last, so a graph whose only output is its input reaches this message.
  if (model.ops.empty()) throw FormatError("graph has no operators");
}

}  // namespace

// Only FormatError and std::bad_alloc are caught; any other exception passes to the caller.
bool convertModelFile(const uint8_t* data, size_t size, ConvertedModel& model, std::string& error) {
  try {
    Converter(data, size).run(model);
    return true;
  } catch (const FormatError& e) {
    error = e.what();
  } catch (const std::bad_alloc&) {
    error = "out of memory while reading the model (a length field is probably corrupt)";
  }
  // On failure the model is emptied, so a caller never sees a partly filled one.
  model = ConvertedModel{};
  return false;
}
