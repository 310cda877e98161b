/*
 * Writes the shaders of one fixed description list under consecutive identifiers, so the list's
 * order decides which identifier each shader gets; the first shader that fails ends the run with
 * 0.
 */
#include "Tools/ContentBuilder/Build/UIContent.h"

#include "Tools/ContentBuilder/Build/ShaderContent.h"

const std::vector<const char*>& UIShaderDescriptions()
{
    static const std::vector<const char*> descriptions = {"UIDefault.json", "UIDefaultETC1.json"};
    return descriptions;
}

int32_t AddUIShaders(ObjectFileWriter& managerAssets, int64_t firstIdentifier)
{
    int64_t id = firstIdentifier;
    for (const char* description : UIShaderDescriptions())
        if (AddShaderFromDescription(managerAssets, id++, description) == nullptr)
            return 0;
    return static_cast<int32_t>(id - firstIdentifier);
}
