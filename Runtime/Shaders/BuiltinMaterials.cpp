/*
 * Keeps a few engine-made materials that are created on demand, and runs scriptable pipeline
 * renders through an installed table of hooks. The materials are cached by instance id and checked
 * for life before reuse. Pipeline queries go through s_Hooks and fall back to null or false when a
 * hook is absent. A render gets a context that owns its command pages, results and temporary
 * textures and gives them up when it ends.
 */
#include "Runtime/Shaders/BuiltinMaterials.h"

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
// Hidden, not saved, not editable: engine-made helpers.
constexpr uint32_t kBuiltinMaterialHideFlags = 61;

// Held by instance id: one destroyed while held (every object destroyed at once) is made again on its next
// use instead of being handed out after it is gone.
PPtr<Material> s_DefaultRenderer;
PPtr<Material> s_StencilWrite;
PPtr<Material> s_Standard;
PPtr<Material> s_Blit;
// Borrowed, not copied: the installed table must stay alive until another or null replaces it.
const ScriptablePipelineHooks* s_Hooks = nullptr;

// Indexed by DefaultMaterialKind, so the order must follow the enum: kind 3 gives
// "GetDefaultTerrainMaterial".
const char* const kDefaultMaterialMethods[kDefaultMaterialKindCount] = {"GetDefaultMaterial", "GetDefaultParticleMaterial",
    "GetDefaultLineMaterial", "GetDefaultTerrainMaterial", "GetDefaultUIMaterial", "GetDefaultUIOverdrawMaterial",
    "GetDefaultUIETC1SupportedMaterial", "GetDefault2DMaterial"};

Material* FromShaderOrError(PPtr<Material>& cached, const char* shaderName)
{
    // Get() is empty both before the first request and after the material was destroyed. A
    // material made on the error shader counts as cached too, so a shader that turns up later is
    // not picked up while that material lives.
    if (!cached.Get())
    {
        // A missing shader gives a material on the error shader, without a message.
        Shader* shader = FindShaderByName(shaderName);
        cached = MaterialCreate(shader ? shader : GetErrorShader(), kBuiltinMaterialHideFlags);
    }
    return cached;
}

// A shaderless material draws with the error shader.
void MakeDefaultRendererMaterial()
{
    if (!s_DefaultRenderer.Get())
        s_DefaultRenderer = MaterialCreate(nullptr, kBuiltinMaterialHideFlags);
}

void InitializeBuiltinMaterials(void*) { GetEngineCallbacks().afterEngineInitGraphics.Register(&MakeDefaultRendererMaterial); }
void CleanupBuiltinMaterials(void*)
{
    // Unregistered first, so a later graphics start cannot refill the cache through this callback.
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&MakeDefaultRendererMaterial);
    ForgetBuiltinMaterials();
}
RuntimeInitializeAndCleanupRegistrar s_BuiltinMaterialsRegistrar(&InitializeBuiltinMaterials, &CleanupBuiltinMaterials);
} // namespace

const char* GetDefaultMaterialMethodName(int32_t kind)
{
    return kind >= 0 && kind < kDefaultMaterialKindCount ? kDefaultMaterialMethods[kind] : nullptr;
}

Material* GetDefaultRendererMaterial()
{
    // IsNull() looks at the stored id, not at the object. Never made means no id, and the answer
    // stays null; an id whose object is gone makes a new material.
    if (!s_DefaultRenderer.IsNull())
        MakeDefaultRendererMaterial();
    return s_DefaultRenderer;
}

Material* GetStencilWriteMaterial() { return FromShaderOrError(s_StencilWrite, "Hidden/Internal-StencilWrite"); }
Material* GetStandardMaterial() { return FromShaderOrError(s_Standard, "Standard"); }

Material* DefaultMaterialLookup(int32_t kind)
{
    const char* method = GetDefaultMaterialMethodName(kind);
    return method ? PipelineDefaultMaterial(method) : nullptr;
}

Material* PipelineDefaultMaterial(const char* methodName)
{
    // No table, no hook and a null answer all look the same to the caller, which is what lets
    // GetDefaultMaterial fall back on the standard material.
    return s_Hooks && s_Hooks->defaultMaterial ? s_Hooks->defaultMaterial(methodName) : nullptr;
}

Material* GetDefaultMaterial()
{
    Material* material = DefaultMaterialLookup(kDefaultMaterial);
    return material ? material : GetStandardMaterial();
}

bool IsScriptablePipelineActive() { return s_Hooks && s_Hooks->isActive && s_Hooks->isActive(); }

void ForgetBuiltinMaterials()
{
    s_DefaultRenderer = PPtr<Material>();
    s_StencilWrite = PPtr<Material>();
    s_Standard = PPtr<Material>();
    // The blit material goes with them: the registry frees it at clean-up too, and a later context makes another.
    s_Blit = PPtr<Material>();
}

void SetScriptablePipelineHooks(const ScriptablePipelineHooks* hooks) { s_Hooks = hooks; }

Material* GetScriptableRenderBlitMaterial() { return s_Blit; }

ScriptableRenderContext::ScriptableRenderContext()
    : m_Pages("ScriptableRenderContext", kMemTempJobAlloc), m_Entries(kMemDynamicArray), m_TemporaryTextures(kMemTempAlloc),
      m_OwnedResults(kMemTempJobAlloc)
{
    PagedBufferInit(m_Commands, m_Pages);
    m_Entries.reserve(128);
    // There is no error-shader fallback here: s_Blit stays empty when the shader is missing, so
    // the next context tries again.
    if (!s_Blit.Get())
    {
        if (Shader* shader = FindShaderByName("Hidden/BlitCopyWithDepth"))
            s_Blit = MaterialCreate(shader, kBuiltinMaterialHideFlags);
        else
            ErrorString("Unable to use Blit. Shader is not yet initialized!");
    }
}

ScriptableRenderContext::~ScriptableRenderContext()
{
    // Results go first, while the textures and command pages still exist. They are freed under
    // kMemTempJobAlloc, so they must have been allocated with that label.
    for (ScriptableRenderResult* result : m_OwnedResults)
        OrvixDelete(result, kMemTempJobAlloc);
    // The pool may already be gone, in which case the textures are left alone.
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        for (const TemporaryTexture& t : m_TemporaryTextures)
            if (t.texture)
                pool->Release(t.texture);
    PageAllocatorFreeAll(m_Pages);
}

void* ScriptableRenderContext::AllocateCommandBytes(uint32_t size)
{
    if (size == 0 || size > PageAllocator::kDefaultPageSize)
        return nullptr;
    // A request that does not fit starts a fresh page and leaves the rest of the old one unused;
    // one allocation never spans two pages.
    if (!m_Commands.page || m_Commands.used + size > m_Commands.pageSize)
    {
        PagedBufferResetPage(m_Commands, PageAllocator::kDefaultPageSize);
        if (!m_Commands.page)
            return nullptr;
    }
    void* bytes = static_cast<uint8_t*>(m_Commands.page) + m_Commands.used;
    // Rounded up to 16: a request for 20 bytes advances the offset by 32, so a 16-byte-aligned
    // offset stays aligned for the next request.
    m_Commands.used += (size + 15u) & ~15u;
    return bytes;
}

void ScriptableRenderContext::AddTemporaryRenderTexture(uint64_t key, RenderTexture* texture) { m_TemporaryTextures.push_back({key, texture}); }
void ScriptableRenderContext::AddOwnedResult(ScriptableRenderResult* result)
{
    // Null is dropped so that the last entry is a real result. Add each result once, since the
    // destructor deletes every entry.
    if (result)
        m_OwnedResults.push_back(result);
}

ScriptableRenderResult* InvokePipelineRender(Camera* const* cameras, int32_t cameraCount, ScriptableRenderContext& context,
    ScriptableRenderCallback callback, void* userData)
{
    if (!s_Hooks || !s_Hooks->invokeRender || (s_Hooks->hasManagedRuntime && !s_Hooks->hasManagedRuntime()))
        return nullptr;
    // Set before the hook runs, so the pipeline can reach both through the context. The returned
    // result still belongs to the context and dies with it.
    context.callback = callback;
    context.userData = userData;
    s_Hooks->invokeRender(cameras, cameraCount, context);
    return context.GetLastOwnedResult();
}

void RenderWithScriptablePipeline(Camera* const* cameras, int32_t cameraCount, ScriptableRenderCallback callback, void* userData)
{
    ScriptableRenderContext context;
    InvokePipelineRender(cameras, cameraCount, context, callback, userData);
    // Runs even when the render did nothing, and before the context's destructor releases its
    // results and textures.
    if (s_Hooks && s_Hooks->endOfRender)
        s_Hooks->endOfRender();
}
