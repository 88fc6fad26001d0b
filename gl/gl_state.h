#pragma once
// The two things every GL user of the system does to the shared context: put
// it back as a host expects it, and clear errors that are not ours.

// No program, vertex array or buffers bound, textures unbound on units 0..7
// with unit 0 active, blending off with the default equation and function,
// no scissor test, all colour channels written.
void resetGLState();

// Reads GL errors until none is left (at most 16), so that errors left by
// others are not taken for ours.
void drainGLErrors();
