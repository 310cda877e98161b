/*
 * One table drives both functions: it names each engine shader's description and, where the
 * graphics settings refer to that shader, the member to fill. AddEngineShaders writes the shaders
 * in table order under consecutive identifiers, so moving a row changes the identifiers of the
 * rows around it.
 */
#include "Tools/ContentBuilder/Build/EngineShaderContent.h"

#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/ContentBuilder/Build/ShaderContent.h"

namespace
{
struct EngineShader
{
    const char* description;
    // The graphics settings' built-in shader it serves; null for the shaders found by name.
    BuiltinShaderSettings GraphicsSettings::*setting;
};
const EngineShader kEngineShaders[] = {
    {"BlitCopy.json", nullptr},
    {"BlitCopyDepth.json", nullptr},
    {"BlitCopyWithDepth.json", nullptr},
    {"GUITexture.json", nullptr},
    {"StencilWrite.json", nullptr},
    {"CombineDepthNormals.json", nullptr},
    {"DeferredShading.json", &GraphicsSettings::m_Deferred},
    {"DeferredReflections.json", &GraphicsSettings::m_DeferredReflections},
    {"LegacyDeferredLighting.json", &GraphicsSettings::m_LegacyDeferred},
    {"DepthNormals.json", &GraphicsSettings::m_DepthNormals},
    {"ScreenSpaceShadows.json", &GraphicsSettings::m_ScreenSpaceShadows},
    {"MotionVectors.json", &GraphicsSettings::m_MotionVectors},
    {"LightHalo.json", &GraphicsSettings::m_LightHalo},
    {"LensFlare.json", &GraphicsSettings::m_LensFlare},
    {"BlitTexArraySlice.json", nullptr},
    {"VRDistortion.json", nullptr},
};
} // namespace

const std::vector<const char*>& EngineShaderDescriptions()
{
    // Built on the first call and kept, so the returned reference stays valid between calls.
    static const std::vector<const char*> descriptions = [] {
        std::vector<const char*> d;
        for (const EngineShader& s : kEngineShaders)
            d.push_back(s.description);
        return d;
    }();
    return descriptions;
}

int32_t AddEngineShaders(ObjectFileWriter& file, int64_t firstIdentifier, GraphicsSettings* settings)
{
    int64_t id = firstIdentifier;
    for (const EngineShader& s : kEngineShaders)
    {
        // A failure gives up at once; shaders created before it stay in the file.
        Shader* shader = AddShaderFromDescription(file, id++, s.description);
        if (shader == nullptr)
            return 0;
        // Without settings the shaders are still written, and only these references are skipped.
        if (settings && s.setting)
            (settings->*s.setting).m_Shader = shader->GetInstanceID();
    }
    // One identifier per row: the 16 rows from 100 end at 116, which returns 16.
    return static_cast<int32_t>(id - firstIdentifier);
}
