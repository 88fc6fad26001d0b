#pragma once
// How the GL thread takes a new SubjectInfo over and lets the displayed one
// follow it from frame to frame.
#include "core/subject_info.h"

// A new result arrives. The very first is shown whole at once; later ones
// change only the flags at once and leave the numbers to easeToward.
void takeResult(SubjectInfo& display, SubjectInfo& target, const SubjectInfo& newInfo, bool first);

// Moves the displayed numbers toward the target with time constants of 1/14 s
// (box, head, face) and 1/3 s (luma), whatever the frame rate.
void easeToward(SubjectInfo& display, const SubjectInfo& target, double deltaTime);
