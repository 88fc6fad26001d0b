#pragma once
// What one fuzz input does, shared by the libFuzzer targets (bench/fuzz) and
// by the test that replays the inputs they once crashed on. Each aborts on a
// wrong answer; the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>

// A sequence of function codes through the plugin's dispatch, on no instance,
// on an instance that never got GL, and on whatever code 18 makes without a
// context. Records for the codes that take one are built from the bytes.
void runPlugMainInput(const uint8_t* data, size_t size);

// The bytes as a .tflite file given to the model converter's reader: it
// converts them or says what is wrong.
void runModelReaderInput(const uint8_t* data, size_t size);
