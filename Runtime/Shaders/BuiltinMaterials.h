#pragma once
// Materials engine code uses without owning one (an empty renderer slot, stencil writes, the meta pass,
// UI, particles and lines), the default materials an active scriptable render pipeline asset hands out,
// and the context such a pipeline renders into.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/PageAllocator.h"

class Material;
class RenderTexture;
class Camera;

enum DefaultMaterialKind : int32_t
{
    kDefaultMaterial = 0,
    kDefaultParticleMaterial,
    kDefaultLineMaterial,
    kDefaultTerrainMaterial,
    kDefaultUIMaterial,
    kDefaultUIOverdrawMaterial,
    kDefaultUIETC1SupportedMaterial,
    kDefault2DMaterial,
    kDefaultMaterialKindCount,
};

// The managed pipeline's managed name of each kind ("GetDefaultMaterial", ...); null past the last kind.
const char* GetDefaultMaterialMethodName(int32_t kind);

// Null until the engine's graphics are initialised; made then, with no shader, so it draws with the error shader
// (and made again when it has been destroyed since).
Material* GetDefaultRendererMaterial();
// Made on first request from "Hidden/Internal-StencilWrite" / "Standard", else on the error shader.
Material* GetStencilWriteMaterial();
Material* GetStandardMaterial();
// Null for a kind past the last; else what the active pipeline asset answers (null when it answers nothing).
Material* DefaultMaterialLookup(int32_t kind);
Material* PipelineDefaultMaterial(const char* methodName);
// The pipeline's default material, else the standard material.
Material* GetDefaultMaterial();
bool IsScriptablePipelineActive();
// Forgets the cached materials, the render contexts' blit material too, at runtime clean-up (the objects
// stay with the object registry).
void ForgetBuiltinMaterials();

// Something a pipeline render leaves in its context; the context destroys what it owns when it ends.
class ScriptableRenderResult
{
public:
    virtual ~ScriptableRenderResult() = default;
};

class ScriptableRenderContext;
typedef void (*ScriptableRenderCallback)(ScriptableRenderContext& context, void* userData);

// One pipeline render call's context, made on the caller's stack.
class ScriptableRenderContext
{
public:
    ScriptableRenderContext();
    ~ScriptableRenderContext();
    ScriptableRenderContext(const ScriptableRenderContext&) = delete;
    ScriptableRenderContext& operator=(const ScriptableRenderContext&) = delete;

    struct Entry
    {
        uint64_t a, b;
    };
    // Bytes in the context's paged command buffer (null when the pages are used up or size exceeds a page).
    void* AllocateCommandBytes(uint32_t size);
    dynamic_array<Entry>& GetEntries() { return m_Entries; }
    // The texture goes back to the temporary pool when the context ends.
    void AddTemporaryRenderTexture(uint64_t key, RenderTexture* texture);
    void AddOwnedResult(ScriptableRenderResult* result);
    ScriptableRenderResult* GetLastOwnedResult() const { return m_OwnedResults.empty() ? nullptr : m_OwnedResults.back(); }

    ScriptableRenderCallback callback = nullptr;
    void* userData = nullptr;

private:
    struct TemporaryTexture
    {
        uint64_t key;
        RenderTexture* texture;
    };
    PageAllocator m_Pages;
    PagedBuffer m_Commands;
    dynamic_array<Entry> m_Entries;
    dynamic_array<TemporaryTexture> m_TemporaryTextures;
    dynamic_array<ScriptableRenderResult*> m_OwnedResults;
};

// The blit material render contexts share, made from "Hidden/BlitCopyWithDepth" by the first context that finds it.
Material* GetScriptableRenderBlitMaterial();

// The managed side of the pipeline: which the cameras' module installs (it knows the graphics settings and
// the scripting bridge); without it no pipeline is active.
struct ScriptablePipelineHooks
{
    bool (*isActive)();
    Material* (*defaultMaterial)(const char* methodName);
    // Calls the managed render loop with the asset, the cameras' managed objects and the context.
    void (*invokeRender)(Camera* const* cameras, int32_t cameraCount, ScriptableRenderContext& context);
    // The per-camera cache registry's end-of-render step.
    void (*endOfRender)();
    // Whether the managed runtime's manager exists; without it a pipeline render does nothing (null: no check).
    bool (*hasManagedRuntime)();
};
void SetScriptablePipelineHooks(const ScriptablePipelineHooks* hooks);

// Null without hooks; else the last result the render left in the context.
ScriptableRenderResult* InvokePipelineRender(Camera* const* cameras, int32_t cameraCount, ScriptableRenderContext& context,
    ScriptableRenderCallback callback, void* userData);
void RenderWithScriptablePipeline(Camera* const* cameras, int32_t cameraCount, ScriptableRenderCallback callback, void* userData);
