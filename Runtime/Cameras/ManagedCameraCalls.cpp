/*
 * Connects cameras and managed code in both directions. FireManagedCameraEvent calls the managed
 * method for a camera event, while the internal calls registered at the end let a managed render
 * context run camera pipeline steps on the native camera behind a managed object.
 */
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Cameras/ManagedCameraCalls.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

void FireManagedCameraEvent(Camera& camera, ManagedCameraEvent event)
{
    // Checked before the scripting classes are read, since without a Mono manager there is no
    // managed code to call.
    if (GetMonoManagerPtr() == nullptr)
        return;
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    // Indexed by ManagedCameraEvent, so the order must match the enum: kManagedCameraPostRender is
    // 2 and picks cameraFireOnPostRender.
    const ScriptingMethodPtr methods[] = {core.cameraFireOnPreCull, core.cameraFireOnPreRender, core.cameraFireOnPostRender};
    ScriptingMethodPtr method = methods[event];
    if (method == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    call.contextInstanceID = camera.GetInstanceID();
    // The managed method receives the camera's scripting object as its argument.
    ScriptCallAddObject(call, ScriptingObjectForNative(&camera));
    ScriptCallInvoke(call, nullptr);
}

namespace
{
// The render context's calls; the context pointer is the engine's own and not needed by these steps,
// which act at once on the camera they are given.
void Context_SetupCameraProperties(intptr_t, ScriptingObjectPtr camera) { CameraPipelineSetupProperties(NativeSelf<Camera>(camera)); }
void Context_ClearCamera(intptr_t, ScriptingObjectPtr camera) { CameraPipelineClear(NativeSelf<Camera>(camera)); }
void Context_DrawRenderers(intptr_t, ScriptingObjectPtr camera) { CameraPipelineDrawRenderers(NativeSelf<Camera>(camera)); }

void RegisterRenderContextBindings()
{
    // Each string must match the managed type and method name exactly, as the binding is made by
    // name.
    static const InternalCallEntry kContextCalls[] = {
        ORVIX_ICALL("OrvixEngine.Experimental.Rendering.ScriptableRenderContext::SetupCameraProperties_Internal", Context_SetupCameraProperties),
        ORVIX_ICALL("OrvixEngine.Experimental.Rendering.ScriptableRenderContext::ClearCamera_Internal", Context_ClearCamera),
        ORVIX_ICALL("OrvixEngine.Experimental.Rendering.ScriptableRenderContext::DrawRenderers_Internal", Context_DrawRenderers),
    };
    RegisterInternalCallTable(kContextCalls);
}
} // namespace
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterRenderContextBindings)
