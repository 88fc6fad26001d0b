#pragma once
// The GL context current on the calling thread, as the platform's own
// window-system API names it (one file per platform). An instance remembers
// the context it was made on: GL names mean nothing in any other.

// Null when no context is current or no window-system API is loaded to ask.
const void* currentGLContext();
