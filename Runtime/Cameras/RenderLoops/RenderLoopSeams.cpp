#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"

namespace
{
const RenderMaterialOps* s_MaterialOps = nullptr;
const ForwardLightingOps* s_LightingOps = nullptr;

} // namespace

void SetRenderMaterialOps(const RenderMaterialOps* ops) { s_MaterialOps = ops; }
const RenderMaterialOps* GetRenderMaterialOps() { return s_MaterialOps; }
void SetForwardLightingOps(const ForwardLightingOps* ops) { s_LightingOps = ops; }
const ForwardLightingOps* GetForwardLightingOps() { return s_LightingOps; }
