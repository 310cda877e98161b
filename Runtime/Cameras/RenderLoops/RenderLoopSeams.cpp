#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"

namespace
{
const RenderMaterialOps* s_MaterialOps = nullptr;
const ForwardLightingOps* s_LightingOps = nullptr;

const char* const kPassTypeNames[] = {"ALWAYS", "VERTEX", "VERTEXLM", "VERTEXLMRGBM", "FORWARDBASE", "FORWARDADD", "PREPASSBASE",
    "PREPASSFINAL", "SHADOWCASTER", "SHADOWCOLLECTOR", "DEFERRED", "META", "MOTIONVECTORS"};
static_assert(sizeof(kPassTypeNames) / sizeof(kPassTypeNames[0]) == kPassTypeCount, "one name per pass type");
} // namespace

const char* GetPassTypeName(int32_t passType) { return passType >= 0 && passType < kPassTypeCount ? kPassTypeNames[passType] : nullptr; }

void SetRenderMaterialOps(const RenderMaterialOps* ops) { s_MaterialOps = ops; }
const RenderMaterialOps* GetRenderMaterialOps() { return s_MaterialOps; }
void SetForwardLightingOps(const ForwardLightingOps* ops) { s_LightingOps = ops; }
const ForwardLightingOps* GetForwardLightingOps() { return s_LightingOps; }
