// Which instruction set the vectorised operator paths use. All levels give the same
// bytes; tests force Plain to hold the fast paths equal to the literal loops.
#pragma once

enum class KernelLevel { Plain = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };

// The best level this processor supports.
KernelLevel supportedKernelLevel();

// Process-wide; starts at supportedKernelLevel(). A request above it is lowered.
KernelLevel kernelLevel();
void setKernelLevel(KernelLevel level);

const char* kernelLevelName(KernelLevel level);
