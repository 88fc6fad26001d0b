#pragma once
// The analysis worker thread: waits for a job from its SubjectAnalyzer, finds
// the person in it with the segmentation network, and publishes a byte mask
// and a SubjectInfo. Never touches GL.
#include <atomic>

class SubjectAnalyzer;

void workerMain(SubjectAnalyzer& analyzer);

// Called at the start of every job when set; a test uses it to make a job
// fail. Null in normal operation.
extern std::atomic<void (*)()> gAnalysisJobHook;
