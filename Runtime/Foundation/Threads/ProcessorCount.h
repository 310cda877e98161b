#pragma once
// Number of processors this process may run on, with an override so that the job system's sizing can be
// exercised for machines it is not running on.
#include <cstdint>

// The processors the process is allowed to use (its affinity set), at least 1; the override when one is set.
int32_t GetProcessorCount();
// A count above 0 replaces the platform's answer; 0 removes the override.
void SetProcessorCountOverride(int32_t count);
