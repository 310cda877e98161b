#include "Runtime/Cameras/CameraLayers.h"

#include <set>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/LensFlares.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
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
void FlareLayer::RemoveFromManager() { GetFlareManager().RemoveCamera(LayerCamera(*this)); }

bool CameraHasFlareLayer(const Behaviour& camera)
{
    GameObject* go = camera.GetGameObjectPtr();
    FlareLayer* layer = go ? go->QueryComponent<FlareLayer>() : nullptr;
    return layer && layer->IsAddedToManager();
}

ORVIX_IMPLEMENT_CLASS(FlareLayer, true)
ORVIX_IMPLEMENT_CLASS(GUILayer, true)

namespace
{
struct GUIElementRegistry
{
    struct Change
    {
        bool add;
        int32_t instanceID;
    };
    std::set<int32_t> elements;
    dynamic_array<Change> pending{kMemRenderer};

    void Apply()
    {
        for (const Change& change : pending)
        {
            if (change.add)
                elements.insert(change.instanceID);
            else
                elements.erase(change.instanceID);
        }
        pending.clear();
    }
};
GUIElementRegistry* s_Registry = nullptr;

GUIElementRegistry& Registry()
{
    if (s_Registry == nullptr)
        s_Registry = OrvixNew<GUIElementRegistry>(kMemRenderer);
    return *s_Registry;
}

void DestroyRegistry(void*)
{
    if (s_Registry)
        OrvixDelete(s_Registry, kMemRenderer);
    s_Registry = nullptr;
}
RuntimeInitializeAndCleanupRegistrar s_RegistryCleanup(nullptr, &DestroyRegistry);
} // namespace

void GUIElementRegistryInsert(int32_t instanceID) { Registry().pending.push_back({true, instanceID}); }
void GUIElementRegistryErase(int32_t instanceID) { Registry().pending.push_back({false, instanceID}); }

bool GUIElementRegistryFind(int32_t instanceID)
{
    GUIElementRegistry& registry = Registry();
    registry.Apply();
    return registry.elements.count(instanceID) != 0;
}

void GUIElementRegistryClear()
{
    GUIElementRegistry& registry = Registry();
    registry.pending.clear();
    registry.elements.clear();
}

void GUIElementRegistryCopy(dynamic_array<int32_t>& out)
{
    GUIElementRegistry& registry = Registry();
    registry.Apply();
    out.clear();
    out.reserve(registry.elements.size());
    for (int32_t id : registry.elements)
        out.push_back(id);
}
