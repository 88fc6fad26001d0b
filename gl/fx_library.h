#pragma once

// GLSL functions shared by every fragment shader of the system (hashes, value
// noise, luma, un-premultiplication, stripes, lookups that stay inside a
// host's picture). Begins with a newline so that it can follow the version
// line directly.
extern const char kFxLibrary[];
