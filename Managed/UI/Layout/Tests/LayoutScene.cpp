#include "Managed/UI/Layout/Tests/LayoutScene.h"

#include "Modules/UI/Canvas.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace LayoutTests
{
void SetNativeRenderMode(void* nativeCanvas, int32_t mode) { static_cast<::Canvas*>(static_cast<::Object*>(nativeCanvas))->SetRenderMode(mode); }

OrvixEngine::GameObject* MakeNativeObject(const char* name, const char* const* natives)
{
    std::vector<const char*> components{"RectTransform"};
    for (const char* const* n = natives; *n; ++n)
        components.push_back(*n);
    components.push_back(nullptr);
    ::GameObject* native = CreateGameObjectWithComponents(name, components.data());
    return static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(native));
}
} // namespace LayoutTests
