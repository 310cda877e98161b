#pragma once
// Number of processors this process may run on, with an override so that the job system's sizing can be
// exercised for machines it is not running on.
#include <cstdint>

// The device's processor count as the platform layer answers it (the override when one is set); without
// the platform layer, the processors the process is allowed to use (its affinity set), at least 1.
int32_t GetProcessorCount();
// The platform layer's query of the device's processor count (null: none); an answer of 0 or less is not
// one, and the affinity set stands in.
void SetPlatformProcessorCountQuery(int32_t (*query)());
// A count above 0 replaces the platform's answer; 0 removes the override.
void SetProcessorCountOverride(int32_t count);
