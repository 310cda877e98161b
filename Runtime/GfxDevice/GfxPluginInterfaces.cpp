#include "Runtime/GfxDevice/GfxPluginInterfaces.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
struct RegistryEntry
{
    OrvixInterfaceGUID guid;
    void* pointer;
};
bool Less(const RegistryEntry& entry, const OrvixInterfaceGUID& guid)
{
    return entry.guid.high != guid.high ? entry.guid.high < guid.high : entry.guid.low < guid.low;
}

// Registration happens at start-up or on the main thread; lookups of plug-ins are not locked. The registry
// is never destroyed: plug-ins may ask for interfaces until the process ends, and destroyed with the statics,
// after the memory manager has let its allocators go, it would drop its block unfreed (a leak to the checker).
dynamic_array<RegistryEntry>& InterfaceRegistry()
{
    alignas(dynamic_array<RegistryEntry>) static unsigned char s_Storage[sizeof(dynamic_array<RegistryEntry>)];
    static dynamic_array<RegistryEntry>* s_Registry = new (s_Storage) dynamic_array<RegistryEntry>(kMemPermanent);
    return *s_Registry;
}

void* GetInterfaceSplit(uint64_t high, uint64_t low)
{
    const OrvixInterfaceGUID guid = {high, low};
    dynamic_array<RegistryEntry>& registry = InterfaceRegistry();
    auto it = std::lower_bound(registry.begin(), registry.end(), guid, &Less);
    return it != registry.end() && it->guid.high == high && it->guid.low == low ? it->pointer : nullptr;
}
void RegisterInterfaceSplit(uint64_t high, uint64_t low, void* pointer)
{
    const OrvixInterfaceGUID guid = {high, low};
    dynamic_array<RegistryEntry>& registry = InterfaceRegistry();
    auto it = std::lower_bound(registry.begin(), registry.end(), guid, &Less);
    if (it != registry.end() && it->guid.high == high && it->guid.low == low)
        return; // the first registration stays
    registry.insert(it, RegistryEntry{guid, pointer});
}
void* GetInterface(OrvixInterfaceGUID guid) { return GetInterfaceSplit(guid.high, guid.low); }
void RegisterInterface(OrvixInterfaceGUID guid, void* pointer) { RegisterInterfaceSplit(guid.high, guid.low, pointer); }

std::atomic<int32_t> s_Renderer{4};
std::atomic<uint32_t> s_EventIDs{9};

int32_t GraphicsGetRenderer() { return s_Renderer.load(std::memory_order_relaxed); }
void GraphicsRegister(OrvixGraphicsDeviceEventCallback callback) { GetPluginDeviceEventCallbacks().Register(callback); }
void GraphicsUnregister(OrvixGraphicsDeviceEventCallback callback) { GetPluginDeviceEventCallbacks().Unregister(callback); }
uint32_t GraphicsReserveEventIDRange(int32_t count) { return s_EventIDs.fetch_add(static_cast<uint32_t>(count)) + static_cast<uint32_t>(count); }

OrvixGraphicsInterface s_Graphics = {&GraphicsGetRenderer, &GraphicsRegister, &GraphicsUnregister, &GraphicsReserveEventIDRange};
OrvixInterfaces s_Interfaces = {&GetInterface, &RegisterInterface, &GetInterfaceSplit, &RegisterInterfaceSplit};

ShaderKeywordIndexLookup s_KeywordLookup = nullptr;
dynamic_array<ShaderCompilerExtEventHook>& Hooks()
{
    static dynamic_array<ShaderCompilerExtEventHook> s_Hooks(kMemPermanent);
    return s_Hooks;
}
dynamic_array<ShaderCompilerExtRecord>& Records()
{
    static dynamic_array<ShaderCompilerExtRecord> s_Records(kMemPermanent);
    return s_Records;
}
} // namespace

OrvixInterfaces* GetPluginInterfaces()
{
    static const bool s_Registered = [] {
        RegisterInterface(kOrvixGraphicsInterfaceGUID, &s_Graphics);
        return true;
    }();
    (void)s_Registered;
    return &s_Interfaces;
}

PluginDeviceEventCallbacks& GetPluginDeviceEventCallbacks()
{
    static PluginDeviceEventCallbacks s_Callbacks;
    return s_Callbacks;
}

void SetPluginInterfaceRenderer(int32_t renderer) { s_Renderer.store(renderer, std::memory_order_relaxed); }

void OrvixShaderCompilerExtPluginConfigure::ReserveKeyword(const char* name)
{
    if (name == nullptr || s_KeywordLookup == nullptr)
        return;
    const int32_t index = s_KeywordLookup(name);
    if (index >= 0 && index < 256)
        m_ReservedKeywords[index >> 6] |= uint64_t(1) << (index & 63);
}

OrvixShaderCompilerExtPluginConfigure& GetShaderCompilerExtPluginConfigure()
{
    static OrvixShaderCompilerExtPluginConfigure s_Configure;
    return s_Configure;
}

void SetShaderKeywordIndexLookup(ShaderKeywordIndexLookup lookup) { s_KeywordLookup = lookup; }

void AddShaderCompilerExtEventHook(const ShaderCompilerExtEventHook& hook) { Hooks().push_back(hook); }
void AddShaderCompilerExtRecord(const ShaderCompilerExtRecord& record) { Records().push_back(record); }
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
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    for (const ShaderCompilerExtEventHook& hook : Hooks())
        if (hook.event)
            device->IssuePluginCustomBlit(hook.event, static_cast<const PluginCustomBlitParams*>(data));
}

bool QueryExtensions(int32_t event, int32_t mode)
{
    if (Hooks().empty() || mode < 0 || mode > 2)
        return false;
    bool any = false;
    for (const ShaderCompilerExtEventHook& hook : Hooks())
        if (hook.query && (hook.query(event) & 1u))
            any = true;
    return mode == 1 ? any : (mode == 0 ? !any : false);
}

bool KeywordsUseReservedKeyword(const uint64_t keywords[4])
{
    const uint64_t* reserved = GetShaderCompilerExtPluginConfigure().m_ReservedKeywords;
    for (int i = 0; i < 4; ++i)
        if (keywords[i] & reserved[i])
            return true;
    return false;
}

bool ExtensionHandlesProgramType(int32_t type)
{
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
void NativePluginSendMarker(const PluginCustomBlitParams& marker) { DispatchExtensionEventOnRenderThread(const_cast<PluginCustomBlitParams*>(&marker)); }
