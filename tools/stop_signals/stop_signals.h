#pragma once
// Ctrl-C, termination and hang-up set a flag instead of ending the process,
// so a run can stop between files and take back what it wrote. A file-size
// limit (ulimit -f) makes a write fail with a message instead of killing the
// process with SIGXFSZ.
void installStopHandlers();
bool stopRequested();
