#pragma once
// The analysis worker thread: waits for a job at its analyser's hand-off,
// finds the person in it with the segmentation network, and publishes a byte
// mask and a SubjectInfo there. Never touches GL. Returns on a stop request.
#include <atomic>

class AnalysisHandoff;

void workerMain(AnalysisHandoff& handoff);

// Called at the start of every job when set; a test uses it to make a job
// fail. Null in normal operation.
extern std::atomic<void (*)()> gAnalysisJobHook;
