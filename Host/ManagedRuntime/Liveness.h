#pragma once
// A precise walk of what is reachable, for one class: from a root object or from every static field, over
// the classes' reference maps. Objects of the filter class (or derived from it) that the walk reaches are
// reported in batches. Used to find the assets that managed code still references.
#include <cstdint>

#include "Host/ManagedRuntime/Class.h"

namespace mr
{
struct LivenessState;
typedef void (*LivenessReportCallback)(System::Object** objects, int32_t count, void* userData);
typedef void (*LivenessHook)(void* userData);

LivenessState* LivenessBegin(Class* filter, int32_t capacityHint, LivenessReportCallback report, void* userData,
    LivenessHook beginHook, LivenessHook endHook);
void LivenessFromRoot(System::Object* root, LivenessState* state);
void LivenessFromStatics(LivenessState* state);
// Clears the marks, calls the end hook and frees the state.
void LivenessEnd(LivenessState* state);
} // namespace mr
