#pragma once
// The plugin's one entry point beyond FFGL, for hosts of ours that render
// files. It processes one frame as code 17 does, with two differences: the
// frame is drawn only once its own person analysis is in, and the effect's
// clock reads `seconds` (the frame's time in the clip, 0 or more) instead of
// the plugin's real-time clock. The same frames at the same times then give
// the same bytes whatever the pacing and the machine.
//
// Hosts look the entry up by name; the version is part of the name, so a
// host that knows another version finds nothing and draws live, as it does
// with other plugins, which have no such entry. Live hosts never call it.
#include "core/ffgl_abi.h"

constexpr const char kFrameExactEntryName[] = "VyrProcessFrameExactV1";
using FFProcessFrameExact = FFResult (*)(void* instance, const FFGLProcess* record, double seconds);
