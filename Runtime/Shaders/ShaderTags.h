#pragma once
// Tag names and values of shaders, sub-shaders and passes as small integers, compared without regard to
// ASCII case ("LightMode" is "LIGHTMODE"). 0 is "no tag". The fixed tags the engine compares against are
// registered first and kept in the globals below; code compares with those, never with numbers.
//
// Threads: any thread.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"

// A pass's LightMode value.
enum LightModeValue : int32_t
{
    kLightModeAlways = 0,
    kLightModeVertex = 1,
    kLightModeVertexLM = 2,
    kLightModeVertexLMRGBM = 3,
    kLightModeForwardBase = 4,
    kLightModeForwardAdd = 5,
    kLightModePrepassBase = 6,
    kLightModePrepassFinal = 7,
    kLightModeShadowCaster = 8,
    kLightModeShadowCollector = 9,
    kLightModeDeferred = 10,
    kLightModeMeta = 11,
    kLightModeMotionVectors = 12,
    kLightModeNeverExecuted = 13,
    kLightModeCount = 14,
};

struct ShaderTagIDs
{
    int32_t invalid, lightMode, shadowCaster, shadowCollector, vertex, vertexLM, vertexLMRGBM, trueValue, queue, requireOptions,
        forceNoShadowCasting, ignoreProjector, shadowSupport, passFlags, renderType, disableBatching, lodFading, renderPipeline;
    // The tag identifier of each LightMode value's text.
    int32_t lightModes[kLightModeCount];
};
const ShaderTagIDs& GetShaderTagIDs();

void ShaderTagRegistryInit();
void ShaderTagRegistryCleanup();
int32_t ShaderTagNameToId(const char* text);
inline int32_t ShaderTagNameToId(const CoreString& text) { return ShaderTagNameToId(text.c_str()); }
// The text registered for the identifier; "" for 0, "<unknown tag>" for one never handed out.
CoreString ShaderTagIdToName(int32_t id);
// The LightMode value whose text has this tag identifier, or -1.
int32_t LightModeFromTagId(int32_t id);

// The shader runtime's start-up and shut-down (keywords, then tags).
void RoziroVerRuntimeInit();
void RoziroVerRuntimeCleanup();
