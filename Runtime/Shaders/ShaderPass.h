#pragma once
// Applying one pass of a runtime shader: the variant of each stage for the draw's keywords (created on
// first use, retried on the next best when the device cannot run it, the error shader's programs after
// ten failures), the programs and their values handed to the device, then the pass's state objects.
//
// Threads: ApplyShaderPass runs on the main thread or, with the context's jobified flag, from render
// jobs. State-object creation and the time parameters run on the main thread.
#include <cstdint>
#include <map>

#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class GfxDevice;
class Shader;
class ShaderPropertySheet;
struct RoziroVerPass;
struct RoziroVerShader;
struct RoziroVerSubProgram;
struct RoziroVerPassState;
struct DeviceBlendState;
struct DeviceDepthState;
struct DeviceRasterState;
struct DeviceStencilState;
struct GrabPassTexture;

// What the caller supplies besides the material's own sheet.
struct ShaderPassContext
{
    ShaderKeywordSet keywords;
    const ShaderPropertySheet* globalProperties = nullptr;
    // The deferred flag: clear, passes set only their stencil reference, as the deferred loops own the
    // stencil while they draw; render-loop jobs draw with it clear.
    bool stencilStateAllowed = true;
    bool jobified = false;
    // Set while a command buffer runs its commands in this context.
    bool executingCommandBuffer = false;
    // The forward loop's grab textures of the camera being rendered; without them grab passes grab at once.
    std::map<ShaderPropertyName, GrabPassTexture*>* grabMap = nullptr;
};
// The main thread's context: the global keywords and the global property sheet.
ShaderPassContext& GetDefaultPassContext();
ShaderPropertySheet& GetGlobalShaderProperties();
// Frees both at the shader runtime's shut-down.
void ShaderPassGlobalsCleanup();
// Graphics start-up, before anything renders or sets a global: the main thread's context and the global
// sheet exist from here on (render jobs and the device then only read them) and start from their
// defaults, whatever an earlier graphics run left in them. They keep their addresses.
void InitializeShaderSystem();
// Graphics clean-up: the queued shader work, the grab passes and whatever the run left in the context and
// the global sheet go. Both records stay, still held by the device and the lighting state, until the
// shader runtime's shut-down frees them.
void ShutdownShaderSystem();

// Replaces the pass's state objects the flags select.
struct StateOverride
{
    enum : uint32_t
    {
        kBlend = 1,
        kRaster = 2,
        kDepth = 4,
        kStencil = 8,
    };
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceRasterState* raster = nullptr;
    const DeviceStencilState* stencil = nullptr;
    int32_t stencilRef = 0;
    uint32_t flags = 0;
};

// The chosen sub-program per stage slot (0 unused, 1 vertex ... 5 domain).
struct SelectedSubPrograms
{
    RoziroVerSubProgram* stages[6] = {};
};

// Applies the pass on the device (GetGfxDevice()); the vertex input mask of the chosen vertex program, or
// -1 when the pass was not applied. passIndex reaches statistics and places what is kept for the next draw.
int32_t ApplyShaderPass(RoziroVerPass& pass, int32_t stateKey, const ShaderPropertySheet& materialProperties, ShaderPassContext& context, Shader* shader,
    int32_t passIndex, SelectedSubPrograms* selectedOut = nullptr, const StateOverride* stateOverride = nullptr);

// The same with more keywords than the context's (a material's, say).
int32_t ApplyShaderPassWithKeywords(RoziroVerPass& pass, int32_t stateKey, const ShaderPropertySheet& materialProperties, ShaderPassContext& context,
    const ShaderKeywordSet& addedKeywords, Shader* shader, int32_t passIndex, SelectedSubPrograms* selectedOut = nullptr, const StateOverride* stateOverride = nullptr);

// The key of the property values that the shader's states read (0 when they read none).
int32_t RoziroVerPassStateHashValues(const RoziroVerShader& shader, const ShaderPropertySheet& materialProperties, const ShaderPropertySheet* globalProperties);
// Every pass gets state objects for the key (once per key).
void RoziroVerShaderCreateStateObjects(RoziroVerShader& shader, int32_t key, const ShaderPropertySheet& materialProperties, const ShaderPropertySheet* globalProperties);
void RoziroVerPassStateCreateStateObjects(RoziroVerPassState& state, int32_t key, const ShaderPropertySheet* materialProperties, const ShaderPropertySheet* globalProperties);
// Names the pass state's values read go to the state's and the shader's lists.
void RoziroVerPassStateCollectProperties(RoziroVerPassState& state, RoziroVerShader& shader);
// A hash of what the pass's variants for the keywords read from the sheets (shadow-caster batching).
uint32_t RoziroVerPassHashUsedProperties(RoziroVerPass& pass, const ShaderKeywordSet& keywords, const ShaderPropertySheet& materialProperties,
    const ShaderPassContext& context);

// A float from the material sheet, then the global sheet, then the device's built-in vectors; 0 when none.
float PropertyValueLookupFloat(const ShaderPropertySheet* materialProperties, const ShaderPropertySheet* globalProperties, ShaderPropertyName name);

// _Time, _SinTime, _CosTime, _PiTime and orvix_DeltaTime on the device; a negative time reads the time
// manager.
void SetBuiltinShaderTimeParams(float time);
