// The embedded models by their command-line names, and figures derived from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "nn/model_format.h"

struct CatalogEntry {
  const char* name;  // square, landscape, face
  const ModelDesc* desc;
  bool segmentation;
};

extern const CatalogEntry kCatalog[3];

// nullptr when the name is none of the catalog's.
const CatalogEntry* findModel(const std::string& name);

// Multiply-adds of one run: every weighted operator's taps times channels.
int64_t multiplyAdds(const ModelDesc& desc);
// Those of operator record k alone.
int64_t layerMultiplyAdds(const ModelDesc& desc, int32_t k);

std::map<int32_t, int> operatorHistogram(const ModelDesc& desc);

const char* opName(int32_t code);
