// Realtime GI renders its systems' surfaces through the cameras' meta-pass drawer, with the lightmap
// settings' albedo boost and the project's colour space.
#include "Runtime/Cameras/GIMetaPassDrawing.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"

namespace
{
bool RenderSurfaces(const GIMetaPassRenderer* renderers, int32_t count, int32_t width, int32_t height, bool emission, void* out, const GIEcmImage* ecm)
{
    dynamic_array<GIMetaPassObject> objects(kMemTempAlloc);
    objects.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i)
        objects.push_back(GIMetaPassObject{renderers[i].instanceID, renderers[i].scaleOffset, renderers[i].secondScaleOffset});
    GIMetaPassSettings settings = {1.0f, GetActiveColorSpace() == 1};
    if (LightmapSettings* lightmaps = GetLightmapSettings())
        settings.albedoBoost = lightmaps->GetGISettings().m_AlbedoBoost;
    // The chart of each texel at the render size (twice the output); an image of another size keeps no charts.
    const bool charts = ecm && ecm->data && static_cast<int64_t>(ecm->width) == 2 * static_cast<int64_t>(width) &&
                        static_cast<int64_t>(ecm->height) == 2 * static_cast<int64_t>(height);
    return RenderGIMetaPassObjects(objects.data(), count, width, height, emission, out, charts ? ecm->data : nullptr, settings);
}

void InstallSurfaceRenderer(void*) { SetGIMetaPassRenderFunction(&RenderSurfaces); }
void RemoveSurfaceRenderer(void*) { SetGIMetaPassRenderFunction(nullptr); }
RuntimeInitializeAndCleanupRegistrar s_SurfaceRenderer(&InstallSurfaceRenderer, &RemoveSurfaceRenderer);
} // namespace
