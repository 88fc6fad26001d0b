#pragma once
// Loads the GL entry points once per process, from any number of threads, and
// checks that the context current on this thread is OpenGL 4.1 or newer. A
// context below 4.1 is refused with a line saying so and spoils nothing: a
// later 4.1 context still loads. Only a failure of GLEW itself is final.
bool initialiseGlewOnce();
