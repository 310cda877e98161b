/*
 * Ties camera layers to the flare manager and to the GUI element registry. A flare layer registers
 * under the camera on its own game object, while the GUI layer's class set-up and clean-up call
 * two stored hooks.
 */
#include "Runtime/Cameras/CameraLayers.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/LensFlares.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

FlareLayer::FlareLayer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
GUILayer::GUILayer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

namespace
{
// A layer on an object without a camera keeps an entry under no camera, which draws nothing.
Camera* LayerCamera(const Component& layer)
{
    GameObject* go = layer.GetGameObjectPtr();
    return go ? go->QueryComponent<Camera>() : nullptr;
}
} // namespace

void FlareLayer::AddToManager() { GetFlareManager().AddCamera(LayerCamera(*this)); }
// The camera is looked up again, not remembered, so the object must still hold the one the layer
// was added under.
void FlareLayer::RemoveFromManager() { GetFlareManager().RemoveCamera(LayerCamera(*this)); }

bool CameraHasFlareLayer(const Behaviour& camera)
{
    GameObject* go = camera.GetGameObjectPtr();
    FlareLayer* layer = go ? go->QueryComponent<FlareLayer>() : nullptr;
    return layer && layer->IsAddedToManager();
}

ORVIX_IMPLEMENT_CLASS(FlareLayer, true)
namespace
{
void (*s_CreateGUIElementRegistry)() = nullptr;
void (*s_DestroyGUIElementRegistry)() = nullptr;
} // namespace

// Call this before GUILayer's class set-up: a hook stored later is not run retroactively, and a
// null one skips its step.
void SetGUIElementRegistryLifetime(void (*create)(), void (*destroy)())
{
    s_CreateGUIElementRegistry = create;
    s_DestroyGUIElementRegistry = destroy;
}

void GUILayer::InitializeClass()
{
    if (s_CreateGUIElementRegistry)
        s_CreateGUIElementRegistry();
}

void GUILayer::CleanupClass()
{
    if (s_DestroyGUIElementRegistry)
        s_DestroyGUIElementRegistry();
}

ORVIX_IMPLEMENT_CLASS_WITH(GUILayer, &GUILayer::InitializeClass, nullptr, &GUILayer::CleanupClass, true)
