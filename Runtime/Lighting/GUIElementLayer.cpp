/*
 * Keeps a registry of GUI elements by instance ID, draws them for a camera and finds the one under
 * a screen point. AddToManager and RemoveFromManager only queue a change;
 * ApplyPendingGUIElementChanges replays the queue before each count, draw or hit test. The set
 * stores IDs rather than pointers, and drawing and hit testing resolve them anew, skipping those
 * that yield no element. The registry is made on demand and dropped at clean-up.
 */
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Lighting/GUIElementLayer.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Lighting/RendererSceneHelpers.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// Queue order matters: a removal followed by an add leaves the element registered, the reverse
// leaves it out.
struct PendingChange
{
    bool add;
    int32_t instanceID;
};

// The element set's nodes come from a pool of their own, made on first use and kept for the process.
constexpr size_t kElementPoolBlockSize = 0x8000;
constexpr size_t kElementPoolAlignment = 16;

// Kept beside the function's own static so that GetGUIElementNodePool can look at the pool without
// creating it.
std::atomic<FixedBlockAllocator*> s_ElementPool{nullptr};

// The first call's nodeSize fixes the size for good and later values are ignored. That holds up
// because a single set type, with one node type, draws from this pool.
FixedBlockAllocator& ElementNodePool(size_t nodeSize)
{
    static FixedBlockAllocator* const pool = [nodeSize] {
        FixedBlockAllocator* p = OrvixNew<FixedBlockAllocator>(kMemPoolAlloc);
        FixedBlockAllocatorInit(*p, kMemPoolAlloc, "mempoolalloc", nodeSize, kElementPoolBlockSize, kElementPoolAlignment);
        // Pairs with the acquire load in GetGUIElementNodePool: a reader that sees the pointer
        // also sees the initialised pool.
        s_ElementPool.store(p, std::memory_order_release);
        return p;
    }();
    return *pool;
}

// Stateless adapter over the shared pool, which is why any two instances compare equal. std::set
// rebinds it from int32_t to its node type, so the converting constructor is required and
// sizeof(T) is the node's size.
template<class T>
struct ElementNodeAllocator
{
    using value_type = T;
    ElementNodeAllocator() = default;
    template<class U>
    ElementNodeAllocator(const ElementNodeAllocator<U>&) {}
    T* allocate(size_t count)
    {
        static_assert(alignof(T) <= kElementPoolAlignment, "set nodes fit the pool's alignment");
        // The pool hands out one node at a time; any other count takes the out-of-memory path.
        void* p = count == 1 ? FixedBlockAllocatorAllocate(ElementNodePool(sizeof(T))) : nullptr;
        if (p == nullptr)
            OutOfMemoryError(count * sizeof(T), alignof(T), kMemPoolAlloc, __LINE__, __FILE__);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { FixedBlockAllocatorFree(ElementNodePool(sizeof(T)), p); }
    template<class U>
    bool operator==(const ElementNodeAllocator<U>&) const { return true; }
    template<class U>
    bool operator!=(const ElementNodeAllocator<U>&) const { return false; }
};

struct GUIElementRegistry
{
    std::set<int32_t, std::less<int32_t>, ElementNodeAllocator<int32_t>> elements;
    dynamic_array<PendingChange> pending{kMemRenderer};
};
GUIElementRegistry* s_Registry = nullptr;

void CreateRegistry()
{
    // Class initialisation and QueueChange both come here, so a second call must keep the existing
    // set and queue.
    if (!s_Registry)
        s_Registry = OrvixNew<GUIElementRegistry>(kMemRenderer);
}

void DestroyRegistry()
{
    OrvixDelete(s_Registry, kMemRenderer);
    // The null lets readers see that the registry is gone and lets a later QueueChange make a
    // fresh one.
    s_Registry = nullptr;
}

// The GUI layer's class initialisation makes the registry and its clean-up destroys it.
struct RegistryLifetime
{
    // Runs during static initialisation and only hands over the two functions; the registry itself
    // comes later.
    RegistryLifetime() { SetGUIElementRegistryLifetime(&CreateRegistry, &DestroyRegistry); }
} s_RegistryLifetime;

void QueueChange(bool add, int32_t instanceID)
{
    // An element outside the layer class's life (a test's, or one destroyed after the clean-up) still queues.
    CreateRegistry();
    s_Registry->pending.push_back(PendingChange{add, instanceID});
}

// Catches a registry that QueueChange created again after the class clean-up had run.
void DestroyLeftOverRegistry(void*) { DestroyRegistry(); }
RuntimeInitializeAndCleanupRegistrar s_RegistryCleanup(nullptr, &DestroyLeftOverRegistry);

// An element without a game object or transform sorts as z = 0.
float LocalZ(const GUIElement& element)
{
    const Transform* t = element.GetGameObjectPtr() ? element.GetGameObject().QueryComponent<Transform>() : nullptr;
    return t ? TransformGetLocalPosition(*t).z : 0.0f;
}

GUIElement* ResolveElement(int32_t instanceID)
{
    // An ID can outlive its element in the set, so callers must test the result for null.
    return dynamic_object_cast<GUIElement>(ResolveInstanceIdFast(instanceID));
}

uint32_t LayerBit(const GUIElement& element)
{
    // The & 31 keeps the shift within 32 bits. Without a game object the result is 0, which
    // matches no mask, so the element is neither drawn nor hit.
    return element.GetGameObjectPtr() ? 1u << (element.GetGameObject().GetLayer() & 31) : 0u;
}

ScriptingObjectPtr GUILayer_INTERNAL_CALL_HitTest(ScriptingObjectPtr self, const Vector3f* screenPosition)
{
    GUILayer& layer = NativeSelf<GUILayer>(self);
    return ScriptingObjectForNative(HitTestGUIElements(layer, Vector2f(screenPosition->x, screenPosition->y)));
}

void RegisterGUILayerBindings()
{
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.GUILayer::INTERNAL_CALL_HitTest", GUILayer_INTERNAL_CALL_HitTest),
    };
    RegisterInternalCallTable(kCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterGUILayerBindings)
} // namespace

GUIElement::GUIElement(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
GUIElement::~GUIElement() {}

// Only the ID is queued, so the element may be destroyed before the change is applied.
void GUIElement::AddToManager() { QueueChange(true, GetInstanceID()); }
void GUIElement::RemoveFromManager() { QueueChange(false, GetInstanceID()); }

Rectf GUIElement::GetScreenRect(const Rectf&) const { return Rectf(); }
void GUIElement::RenderGUIElement(const Rectf&, Camera&) {}

ORVIX_IMPLEMENT_CLASS(GUIElement, false)

void ApplyPendingGUIElementChanges()
{
    if (!s_Registry)
        return;
    // Repeats are harmless: adding an ID twice leaves one entry, and erasing an unknown ID does
    // nothing.
    for (const PendingChange& change : s_Registry->pending)
    {
        if (change.add)
            s_Registry->elements.insert(change.instanceID);
        else
            s_Registry->elements.erase(change.instanceID);
    }
    s_Registry->pending.clear();
}

bool GUIElementRegistryExists() { return s_Registry != nullptr; }

const FixedBlockAllocator* GetGUIElementNodePool() { return s_ElementPool.load(std::memory_order_acquire); }

int32_t GetRegisteredGUIElementCount()
{
    ApplyPendingGUIElementChanges();
    return s_Registry ? static_cast<int32_t>(s_Registry->elements.size()) : 0;
}

void RenderGUIElements(uint32_t cullingMask, Camera& camera, const Rectf& pixelRect)
{
    ApplyPendingGUIElementChanges();
    if (!s_Registry || s_Registry->elements.empty())
        return;
    struct Entry
    {
        GUIElement* element;
        float z;
    };
    // z is read once per element, so the comparator works on fixed values and needs no transform
    // lookups while sorting.
    dynamic_array<Entry> sorted(kMemTempAlloc);
    for (int32_t id : s_Registry->elements)
        if (GUIElement* element = ResolveElement(id))
            sorted.push_back(Entry{element, LocalZ(*element)});
    // Elements at z = -1, 0 and 5 are drawn in that order. std::sort is not stable, so the order
    // among equal z is unspecified.
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.z < b.z; });
    // The elements' colours are already in display space.
    GfxDevice* device = GetGfxDevicePtr();
    // The device's current mode is saved here and put back after the loop, so later drawing isn't
    // affected.
    const bool sRGBWrite = device && device->GetSRGBWrite();
    if (device)
        device->SetSRGBWrite(false);
    // sorted holds raw pointers, so elements must stay alive through this loop. Registration
    // changes made while drawing only reach the queue and leave the set alone.
    for (const Entry& e : sorted)
        if (LayerBit(*e.element) & cullingMask)
            e.element->RenderGUIElement(pixelRect, camera);
    if (device)
        device->SetSRGBWrite(sRGBWrite);
}

bool GUIElementContainsPoint(const GUIElement& element, const Vector2f& point, const Rectf& cameraRect)
{
    return element.GetScreenRect(cameraRect).Contains(point.x, point.y);
}

GUIElement* HitTestGUIElements(GUILayer& layer, const Vector2f& screenPoint)
{
    ApplyPendingGUIElementChanges();
    Camera* camera = layer.GetGameObjectPtr() ? layer.GetGameObject().QueryComponent<Camera>() : nullptr;
    if (!camera || !s_Registry)
        return nullptr;
    // Viewport coordinates run from 0 to 1 across the camera's rectangle. Points outside it miss,
    // with the upper edges excluded.
    const Vector3f viewport = camera->ScreenToViewportPoint(Vector3f(screenPoint.x, screenPoint.y, camera->GetNearClipPlane()));
    if (viewport.x < 0.0f || viewport.x >= 1.0f || viewport.y < 0.0f || viewport.y >= 1.0f)
        return nullptr;
    const Rectf cameraRect = camera->GetScreenViewportRect();
    ScreenManager* screen = GetScreenManagerPtr();
    if (!screen)
        return nullptr;
    // Scales by the whole screen's size: viewport x = 0.5 on a 1920 pixel wide screen gives 960.
    const Vector2f point(static_cast<float>(screen->GetWidth()) * viewport.x, static_cast<float>(screen->GetHeight()) * viewport.y);
    // Layer 2 never takes hits.
    const uint32_t mask = camera->GetCullingMask() & ~(1u << 2);
    GUIElement* best = nullptr;
    float bestZ = 0.0f;
    for (int32_t id : s_Registry->elements)
    {
        GUIElement* element = ResolveElement(id);
        if (!element || !(LayerBit(*element) & mask) || !GUIElementContainsPoint(*element, point, cameraRect))
            continue;
        const float z = LocalZ(*element);
        // The highest z wins. The comparison is strict and the set runs in ascending ID order, so
        // on equal z the lower ID is kept. The !best test lets the first hit in even when its z is
        // negative.
        if (!best || z > bestZ)
        {
            best = element;
            bestZ = z;
        }
    }
    return best;
}
