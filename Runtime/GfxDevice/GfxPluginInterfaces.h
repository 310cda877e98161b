#pragma once
// What native plug-ins reach the engine through: a registry of interfaces by 128-bit identifier, the
// graphics interface registered there (renderer, device-event subscriptions, event identifiers), and the
// shader-compiler extensions' configuration and hooks. Plug-ins live outside the engine; nothing in it
// adds extensions, so the hooks answer for none until one registers.
#include <cstdint>

#include "Runtime/Foundation/Strings/FixedCallbackList.h"

struct OrvixInterfaceGUID
{
    uint64_t high;
    uint64_t low;
};

struct OrvixInterfaces
{
    void* (*GetInterface)(OrvixInterfaceGUID guid);
    void (*RegisterInterface)(OrvixInterfaceGUID guid, void* ptr);
    void* (*GetInterfaceSplit)(uint64_t high, uint64_t low);
    void (*RegisterInterfaceSplit)(uint64_t high, uint64_t low, void* ptr);
};
// The registry, with the graphics interface registered.
OrvixInterfaces* GetPluginInterfaces();
// Start-up makes the registry (the graphics interface first), then the extension lists and their
// configuration; shutdown destroys them. A plug-in asking outside that span gets them made on demand.
void CreatePluginInterfaces();
void DestroyPluginInterfaces();

typedef void (*OrvixGraphicsDeviceEventCallback)(int32_t eventType);
struct OrvixGraphicsInterface
{
    int32_t (*GetRenderer)();
    void (*RegisterDeviceEventCallback)(OrvixGraphicsDeviceEventCallback callback);
    void (*UnregisterDeviceEventCallback)(OrvixGraphicsDeviceEventCallback callback);
    uint32_t (*ReserveEventIDRange)(int32_t count);
};
inline constexpr OrvixInterfaceGUID kOrvixGraphicsInterfaceGUID = {0x7CBA0A9CA4DDB544ull, 0x8C5AD4926EB17B11ull};

// The plug-ins' device-event subscriptions (the device calls them with each device event).
typedef FixedCallbackList<void(int32_t eventType)> PluginDeviceEventCallbacks;
PluginDeviceEventCallbacks& GetPluginDeviceEventCallbacks();
// The graphics interface's renderer: 4 until a device initialise event announces another.
void SetPluginInterfaceRenderer(int32_t renderer);

// The shader-compiler extensions' configuration.
class OrvixShaderCompilerExtPluginConfigure
{
public:
    virtual ~OrvixShaderCompilerExtPluginConfigure() = default;
    // The keyword's bit in the reserved mask (its shader keyword index); a null name or an unknown
    // keyword does nothing.
    virtual void ReserveKeyword(const char* name);
    virtual void SetGPUProgramMask(uint32_t bits) { m_ProgramMask |= bits; }
    virtual void SetShaderMask(uint32_t bits) { m_ShaderMask |= bits; }

    uint64_t m_ReservedKeywords[4] = {};
    uint32_t m_ProgramMask = 0;
    uint32_t m_ShaderMask = 0;
};
OrvixShaderCompilerExtPluginConfigure& GetShaderCompilerExtPluginConfigure();
// The shader keyword index of a name (0..255), -1 for none; installed by the shader layer.
typedef int32_t (*ShaderKeywordIndexLookup)(const char* name);
void SetShaderKeywordIndexLookup(ShaderKeywordIndexLookup lookup);

// An extension's event hook and its record of handled program types and shader kinds.
struct ShaderCompilerExtEventHook
{
    void* reserved;
    void (*event)(int32_t event, void* data);
    uint32_t (*query)(int32_t event);
};
struct ShaderCompilerExtRecord
{
    uint32_t words[4];
    uint32_t programTypeMask;
    uint32_t shaderKindMask;
};
void AddShaderCompilerExtEventHook(const ShaderCompilerExtEventHook& hook);
void AddShaderCompilerExtRecord(const ShaderCompilerExtRecord& record);
// Empties both lists and the configuration.
void ResetShaderCompilerExtensions();

void DispatchExtensionEvent(int32_t event, void* data);
// Each hook's event issued through the device's plug-in blit, so that it runs on the render thread.
void DispatchExtensionEventOnRenderThread(void* data);
// Mode 1: any hook answered true; 0: none did; 2: false after asking all; other modes ask none. False
// without hooks.
bool QueryExtensions(int32_t event, int32_t mode);
// Asked in mode 1: a plug-in that answers yes draws both eyes of a two-pass stereo draw itself, so the
// device issues it once.
enum : int32_t { kPluginQueryStereoDrawOnce = 8 };
bool KeywordsUseReservedKeyword(const uint64_t keywords[4]);
bool ExtensionHandlesProgramType(int32_t type);
bool ExtensionHandlesShaderKind(int32_t value);

// The native graphics plug-ins are the event hooks above. An event goes to every hook at once; a query
// asks them all in the given mode (callers pass 1: true when any answers true); a marker reaches every hook
// on the render thread in command order, copied as a custom blit record.
void NativePluginGraphicsEvent(int32_t event, void* data);
bool NativePluginGraphicsQuery(int32_t query, int32_t data);
struct PluginCustomBlitParams;
void NativePluginSendMarker(const PluginCustomBlitParams& marker);
