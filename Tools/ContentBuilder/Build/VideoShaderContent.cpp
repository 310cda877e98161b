/*
 * Writes a single shader under firstIdentifier itself and turns a null result into 0.
 */
#include "Tools/ContentBuilder/Build/VideoShaderContent.h"

#include "Tools/ContentBuilder/Build/ShaderContent.h"

int32_t AddVideoShaders(ObjectFileWriter& file, int64_t firstIdentifier)
{
    return AddShaderFromDescription(file, firstIdentifier, kVideoShaderDescription) != nullptr ? 1 : 0;
}
