#pragma once
// The capability probe's parts other code asks on their own, and the platform facts it reads.
#include <cstdint>

class GLApi;
struct GraphicsCaps;

bool HasMSAARenderToTexture(const GLApi& api, bool clamped);
bool HasTextureStorage(const GLApi& api, const GraphicsCaps& caps, uint32_t level, bool clamped);
bool HasDrawBuffers(const GLApi& api, uint32_t level);
bool HasDisjointTimerQuery(const GLApi& api, const GraphicsCaps& caps, bool clamped);
// The per-format capability words for the level (the probe's last step).
void FillGLFormatCaps(const GLApi& api, GraphicsCaps& caps, uint32_t level);

// The platform's device-model generation (the probe compares it with 17); 0 until the shell sets it.
typedef int32_t (*GLESDeviceGenerationQuery)();
void SetGLESDeviceGenerationQuery(GLESDeviceGenerationQuery query);
// Physical memory in MB rounded up to a power of two, divided by 4.
float EstimateVideoMemoryMB();
