#pragma once
#include <cstdint>

struct FrameContext;
struct ShaderProgram;

namespace fx {

// Makes `program` current, binds the input on unit 0 and the mask on unit 1,
// and sets the seventeen standard uniforms from `ctx`; uP gets the first
// `paramCount` parameters and zeros after them. Uniforms the program does not
// use are skipped.
void setFrameUniforms(ShaderProgram& program, const FrameContext& ctx, int32_t paramCount);

}  // namespace fx
