#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "nn/neural_net.h"
#include "tools/vyr-nn/commands.h"
#include "analysis/face_decoding.h"
#include "tools/vyr-nn/file_output.h"
#include "tools/vyr-nn/image_input.h"
#include "tools/vyr-nn/model_catalog.h"
#include "tools/stop_signals/stop_signals.h"

namespace {

const char* const kRunHint =
    "vyr-nn run square|landscape|face --input FILE --out DIR [--dump] [--exact]";

struct RunOptions {
  std::string model, input, out;
  bool dump = false, exact = false;
};

bool parseRun(const std::vector<std::string>& args, RunOptions& o, std::string& error) {
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--dump")
      o.dump = true;
    else if (a == "--exact")
      o.exact = true;
    else if (a == "--input" || a == "--out") {
      if (k + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      (a == "--input" ? o.input : o.out) = args[++k];
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown option '" + a + "'";
      return false;
    } else if (o.model.empty()) {
      o.model = a;
    } else {
      error = "unexpected argument '" + a + "'";
      return false;
    }
  }
  if (o.model.empty())
    error = "no model given";
  else if (o.input.empty())
    error = "no --input FILE given";
  else if (o.out.empty())
    error = "no --out DIR given";
  return error.empty();
}

// The worker's byte rule: nearest integer to v * 255, halves away from zero, clamped.
unsigned char maskByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<unsigned char>(std::lround(v * 255.0f));
}

bool writeSegmentation(const NeuralNet& net, OutputFolder& dir, std::string& error) {
  const TensorBuffer& mask = net.buffers[net.outputTensor];
  const TensorShape& s = net.shapes[net.outputTensor];
  std::vector<unsigned char> bytes(mask.size());
  for (size_t k = 0; k < mask.size(); ++k) bytes[k] = maskByte(mask[k]);
  return stageFloats(dir, "mask.f32", mask, error) &&
         stageGrayPng(dir, "mask.png", bytes.data(), s.w, s.h, error);
}

bool writeFace(const NeuralNet& net, OutputFolder& dir, std::string& error) {
  const TensorBuffer& boxes = net.buffers[net.outputTensor];
  const TensorBuffer& scores = net.buffers[net.secondOutputTensor];
  // Decoded as the analysis worker decodes a crop; here the crop is the whole input.
  static FaceAnchor anchors[kFaceAnchorCount];
  buildFaceAnchors(anchors);
  const float wholeInput[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  const FaceResult face = decodeBestFace(scores.data(), boxes.data(), anchors, wholeInput);
  char text[256];
  if (face.hasFace)
    std::snprintf(text, sizeof text, "face x0 %.6f y0 %.6f x1 %.6f y1 %.6f (input uv, v up)\n",
                  face.faceBox[0], face.faceBox[1], face.faceBox[2], face.faceBox[3]);
  else
    std::snprintf(text, sizeof text, "no face\n");
  return stageFloats(dir, "boxes.f32", boxes, error) &&
         stageFloats(dir, "scores.f32", scores, error) && stageText(dir, "face.txt", text, error);
}

bool writeDump(const NeuralNet& net, OutputFolder& tensors, std::string& error) {
  std::string index = "# tensor NHWC-shape written-by-operator\n";
  std::vector<int32_t> writer(net.shapes.size(), -1);
  for (const Layer& l : net.layers) writer[size_t(l.op.field[kFieldOut])] = l.op.field[kFieldCode];
  for (size_t t = 0; t < net.shapes.size(); ++t) {
    char name[32], line[160];
    std::snprintf(name, sizeof name, "%03zu.f32", t);
    const TensorShape& s = net.shapes[t];
    std::snprintf(line, sizeof line, "%s %dx%dx%dx%d %s\n", name, s.n, s.h, s.w, s.c,
                  writer[t] < 0 ? "input" : opName(writer[t]));
    index += line;
    if (stopRequested()) {
      error = "interrupted";
      return false;
    }
    if (!stageFloats(tensors, name, net.buffers[t], error)) return false;
  }
  return stageText(tensors, "index.txt", index, error);
}

// Every name a run may write at the top of DIR, whichever the model.
const char* const kResultNames[] = {"mask.f32", "mask.png", "boxes.f32", "scores.f32", "face.txt"};

// A tensor file of a dump: three or more digits and ".f32".
bool isTensorName(const std::string& name) {
  const size_t digits = name.size() >= 4 ? name.size() - 4 : 0;
  if (digits < 3 || name.compare(digits, 4, ".f32") != 0) return false;
  for (size_t k = 0; k < digits; ++k)
    if (name[k] < '0' || name[k] > '9') return false;
  return true;
}

// After a run's files are in place, the files of an earlier run that this
// run did not replace (the other model's, an earlier dump's tensors) go, so
// that DIR holds one result. The input is never removed, nor anything a run
// does not write.
void removeEarlierResults(const std::string& dir, const std::vector<std::string>& written,
                          const std::vector<std::string>& writtenTensors,
                          const std::string& input) {
  auto stale = [&](const std::string& path, const std::vector<std::string>& kept,
                   const std::string& name) {
    for (const std::string& k : kept)
      if (k == name) return;
    if (!sameFile(path, input)) unlink(path.c_str());
  };
  for (const char* name : kResultNames) stale(dir + "/" + name, written, name);
  const std::string tensors = dir + "/tensors";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tensors, ec)) {
    const std::string name = entry.path().filename().string();
    if (isTensorName(name) || name == "index.txt")
      stale(tensors + "/" + name, writtenTensors, name);
  }
  if (writtenTensors.empty()) rmdir(tensors.c_str());  // only when nothing else is in it
}

// Creates `folder` and its missing parents; `made` gets the ones created,
// deepest last, so that a failed run can remove them again.
bool makeFolders(const std::string& folder, std::vector<std::string>& made, std::string& error) {
  std::vector<std::string> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) break;
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot create '" + folder + "': " + ec.message();
    for (const std::string& m : missing) rmdir(m.c_str());
    return false;
  }
  made.insert(made.end(), missing.rbegin(), missing.rend());
  return true;
}

}  // namespace

int runCommand(const std::vector<std::string>& args) {
  RunOptions o;
  std::string error;
  if (!parseRun(args, o, error)) return usageError(error, kRunHint);
  const CatalogEntry* model = findModel(o.model);
  if (!model)
    return usageError("unknown model '" + o.model + "'", "models are square, landscape and face");

  const std::vector<std::string> names =
      model->segmentation ? std::vector<std::string>{"mask.f32", "mask.png"}
                          : std::vector<std::string>{"boxes.f32", "scores.f32", "face.txt"};
  if (outputWouldReplaceInput(o.input, o.out, names, error)) return usageError(error, "");

  installStopHandlers();
  NeuralNet net;
  // A dump wants every tensor's values after the run, not storage shared between them.
  net.load(*model->desc, o.dump ? TensorStorage::OnePerTensor : TensorStorage::Planned);
  const TensorShape& in = net.shapes[net.inputTensor];
  InputRequest request{o.input, in.h, in.w, !model->segmentation, o.exact};
  std::vector<float> tensor;
  if (!loadInputTensor(request, tensor, error)) return usageError(error, "");
  net.buffers[net.inputTensor] = tensor;
  net.run();

  // Everything is staged first and moved in together; files of an earlier
  // run in DIR are replaced only by a whole new set. A failed or stopped run
  // removes what it made, folders included.
  std::vector<std::string> made;
  OutputFolder files, tensors;
  bool ok = !stopRequested() && makeFolders(o.out, made, error) &&
            (!o.dump || makeFolders(o.out + "/tensors", made, error));
  ok =
      ok && beginOutputFolder(files, o.out, &error) &&
      (!o.dump || beginOutputFolder(tensors, o.out + "/tensors", &error)) &&
      (model->segmentation ? writeSegmentation(net, files, error) : writeFace(net, files, error)) &&
      (!o.dump || writeDump(net, tensors, error));
  if (ok && stopRequested()) ok = false;
  const std::vector<std::string> writtenTensors = tensors.staged;
  ok = ok && commitOutputFolder(files, Overwrite::Replace, &error) &&
       (!o.dump || commitOutputFolder(tensors, Overwrite::Replace, &error));
  abandonOutputFolder(files);
  abandonOutputFolder(tensors);
  if (ok) removeEarlierResults(o.out, names, writtenTensors, o.input);
  if (!ok) {
    for (auto m = made.rbegin(); m != made.rend(); ++m) rmdir(m->c_str());
    if (stopRequested()) error = "interrupted";
    std::fprintf(stderr, "vyr-nn: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: wrote %s%s\n", model->name, o.out.c_str(), o.dump ? " (with tensors/)" : "");
  return 0;
}
