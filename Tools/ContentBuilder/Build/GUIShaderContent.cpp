/*
 * Writes the GUI shaders in list order under consecutive identifiers from firstIdentifier, giving
 * up with 0 at the first failure.
 */
#include "Tools/ContentBuilder/Build/GUIShaderContent.h"

#include "Tools/ContentBuilder/Build/ShaderContent.h"

int32_t AddGUIShaders(ObjectFileWriter& managerAssets, int64_t firstIdentifier)
{
    int64_t id = firstIdentifier;
    for (const char* description : kGUIShaderDescriptions)
        if (AddShaderFromDescription(managerAssets, id++, description) == nullptr)
            return 0;
    return static_cast<int32_t>(id - firstIdentifier);
}
