/*
 * Keeps a throttled progress line on stderr, rewritten in place with a carriage return and the
 * ANSI erase-line sequence. startProgress must run first to set the clock, and endProgress clears
 * the line and turns later calls into no-ops.
 */
#include "tools/vyr-render/progress_line.h"

#include <cstdio>

void startProgress(ProgressLine& line, bool enabled, long total) {
  line.enabled = enabled;
  line.total = total;
  line.start = line.lastShown = std::chrono::steady_clock::now();
}

void showProgress(ProgressLine& line, long done) {
  if (!line.enabled) return;
  const auto now = std::chrono::steady_clock::now();
  // A few updates a second are enough to read and cost nothing.
  if (now - line.lastShown < std::chrono::milliseconds(250) && done != line.total) return;
  line.lastShown = now;
  const double elapsed = std::chrono::duration<double>(now - line.start).count();
  // For example, 120 frames in 4 s gives 30 fps, and with a total of 300 that leaves 6 s.
  const double fps = elapsed > 0 ? done / elapsed : 0.0;
  if (line.total > 0) {
    const double left = fps > 0 ? (line.total - done) / fps : 0.0;
    std::fprintf(stderr, "\r\033[Kframe %ld/%ld  %.1f fps  %.0f s left", done, line.total, fps,
                 left > 0 ? left : 0.0);
  } else {
    std::fprintf(stderr, "\r\033[Kframe %ld  %.1f fps", done, fps);
  }
  std::fflush(stderr);
}

void endProgress(ProgressLine& line) {
  if (!line.enabled) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  line.enabled = false;
}
