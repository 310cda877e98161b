/*
 * Keeps two process-wide stores for plug-ins: interface pointers sorted by GUID, reached through a
 * table of functions, and the shader compiler extensions' hooks, records and reserved keywords.
 * Both are built by whichever access comes first, so the start-up registration only makes sure
 * they exist early. Events and queries walk the hooks in the order they were added, while the
 * program type, shader kind and keyword tests read bit masks that extensions filled in. Nothing
 * here locks either store.
 */
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
struct RegistryEntry
{
    OrvixInterfaceGUID guid;
    void* pointer;
};
// Orders by the high half, then the low half. Lookup and insertion must both search with this
// order, or the binary search misses entries.
bool Less(const RegistryEntry& entry, const OrvixInterfaceGUID& guid)
{
    return entry.guid.high != guid.high ? entry.guid.high < guid.high : entry.guid.low < guid.low;
}

// Registration happens at start-up or on the main thread; lookups of plug-ins are not locked.
typedef dynamic_array<RegistryEntry> InterfaceRegistryNodes;
InterfaceRegistryNodes* s_InterfaceRegistry = nullptr;
void RegisterInterface(OrvixInterfaceGUID guid, void* pointer);
OrvixGraphicsInterface& PluginGraphicsInterface();

// Made by the start-up registration (or by a plug-in asking before start-up), with the graphics interface
// registered first; the shutdown registration destroys it.
InterfaceRegistryNodes& InterfaceRegistry()
{
    if (!s_InterfaceRegistry)
    {
        s_InterfaceRegistry = OrvixNew<InterfaceRegistryNodes>(kMemPermanent, kMemPermanent);
        // The pointer is already set at this point, so the nested InterfaceRegistry call inside
        // RegisterInterface finds the array instead of creating another one.
        RegisterInterface(kOrvixGraphicsInterfaceGUID, &PluginGraphicsInterface());
    }
    return *s_InterfaceRegistry;
}

void* GetInterfaceSplit(uint64_t high, uint64_t low)
{
    const OrvixInterfaceGUID guid = {high, low};
    dynamic_array<RegistryEntry>& registry = InterfaceRegistry();
    auto it = std::lower_bound(registry.begin(), registry.end(), guid, &Less);
    // lower_bound gives the first entry not less than the GUID, which may be a different one: with
    // (1, 5) and (2, 1) registered, a search for (1, 7) stops at (2, 1). Hence the equality test,
    // and null for an unregistered GUID.
    return it != registry.end() && it->guid.high == high && it->guid.low == low ? it->pointer : nullptr;
}
void RegisterInterfaceSplit(uint64_t high, uint64_t low, void* pointer)
{
    const OrvixInterfaceGUID guid = {high, low};
    dynamic_array<RegistryEntry>& registry = InterfaceRegistry();
    auto it = std::lower_bound(registry.begin(), registry.end(), guid, &Less);
    if (it != registry.end() && it->guid.high == high && it->guid.low == low)
        return; // the first registration stays
    // Inserting at the search position keeps the array sorted without a separate sort. Just the
    // pointer is stored, so the interface object has to outlive its entry.
    registry.insert(it, RegistryEntry{guid, pointer});
}
void* GetInterface(OrvixInterfaceGUID guid) { return GetInterfaceSplit(guid.high, guid.low); }
void RegisterInterface(OrvixInterfaceGUID guid, void* pointer) { RegisterInterfaceSplit(guid.high, guid.low, pointer); }

// Relaxed access is enough for this number because no other data is published through it.
std::atomic<int32_t> s_Renderer{4};
std::atomic<uint32_t> s_EventIDs{9};

int32_t GraphicsGetRenderer() { return s_Renderer.load(std::memory_order_relaxed); }
void GraphicsRegister(OrvixGraphicsDeviceEventCallback callback) { GetPluginDeviceEventCallbacks().Register(callback); }
void GraphicsUnregister(OrvixGraphicsDeviceEventCallback callback) { GetPluginDeviceEventCallbacks().Unregister(callback); }
uint32_t GraphicsReserveEventIDRange(int32_t count) { return s_EventIDs.fetch_add(static_cast<uint32_t>(count)) + static_cast<uint32_t>(count); }

OrvixGraphicsInterface s_Graphics = {&GraphicsGetRenderer, &GraphicsRegister, &GraphicsUnregister, &GraphicsReserveEventIDRange};
OrvixGraphicsInterface& PluginGraphicsInterface() { return s_Graphics; }
OrvixInterfaces s_Interfaces = {&GetInterface, &RegisterInterface, &GetInterfaceSplit, &RegisterInterfaceSplit};

ShaderKeywordIndexLookup s_KeywordLookup = nullptr;
// The extension lists and the configuration: made at start-up after the registry (or on first use),
// destroyed at shutdown.
struct ShaderCompilerExtensions
{
    dynamic_array<ShaderCompilerExtEventHook> hooks{kMemPermanent};
    dynamic_array<ShaderCompilerExtRecord> records{kMemPermanent};
    OrvixShaderCompilerExtPluginConfigure* configure = nullptr;
};
ShaderCompilerExtensions* s_CompilerExtensions = nullptr;
ShaderCompilerExtensions& CompilerExtensions()
{
    if (!s_CompilerExtensions)
    {
        s_CompilerExtensions = OrvixNew<ShaderCompilerExtensions>(kMemPermanent);
        // Held by raw pointer, so deleting the lists does not free it; DestroyPluginInterfaces
        // does that separately.
        s_CompilerExtensions->configure = OrvixNew<OrvixShaderCompilerExtPluginConfigure>(kMemPermanent);
    }
    return *s_CompilerExtensions;
}
dynamic_array<ShaderCompilerExtEventHook>& Hooks() { return CompilerExtensions().hooks; }
dynamic_array<ShaderCompilerExtRecord>& Records() { return CompilerExtensions().records; }

} // namespace

OrvixInterfaces* GetPluginInterfaces()
{
    // A plug-in may ask before start-up has run; this makes sure the graphics interface is
    // registered before the table is handed out.
    InterfaceRegistry();
    return &s_Interfaces;
}

void CreatePluginInterfaces()
{
    InterfaceRegistry();
    CompilerExtensions();
}

void DestroyPluginInterfaces()
{
    if (s_InterfaceRegistry)
        OrvixDelete(s_InterfaceRegistry, kMemPermanent);
    // Cleared so that a later access builds a new registry instead of using the freed one.
    s_InterfaceRegistry = nullptr;
    if (s_CompilerExtensions)
    {
        // Through its virtual destructor: the configuration is a plug-in-facing object.
        OrvixShaderCompilerExtPluginConfigure* configure = s_CompilerExtensions->configure;
        OrvixDelete(configure, kMemPermanent);
        OrvixDelete(s_CompilerExtensions, kMemPermanent);
    }
    s_CompilerExtensions = nullptr;
}

namespace
{
// Before every subsystem that registers an interface, after them all at shutdown.
RuntimeInitializeAndCleanupRegistrar s_PluginInterfaces([](void*) { CreatePluginInterfaces(); }, [](void*) { DestroyPluginInterfaces(); }, -100);
} // namespace

PluginDeviceEventCallbacks& GetPluginDeviceEventCallbacks()
{
    // Built on the first call and independent of the registry, so DestroyPluginInterfaces leaves
    // the registered callbacks in place.
    static PluginDeviceEventCallbacks s_Callbacks;
    return s_Callbacks;
}

void SetPluginInterfaceRenderer(int32_t renderer) { s_Renderer.store(renderer, std::memory_order_relaxed); }

void OrvixShaderCompilerExtPluginConfigure::ReserveKeyword(const char* name)
{
    // Without a lookup the name cannot be turned into an index and the request is dropped, not
    // queued, so SetShaderKeywordIndexLookup has to come before the reservations.
    if (name == nullptr || s_KeywordLookup == nullptr)
        return;
    const int32_t index = s_KeywordLookup(name);
    // The mask is four 64-bit words, hence the limit of 256. Index 70 sets bit 6 of word 1 (70 >>
    // 6 is 1, 70 & 63 is 6).
    if (index >= 0 && index < 256)
        m_ReservedKeywords[index >> 6] |= uint64_t(1) << (index & 63);
}

OrvixShaderCompilerExtPluginConfigure& GetShaderCompilerExtPluginConfigure() { return *CompilerExtensions().configure; }

void SetShaderKeywordIndexLookup(ShaderKeywordIndexLookup lookup) { s_KeywordLookup = lookup; }

void AddShaderCompilerExtEventHook(const ShaderCompilerExtEventHook& hook) { Hooks().push_back(hook); }
void AddShaderCompilerExtRecord(const ShaderCompilerExtRecord& record) { Records().push_back(record); }
// Empties the lists and masks but keeps the configuration object itself, so references to it stay
// valid. The keyword lookup and the interface registry are not touched.
void ResetShaderCompilerExtensions()
{
    Hooks().clear();
    Records().clear();
    OrvixShaderCompilerExtPluginConfigure& c = GetShaderCompilerExtPluginConfigure();
    std::fill(c.m_ReservedKeywords, c.m_ReservedKeywords + 4, 0);
    c.m_ProgramMask = c.m_ShaderMask = 0;
}

void DispatchExtensionEvent(int32_t event, void* data)
{
    for (const ShaderCompilerExtEventHook& hook : Hooks())
        if (hook.event)
            hook.event(event, data);
}

void DispatchExtensionEventOnRenderThread(void* data)
{
    // With no device there is nothing to carry the event, so it is dropped. Otherwise data must
    // point to a PluginCustomBlitParams, and one command is issued per hook that has an event
    // function.
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    for (const ShaderCompilerExtEventHook& hook : Hooks())
        if (hook.event)
            device->IssuePluginCustomBlit(hook.event, static_cast<const PluginCustomBlitParams*>(data));
}

// Mode 1 asks whether some hook answers with bit 0 set, mode 0 whether none does. With no hooks
// the result is false in either mode, so mode 0 does not report true for an empty list.
bool QueryExtensions(int32_t event, int32_t mode)
{
    if (Hooks().empty() || mode < 0 || mode > 2)
        return false;
    bool any = false;
    // Every hook with a query function is called, even after one has said yes. Mode 2 gets this
    // far too, but its result is false whatever they answer.
    for (const ShaderCompilerExtEventHook& hook : Hooks())
        if (hook.query && (hook.query(event) & 1u))
            any = true;
    return mode == 1 ? any : (mode == 0 ? !any : false);
}

bool KeywordsUseReservedKeyword(const uint64_t keywords[4])
{
    // Same layout as ReserveKeyword writes, so one shared bit in any of the four words is enough
    // for a match.
    const uint64_t* reserved = GetShaderCompilerExtPluginConfigure().m_ReservedKeywords;
    for (int i = 0; i < 4; ++i)
        if (keywords[i] & reserved[i])
            return true;
    return false;
}

bool ExtensionHandlesProgramType(int32_t type)
{
    // The type is reduced to its low five bits to keep the shift within 32 bits, so type 33 tests
    // the same bit as type 1.
    for (const ShaderCompilerExtRecord& record : Records())
        if (record.programTypeMask & (1u << (static_cast<uint32_t>(type) & 31u)))
            return true;
    return false;
}

bool ExtensionHandlesShaderKind(int32_t value)
{
    for (const ShaderCompilerExtRecord& record : Records())
        if (record.shaderKindMask & (1u << (static_cast<uint32_t>(value) & 31u)))
            return true;
    return false;
}

void NativePluginGraphicsEvent(int32_t event, void* data) { DispatchExtensionEvent(event, data); }
bool NativePluginGraphicsQuery(int32_t query, int32_t data) { return QueryExtensions(query, data); }
// The cast only fits the void pointer parameter; the marker is turned back into a const record
// there and is not written through.
void NativePluginSendMarker(const PluginCustomBlitParams& marker) { DispatchExtensionEventOnRenderThread(const_cast<PluginCustomBlitParams*>(&marker)); }
