#pragma once
// Loads the GL entry points on the host's current context, once per process.
// After a failure every later call fails too: the entry points stay unusable.
bool initialiseGlewOnce();
