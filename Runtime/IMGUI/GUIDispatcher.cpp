#include "Runtime/IMGUI/GUIDispatcher.h"

#include <atomic>
#include <list>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/IMGUI/GUIManagedCalls.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"

namespace
{
struct SavedDisplayGUIState
{
    int32_t keyboardControl = 0;
    int32_t windowFocus = 1;
    GUIWindowList* windows = nullptr;
};

// A client of the layout walk with the depth its pass left.
struct OrderedGUIClient
{
    int32_t depth;
    IGUIClient* client;
    int32_t instanceID;
};

// The walk's nodes come from a pool of their own, made on first use and kept for the process.
constexpr size_t kOrderedPoolBlockSize = 32768;
constexpr size_t kOrderedPoolAlignment = 16;

std::atomic<FixedBlockAllocator*> s_OrderedPool{nullptr};

FixedBlockAllocator& OrderedNodePool(size_t nodeSize)
{
    static FixedBlockAllocator* const pool = [nodeSize] {
        FixedBlockAllocator* p = OrvixNew<FixedBlockAllocator>(kMemPoolAlloc);
        FixedBlockAllocatorInit(*p, kMemPoolAlloc, "mempoolalloc", nodeSize, kOrderedPoolBlockSize, kOrderedPoolAlignment);
        s_OrderedPool.store(p, std::memory_order_release);
        return p;
    }();
    return *pool;
}

template<class T>
struct OrderedNodeAllocator
{
    using value_type = T;
    OrderedNodeAllocator() = default;
    template<class U>
    OrderedNodeAllocator(const OrderedNodeAllocator<U>&) {}
    T* allocate(size_t count)
    {
        static_assert(alignof(T) <= kOrderedPoolAlignment, "list nodes fit the pool's alignment");
        void* p = count == 1 ? FixedBlockAllocatorAllocate(OrderedNodePool(sizeof(T))) : nullptr;
        if (p == nullptr)
            OutOfMemoryError(count * sizeof(T), alignof(T), kMemPoolAlloc, __LINE__, __FILE__);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { FixedBlockAllocatorFree(OrderedNodePool(sizeof(T)), p); }
    template<class U>
    bool operator==(const OrderedNodeAllocator<U>&) const { return true; }
    template<class U>
    bool operator!=(const OrderedNodeAllocator<U>&) const { return false; }
};
typedef std::list<OrderedGUIClient, OrderedNodeAllocator<OrderedGUIClient>> OrderedGUIClientList;

struct GUIDispatcher
{
    GUIDispatcher()
    {
        clients.prev = clients.next = &clients;
        for (int32_t d = 0; d < kGUIDisplayCount; ++d)
            lastEvent[d].displayIndex = d;
    }
    ~GUIDispatcher()
    {
        while (clients.next != &clients)
            clients.next->Unlink();
        clients.prev = clients.next = nullptr;
        for (SavedDisplayGUIState& s : saved)
            OrvixDelete(s.windows, kMemEditorGui);
    }
    GUIClientLink clients;
    bool mouseUsedLastEvent = false;
    OrderedGUIClientList ordered;
    float lastInputTime[kGUIDisplayCount] = {};
    NativeGUIEvent lastEvent[kGUIDisplayCount];
    SavedDisplayGUIState saved[kGUIDisplayCount];
};

GUIDispatcher* s_Dispatcher = nullptr;

bool StillThere(int32_t instanceID) { return instanceID == 0 || PPtrGetObject(instanceID) != nullptr; }

void MoveSavedIn(GUIDispatcher& g, DisplayGUIState& s, int32_t d)
{
    s.keyboardControl = g.saved[d].keyboardControl;
    s.windowFocus = g.saved[d].windowFocus;
    // Windows declared outside a dispatch are kept when the display has none saved.
    if (g.saved[d].windows)
    {
        OrvixDelete(s.windows, kMemEditorGui);
        s.windows = g.saved[d].windows;
    }
    g.saved[d].windows = nullptr;
}

void MoveSavedOut(GUIDispatcher& g, DisplayGUIState& s, int32_t d)
{
    g.saved[d].keyboardControl = s.keyboardControl;
    g.saved[d].windowFocus = s.windowFocus;
    g.saved[d].windows = s.windows;
    s.windows = nullptr;
}

bool HasModal(const DisplayGUIState& s) { return s.windows && s.windows->modal; }

float RealtimeSinceStartup()
{
    TimeManager* time = GetTimeManagerPtr();
    return time ? time->GetRealtimeSinceStartup() : 0.0f;
}
} // namespace

void CreateGUIDispatcher()
{
    if (s_Dispatcher == nullptr)
        s_Dispatcher = OrvixNew<GUIDispatcher>(kMemEditorGui);
}

void DestroyGUIDispatcher()
{
    OrvixDelete(s_Dispatcher, kMemEditorGui);
    s_Dispatcher = nullptr;
}

bool GUIDispatcherExists() { return s_Dispatcher != nullptr; }

const FixedSizeBlockAllocator* GetGUIDispatcherNodePool() { return s_OrderedPool.load(std::memory_order_acquire); }

void RegisterGUIClient(IGUIClient& client)
{
    if (s_Dispatcher)
        client.InsertBefore(s_Dispatcher->clients);
}

float GetGUILastInputTime(int32_t displayIndex)
{
    return s_Dispatcher && displayIndex >= 0 && displayIndex < kGUIDisplayCount ? s_Dispatcher->lastInputTime[displayIndex] : 0.0f;
}

void ProcessQueuedGUIEvents()
{
    if (s_Dispatcher == nullptr || !GUIStatesExist())
        return;
    GUIDispatcher& g = *s_Dispatcher;
    for (int32_t d = 0; d < kGUIDisplayCount; ++d)
        if (const InputEvent* newest = GUIEventQueueFindLastForDisplay(d))
            g.lastEvent[d] = *newest;
    dynamic_array<int32_t> used(kMemTempAlloc);
    for (int32_t i = 0; i < GUIEventQueueCount(); ++i)
    {
        NativeGUIEvent copy = *GUIEventQueueGet(i);
        if (copy.type == kGUIPointerMove)
            continue;
        if ((copy.type == kGUIPointerDown || copy.type == kGUIPointerUp || copy.type == kGUIKeyPress) && copy.displayIndex >= 0 &&
            copy.displayIndex < kGUIDisplayCount)
            g.lastInputTime[copy.displayIndex] = RealtimeSinceStartup();
        DispatchGUIEvent(copy, true);
        if (copy.type == kGUIConsumed)
            used.push_back(i);
    }
    for (size_t i = used.size(); i-- > 0;)
        GUIEventQueueRemoveAt(used[i]);
}

void RepaintDisplayGUI(int32_t displayIndex)
{
    if (s_Dispatcher == nullptr || !GUIStatesExist() || displayIndex < 0 || displayIndex >= kGUIDisplayCount)
        return;
    if (InputManager* input = GetInputManagerPtr())
        input->SetTextFieldInput(false);
    NativeGUIEvent paint = s_Dispatcher->lastEvent[displayIndex];
    paint.type = kGUIPaint;
    paint.displayIndex = displayIndex;
    DispatchGUIEvent(paint, false);
}

void DispatchGUIEvent(NativeGUIEvent& e, bool isInput)
{
    DisplayGUIState* state = GetDisplayGUIState(e.displayIndex);
    if (s_Dispatcher == nullptr || state == nullptr)
        return;
    GUIDispatcher& g = *s_Dispatcher;
    DisplayGUIState& S = *state;
    const int32_t d = e.displayIndex;
    GetGUIManagedCalls().makeMasterEventCurrent(d);
    *S.event = e;
    NativeGUIEvent& E = *S.event;
    PushGUIDisplay(d);
    MoveSavedIn(g, S, d);
    S.pixelsPerPoint = 1.0f;

    if (g.clients.next == &g.clients)
    {
        MoveSavedOut(g, S, d);
        ReleaseWindowHandles(g.saved[d].windows);
        g.mouseUsedLastEvent = false;
        PopGUIDisplay();
        return;
    }

    const int32_t type = E.type;
    int32_t tab = 0;
    if (type == kGUIKeyPress && (E.character == 9 || E.character == 25))
        tab = (E.modifiers & 1) ? -1 : 1;

    // The walk takes the list aside and puts each client back just before visiting it, so a client that
    // leaves or joins during its call does not disturb it.
    GUIClientLink pending;
    pending.prev = pending.next = &pending;
    if (g.clients.next != &g.clients)
    {
        pending.next = g.clients.next;
        pending.prev = g.clients.prev;
        pending.next->prev = &pending;
        pending.prev->next = &pending;
        g.clients.next = g.clients.prev = &g.clients;
    }
    // A layout client's instance id is taken while it is surely alive: a client destroyed by an earlier
    // client's call must be skipped by its id, never asked through its pointer.
    struct LayoutClient
    {
        IGUIClient* client;
        int32_t instanceID;
    };
    dynamic_array<LayoutClient> layoutClients(kMemTempAlloc);
    bool used = false;
    while (pending.next != &pending)
    {
        IGUIClient& client = *static_cast<IGUIClient*>(pending.next);
        client.InsertBefore(g.clients);
        if ((client.GetGUIDisplayMask() & (1u << d)) == 0)
            continue;
        if (client.UsesGUILayout())
            layoutClients.push_back(LayoutClient{&client, client.GetGUIClientInstanceID()});
        else if (!used && client.DoGUI(false, 0, d))
            used = true;
    }
    pending.prev = pending.next = nullptr;

    const bool hasModal = HasModal(S);
    g.ordered.clear();
    if (!layoutClients.empty())
    {
        E.type = kGUILayoutPass;
        RouteEventToWindows(S, true, !hasModal);
        for (const LayoutClient& entry : layoutClients)
        {
            if (StillThere(entry.instanceID))
                entry.client->DoGUI(true, 0, d);
            g.ordered.push_back(OrderedGUIClient{S.depth, entry.client, entry.instanceID});
        }
        BeginClip(S.clip, E);
        FinishWindows(S, !hasModal);
        EndClip(S.clip, E);
        // The list's own sort is a stable merge sort.
        g.ordered.sort([](const OrderedGUIClient& a, const OrderedGUIClient& b) { return a.depth < b.depth; });
        E.type = type;
    }

    const int32_t n = static_cast<int32_t>(g.ordered.size());
    if (isInput)
    {
        S.mouseUsed = g.mouseUsedLastEvent ? 1 : 0;
        bool windowsHadTurn = false;
        int32_t i = 0;
        for (auto it = g.ordered.begin(); it != g.ordered.end() && !used; ++it)
        {
            const OrderedGUIClient& entry = *it;
            ++i;
            const bool windowsNow = !windowsHadTurn && (hasModal || i == n || entry.depth >= 1);
            if (windowsNow)
            {
                RouteEventToWindows(S, true, !hasModal);
                windowsHadTurn = true;
            }
            if (StillThere(entry.instanceID) && entry.client->DoGUI(true, 0, d))
                used = true;
            if (windowsNow)
                FinishWindows(S, !hasModal);
            used = used || E.type == kGUIConsumed;
        }
        if (type == kGUIPointerDown && !used)
            S.keyboardControl = 0;
        if (type == kGUIPointerDown || type == kGUIPointerUp)
            S.mouseUsed = (S.mouseUsed != 0 || used) ? 1 : 0;
    }
    else
    {
        S.mouseUsed = 0;
        g.mouseUsedLastEvent = false;
        RouteEventToWindows(S, true, !hasModal);
        bool windowsPainted = false;
        for (auto it = g.ordered.rbegin(); it != g.ordered.rend(); ++it)
        {
            const OrderedGUIClient& entry = *it;
            if (StillThere(entry.instanceID))
                entry.client->DoGUI(true, 0, d);
            const auto inFront = std::next(it);
            if (!windowsPainted && (inFront == g.ordered.rend() || inFront->depth < 1))
            {
                BeginClip(S.clip, E);
                FinishWindows(S, !hasModal);
                EndClip(S.clip, E);
                windowsPainted = true;
            }
        }
        if (hasModal)
        {
            BeginClip(S.clip, E);
            FinishModalWindowOnly(S);
            EndClip(S.clip, E);
        }
    }

    if (tab != 0 && !used && n > 0)
    {
        dynamic_array<ControlIDList*> lists(kMemTempAlloc);
        if (ControlIDList* window = FocusedWindowIDList(S))
            lists.push_back(window);
        else
            for (const OrderedGUIClient& entry : g.ordered)
                if (StillThere(entry.instanceID))
                    lists.push_back(&entry.client->GetControlIDList());
        S.keyboardControl = CycleKeyboardFocus(lists.data(), static_cast<int32_t>(lists.size()), tab);
    }

    MoveSavedOut(g, S, d);
    ReleaseWindowHandles(g.saved[d].windows);
    g.mouseUsedLastEvent = S.mouseUsed != 0;
    if (g.mouseUsedLastEvent)
        GetGUIManagedCalls().setMouseMoved();
    e.type = E.type;
    PopGUIDisplay();
}
