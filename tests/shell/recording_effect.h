#pragma once
// A test effect linked in place of the library's own: it draws the source
// unchanged and records what the shell handed it, so the frame flow can be
// checked from the outside.
#include <vector>

#include "core/subject_info.h"
#include "fx/frame_context.h"

struct RecordedFrame {
  FrameContext ctx;
  SubjectInfo subject;
};

struct EffectRecord {
  std::vector<RecordedFrame> frames;
  int resumes = 0;
  bool wantsSubject = true;
};

// The record of the most recently created effect.
EffectRecord& effectRecord();
