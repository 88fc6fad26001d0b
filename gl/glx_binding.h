#pragma once
// A host thread may have a GLX context current, and EGL refuses to make one
// of ours current beside it (EGL_BAD_ACCESS). Code borrowing such a thread
// releases the host's GLX binding first and puts it back exactly afterwards.
// GLX is never loaded here: only a host that loaded it can have it current.

struct GLXBinding {
  void* display = nullptr;  // Display*
  unsigned long draw = 0;   // GLXDrawable
  unsigned long read = 0;   // GLXDrawable
  void* context = nullptr;  // GLXContext; null: nothing to give back
};

// Saves what the calling thread has current through GLX and releases it;
// empty when GLX is not loaded in the process or nothing is current.
GLXBinding releaseGLXBinding();

// Makes the saved context current again with the same display and drawables;
// nothing for an empty binding.
void restoreGLXBinding(const GLXBinding& saved);
