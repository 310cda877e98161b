/*
 * Connects native rendering to a managed render pipeline through a table of function pointers that
 * can be installed or withdrawn as a whole. The functions keep no state of their own: the pipeline
 * asset is looked up from the graphics settings whenever it is needed, so a changed setting takes
 * effect at the next call. Calls into managed code check for their method first and do nothing
 * without it.
 */
#include "Runtime/Cameras/ScriptablePipelineHooks.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/PerCameraCache.h"

namespace
{
// The pipeline asset is a scripted object: its managed instance, else null.
ScriptingObjectPtr PipelineAssetInstance()
{
    // An id of 0 means no asset is set, and the lookup is skipped. An object of another type ends
    // as null too.
    const int32_t id = GraphicsSettingsExists() ? GetGraphicsSettings().GetCustomRenderPipelineID() : 0;
    MonoBehaviour* asset = id != 0 ? dynamic_object_cast<MonoBehaviour>(PPtrGetObject(id)) : nullptr;
    return asset ? asset->GetInstance() : nullptr;
}

// The managed runtime is tested first, so no instance is looked up without one.
bool IsActive() { return GetMonoManagerPtr() != nullptr && PipelineAssetInstance() != nullptr; }

Material* DefaultMaterial(const char* methodName)
{
    ScriptingObjectPtr asset = PipelineAssetInstance();
    if (!asset)
        return nullptr;
    ScriptCall call;
    ScriptCallInitForObjectMethodName(call, asset, methodName);
    if (!call.method)
        return nullptr;
    // An exception is caught here and treated like a missing material, so the caller sees null for
    // either.
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr result = ScriptCallInvoke(call, &exception);
    if (exception || !result)
        return nullptr;
    return dynamic_object_cast<Material>(static_cast<Object*>(ScriptingObjectCachedPtr(result)));
}

// The managed render loop takes the asset (null when none resolves), the cameras' managed objects in
// order, and the context's address.
void InvokeRender(Camera* const* cameras, int32_t cameraCount, ScriptableRenderContext& context)
{
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    if (core.renderPipelineManagerDoRenderLoopInternal == nullptr || core.camera == nullptr)
        return;
    ScriptingArrayPtr list = ScriptingArrayCreate(core.camera, sizeof(void*), cameraCount);
    // A null camera keeps its place as a null element, so array positions still match the native
    // list.
    for (int32_t i = 0; i < cameraCount; ++i)
        ScriptingArraySetRef(list, i, cameras[i] ? ScriptingObjectForNative(cameras[i]) : nullptr);
    ScriptCall call;
    ScriptCallInitWithMethod(call, core.renderPipelineManagerDoRenderLoopInternal);
    // Arguments are added in the order of the managed method's parameters: asset, cameras,
    // context.
    ScriptCallAddObject(call, PipelineAssetInstance());
    ScriptCallAddObject(call, reinterpret_cast<ScriptingObjectPtr>(list));
    // Managed code receives a raw address, so the context has to stay alive for the whole call.
    ScriptCallAddIntPtr(call, reinterpret_cast<intptr_t>(&context));
    ScriptCallInvoke(call, nullptr);
}

// The pipeline rendered the cameras it was handed: what they kept for this render (their intermediate
// renderers among it) goes, as after a camera's own render.
void EndOfRender()
{
    if (PerCameraCacheRegistry* registry = GetPerCameraCacheRegistry())
        PerCameraCacheTrimAll(*registry);
}

bool HasManagedRuntime() { return GetMonoManagerPtr() != nullptr; }

// The entries are positional and must follow the field order of ScriptablePipelineHooks. Static
// storage keeps the table's address valid after installation.
const ScriptablePipelineHooks kHooks = {&IsActive, &DefaultMaterial, &InvokeRender, &EndOfRender, &HasManagedRuntime};
} // namespace

void CleanupManagedRenderPipeline()
{
    // The runtime is checked before the class table is read, so this can be called when no managed
    // side exists.
    if (GetMonoManagerPtr() == nullptr)
        return;
    ScriptingMethodPtr method = GetCoreModuleScriptingClasses().renderPipelineManagerCleanupRenderPipeline;
    if (method == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptCallInvoke(call, nullptr);
}

void InstallScriptablePipelineHooks() { SetScriptablePipelineHooks(&kHooks); }
void RemoveScriptablePipelineHooks() { SetScriptablePipelineHooks(nullptr); }
