#pragma once
// One self-overwriting status line on stderr while a clip renders: frames
// done, frames per second, time left. Silent unless stderr is a terminal.
#include <chrono>

struct ProgressLine {
  bool enabled = false;
  long total = -1;  // -1 when unknown
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastShown;
};

void startProgress(ProgressLine& line, bool enabled, long total);
void showProgress(ProgressLine& line, long done);
// Clears the line so later output starts on a clean line.
void endProgress(ProgressLine& line);
