#pragma once
// How many allocations and reallocations the calling thread has asked for under labels other than the
// temporary ones (their blocks outlive a frame's scratch work): benchmarks count them per frame.
#include <cstdint>

uint64_t GetThreadLastingAllocationCount();
// How many the calling thread has asked for under TempAlloc: tests see whether scratch work stayed on the stack.
uint64_t GetThreadTempAllocationCount();
