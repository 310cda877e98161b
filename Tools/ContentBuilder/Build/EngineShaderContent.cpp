#include "Tools/ContentBuilder/Build/EngineShaderContent.h"

#include "Tools/ContentBuilder/Build/ShaderContent.h"

const std::vector<const char*>& EngineShaderDescriptions()
{
    static const std::vector<const char*> descriptions = {
        "BlitCopy.json", "BlitCopyDepth.json", "BlitCopyWithDepth.json", "GUITexture.json", "StencilWrite.json"};
    return descriptions;
}

int32_t AddEngineShaders(ObjectFileWriter& managerAssets, int64_t firstIdentifier)
{
    int64_t id = firstIdentifier;
    for (const char* description : EngineShaderDescriptions())
        if (AddShaderFromDescription(managerAssets, id++, description) == nullptr)
            return 0;
    return static_cast<int32_t>(id - firstIdentifier);
}
