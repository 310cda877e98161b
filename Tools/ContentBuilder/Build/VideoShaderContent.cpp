#include "Tools/ContentBuilder/Build/VideoShaderContent.h"

#include "Tools/ContentBuilder/Build/ShaderContent.h"

int32_t AddVideoShaders(ObjectFileWriter& managerAssets, int64_t firstIdentifier)
{
    return AddShaderFromDescription(managerAssets, firstIdentifier, kVideoShaderDescription) != nullptr ? 1 : 0;
}
