// The internal calls of transforms, rect transforms, scenes and asynchronous operations. Value types cross
// by address: a getter writes the whole value after the engine produced it, a setter reads it first.
#include <climits>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Loading/LoadSceneOperation.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// Returns a reference, so a binding has no null case of its own to handle. An argument that may be
// null goes through NativeOrNull instead, as the parent does in the two calls that set it.
Transform& Self(ScriptingObjectPtr self) { return NativeSelf<Transform>(self); }
RectTransform& RectSelf(ScriptingObjectPtr self) { return NativeSelf<RectTransform>(self); }

void Transform_INTERNAL_get_position(ScriptingObjectPtr self, Vector3f* value) { *value = TransformGetWorldPosition(Self(self)); }
void Transform_INTERNAL_set_position(ScriptingObjectPtr self, const Vector3f* value)
{
    // The copy in its own statement also fixes the order: the value is read before Self resolves
    // the object, and the engine then works on a local that nothing it sets off can change.
    const Vector3f v = *value;
    TransformSetWorldPosition(Self(self), v);
}
void Transform_INTERNAL_get_localPosition(ScriptingObjectPtr self, Vector3f* value) { *value = TransformGetLocalPosition(Self(self)); }
void Transform_INTERNAL_set_localPosition(ScriptingObjectPtr self, const Vector3f* value)
{
    const Vector3f v = *value;
    TransformSetLocalPosition(Self(self), v);
}
void Transform_INTERNAL_get_rotation(ScriptingObjectPtr self, Quaternionf* value) { *value = TransformGetWorldRotation(Self(self)); }
void Transform_INTERNAL_set_rotation(ScriptingObjectPtr self, const Quaternionf* value)
{
    // The quaternion is handed on exactly as the script gave it. No normalising happens here, so
    // any such rule has to be kept by TransformSetWorldRotation.
    const Quaternionf q = *value;
    TransformSetWorldRotation(Self(self), q);
}
void Transform_INTERNAL_get_localRotation(ScriptingObjectPtr self, Quaternionf* value) { *value = TransformGetLocalRotation(Self(self)); }
void Transform_INTERNAL_set_localRotation(ScriptingObjectPtr self, const Quaternionf* value)
{
    const Quaternionf q = *value;
    TransformSetLocalRotation(Self(self), q);
}
void Transform_INTERNAL_get_localScale(ScriptingObjectPtr self, Vector3f* value) { *value = TransformGetLocalScale(Self(self)); }
void Transform_INTERNAL_set_localScale(ScriptingObjectPtr self, const Vector3f* value)
{
    const Vector3f v = *value;
    TransformSetLocalScale(Self(self), v);
}
// The pointer from GetParent is passed on unchecked, so a transform without a parent relies on
// ScriptingObjectForNative to turn null into a null wrapper.
ScriptingObjectPtr Transform_get_parentInternal(ScriptingObjectPtr self) { return ScriptingObjectForNative(Self(self).GetParent()); }
// Does the same as Transform_SetParent with worldPositionStays set to true. A null parent is
// accepted and reaches TransformSetParent as a null pointer.
void Transform_set_parentInternal(ScriptingObjectPtr self, ScriptingObjectPtr parent)
{
    // Resolved in a statement of its own because C++ leaves the order of argument evaluation open.
    // This way self is always dealt with before parent.
    Transform& transform = Self(self);
    TransformSetParent(transform, NativeOrNull<Transform>(parent), kWorldPositionStays);
}
void Transform_SetParent(ScriptingObjectPtr self, ScriptingObjectPtr parent, bool worldPositionStays)
{
    Transform& transform = Self(self);
    // True picks the mode that the parentInternal setter always uses, false the one that keeps the
    // local values. The two entry points must go on agreeing on the true case.
    TransformSetParent(transform, NativeOrNull<Transform>(parent), worldPositionStays ? kWorldPositionStays : kLocalPositionStays);
}
void Transform_INTERNAL_get_worldToLocalMatrix(ScriptingObjectPtr self, Matrix4x4f* value) { *value = TransformGetWorldToLocalMatrix(Self(self)); }
void Transform_INTERNAL_CALL_TransformPoint(ScriptingObjectPtr self, const Vector3f* point, Vector3f* result)
{
    Transform& transform = Self(self);
    // The point is copied before the result is written, so a caller may pass the same address for
    // both. The copy is taken after self has been resolved.
    const Vector3f p = *point;
    *result = TransformTransformPoint(transform, p);
}
void Transform_INTERNAL_CALL_InverseTransformPoint(ScriptingObjectPtr self, const Vector3f* point, Vector3f* result)
{
    Transform& transform = Self(self);
    // As in TransformPoint, the local copy lets point and result share one address.
    const Vector3f p = *point;
    *result = TransformInverseTransformPoint(transform, p);
}
// TransformGetRoot gives a reference, so unlike the parent getter this one never asks for the
// wrapper of a null pointer.
ScriptingObjectPtr Transform_get_root(ScriptingObjectPtr self) { return ScriptingObjectForNative(&TransformGetRoot(Self(self))); }
int32_t Transform_get_childCount(ScriptingObjectPtr self) { return static_cast<int32_t>(Self(self).GetChildCount()); }
void Transform_SetAsFirstSibling(ScriptingObjectPtr self) { TransformSetSiblingIndex(Self(self), 0, true); }
// INT_MAX lies beyond any real sibling list, so this counts on TransformSetSiblingIndex to bring
// the index back to the last place. It spares the binding from looking up the parent and its child
// count.
void Transform_SetAsLastSibling(ScriptingObjectPtr self) { TransformSetSiblingIndex(Self(self), INT_MAX, true); }
bool Transform_IsChildOf(ScriptingObjectPtr self, ScriptingObjectPtr parent)
{
    Transform& transform = Self(self);
    // The other transform is resolved with NativeSelf and not NativeOrNull, so null is not treated
    // here as an ordinary "no parent" argument.
    Transform& other = NativeSelf<Transform>(parent);
    // A transform counts as a child of itself: the address comparison answers true before the
    // hierarchy is searched.
    return &transform == &other || TransformIsChildOf(transform, other);
}
ScriptingObjectPtr Transform_GetChild(ScriptingObjectPtr self, int32_t index)
{
    Transform& transform = Self(self);
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // number. With three children, 0 to 2 pass, while 3 and -1 raise.
    if (index < 0 || static_cast<size_t>(index) >= transform.GetChildCount())
        RaiseEngineException("Transform child out of bounds");
    // The index is used without a further check, so this line depends on RaiseEngineException not
    // returning.
    return ScriptingObjectForNative(transform.GetChild(static_cast<size_t>(index)));
}

// The table below has a getter for the rect but no setter, so through these calls a script can
// change it only by way of the other rect transform values.
void RectTransform_INTERNAL_get_rect(ScriptingObjectPtr self, Rectf* value) { *value = RectSelf(self).GetRect(); }
void RectTransform_INTERNAL_get_anchorMin(ScriptingObjectPtr self, Vector2f* value) { *value = RectSelf(self).GetAnchorMin(); }
void RectTransform_INTERNAL_set_anchorMin(ScriptingObjectPtr self, const Vector2f* value)
{
    // Neither a range check nor a comparison with the maximum anchor is made here. Any such rule
    // belongs to SetAnchorMin, and the same holds for SetAnchorMax below.
    const Vector2f v = *value;
    RectSelf(self).SetAnchorMin(v);
}
void RectTransform_INTERNAL_get_anchorMax(ScriptingObjectPtr self, Vector2f* value) { *value = RectSelf(self).GetAnchorMax(); }
void RectTransform_INTERNAL_set_anchorMax(ScriptingObjectPtr self, const Vector2f* value)
{
    const Vector2f v = *value;
    RectSelf(self).SetAnchorMax(v);
}
void RectTransform_INTERNAL_get_anchoredPosition(ScriptingObjectPtr self, Vector2f* value) { *value = RectSelf(self).GetAnchoredPosition(); }
void RectTransform_INTERNAL_set_anchoredPosition(ScriptingObjectPtr self, const Vector2f* value)
{
    const Vector2f v = *value;
    RectSelf(self).SetAnchoredPosition(v);
}
void RectTransform_INTERNAL_get_sizeDelta(ScriptingObjectPtr self, Vector2f* value) { *value = RectSelf(self).GetSizeDelta(); }
void RectTransform_INTERNAL_set_sizeDelta(ScriptingObjectPtr self, const Vector2f* value)
{
    const Vector2f v = *value;
    RectSelf(self).SetSizeDelta(v);
}
void RectTransform_INTERNAL_get_pivot(ScriptingObjectPtr self, Vector2f* value) { *value = RectSelf(self).GetPivot(); }
void RectTransform_INTERNAL_set_pivot(ScriptingObjectPtr self, const Vector2f* value)
{
    const Vector2f v = *value;
    RectSelf(self).SetPivot(v);
}

// Handle 0 is never a scene; an unknown handle answers false, null or -1.
RuntimeScene* SceneOf(int32_t handle) { return handle != 0 ? RuntimeSceneManagerGetSceneByHandle(handle) : nullptr; }
// Valid means that the manager finds a scene under this handle. It says nothing about whether the
// scene has finished loading.
bool Scene_IsValidInternal(int32_t handle) { return SceneOf(handle) != nullptr; }
ScriptingStringPtr Scene_GetPathInternal(int32_t handle)
{
    RuntimeScene* scene = SceneOf(handle);
    // The length is passed along, so the string's end does not depend on finding a zero byte. Null
    // stands for an unknown handle, while a known scene with an empty path still goes through the
    // string call.
    return scene ? ScriptingStringFromUtf8Len(scene->GetPath().c_str(), scene->GetPath().size()) : nullptr;
}
ScriptingStringPtr Scene_GetNameInternal(int32_t handle)
{
    RuntimeScene* scene = SceneOf(handle);
    return scene ? ScriptingStringFromUtf8Len(scene->GetName().c_str(), scene->GetName().size()) : nullptr;
}
int32_t Scene_GetBuildIndexInternal(int32_t handle)
{
    RuntimeScene* scene = SceneOf(handle);
    // The scene's own number is passed through unchanged. If a scene reports -1 itself, a caller
    // needs IsValidInternal to tell it from an unknown handle.
    return scene ? scene->GetBuildIndex() : -1;
}
int32_t SceneManager_get_sceneCount() { return static_cast<int32_t>(RuntimeSceneManagerSceneCount()); }
// The managed scene crosses as a single int32 handle. Without an active scene 0 is written, which
// SceneOf maps to null, so IsValidInternal then answers false for the result.
void SceneManager_INTERNAL_CALL_GetActiveScene(int32_t* scene)
{
    RuntimeScene* active = RuntimeSceneManagerActiveScene();
    *scene = active ? active->GetHandle() : 0;
}
void SceneManager_INTERNAL_CALL_GetSceneAt(int32_t index, int32_t* scene)
{
    // With two scenes, 0 and 1 are accepted and 2 raises. The raise comes before anything is
    // written to the caller's scene.
    if (index < 0 || static_cast<size_t>(index) >= RuntimeSceneManagerSceneCount())
        RaiseIndexOutOfRange("Scene index \"%d\" is out of range.", index);
    RuntimeScene* found = RuntimeSceneManagerSceneAt(static_cast<size_t>(index));
    *scene = found ? found->GetHandle() : 0;
}
ScriptingObjectPtr SceneManager_LoadSceneAsyncNameIndexInternal(ScriptingStringPtr name, int32_t buildIndex, bool additive, bool mustCompleteNextFrame)
{
    // The copy must outlive the load call, since c_str points into it. How the name and the build
    // index are weighed against each other is left to RuntimeSceneManagerLoadScene.
    const CoreString text = ScriptingStringToCore(name);
    LoadSceneOperation* operation = RuntimeSceneManagerLoadScene(text.c_str(), buildIndex, additive, mustCompleteNextFrame);
    // No operation means there is nothing to wrap, so the script receives null and no reference
    // has to be given back.
    if (operation == nullptr)
        return nullptr;
    // The caller's reference becomes the wrapper's, which InternalDestroy gives back.
    ScriptingClassPtr klass = GetCoreModuleScriptingClasses().asyncOperation;
    // A class that was not found and an object that could not be made end up in the same null
    // check below.
    ScriptingObjectPtr wrapper = klass ? ScriptingObjectNew(klass) : nullptr;
    if (wrapper == nullptr)
    {
        // Without a wrapper no InternalDestroy will ever come for this operation, so the caller's
        // reference has to be dropped here or it would leak.
        operation->Release();
        return nullptr;
    }
    // The cast settles which base address is stored. Calls on the wrapper treat it as an
    // AsyncOperation, and the address of a derived object may differ from that of its base.
    ScriptingObjectSetCachedPtr(wrapper, static_cast<AsyncOperation*>(operation));
    // The link back from the operation is set last, so whoever reaches the wrapper through the
    // operation finds its native pointer already in place.
    AsyncOperationSetScriptingObject(*operation, wrapper);
    return wrapper;
}
void AsyncOperation_InternalDestroy(ScriptingObjectPtr self) { AsyncOperationInternalDestroy(self); }

// A binding is reachable from scripts only through its row here. The string must match the managed
// declaration, namespace and class included, and the C++ parameters must match it too, which the
// C++ compiler cannot check.
const InternalCallEntry kTransformCalls[] = {
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_get_position", Transform_INTERNAL_get_position),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_set_position", Transform_INTERNAL_set_position),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_get_localPosition", Transform_INTERNAL_get_localPosition),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_set_localPosition", Transform_INTERNAL_set_localPosition),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_get_rotation", Transform_INTERNAL_get_rotation),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_set_rotation", Transform_INTERNAL_set_rotation),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_get_localRotation", Transform_INTERNAL_get_localRotation),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_set_localRotation", Transform_INTERNAL_set_localRotation),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_get_localScale", Transform_INTERNAL_get_localScale),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_set_localScale", Transform_INTERNAL_set_localScale),
    ORVIX_ICALL("OrvixEngine.Transform::get_parentInternal", Transform_get_parentInternal),
    ORVIX_ICALL("OrvixEngine.Transform::set_parentInternal", Transform_set_parentInternal),
    ORVIX_ICALL("OrvixEngine.Transform::SetParent", Transform_SetParent),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_get_worldToLocalMatrix", Transform_INTERNAL_get_worldToLocalMatrix),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_CALL_TransformPoint", Transform_INTERNAL_CALL_TransformPoint),
    ORVIX_ICALL("OrvixEngine.Transform::INTERNAL_CALL_InverseTransformPoint", Transform_INTERNAL_CALL_InverseTransformPoint),
    ORVIX_ICALL("OrvixEngine.Transform::get_root", Transform_get_root),
    ORVIX_ICALL("OrvixEngine.Transform::get_childCount", Transform_get_childCount),
    ORVIX_ICALL("OrvixEngine.Transform::SetAsFirstSibling", Transform_SetAsFirstSibling),
    ORVIX_ICALL("OrvixEngine.Transform::SetAsLastSibling", Transform_SetAsLastSibling),
    ORVIX_ICALL("OrvixEngine.Transform::IsChildOf", Transform_IsChildOf),
    ORVIX_ICALL("OrvixEngine.Transform::GetChild", Transform_GetChild),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_get_rect", RectTransform_INTERNAL_get_rect),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_get_anchorMin", RectTransform_INTERNAL_get_anchorMin),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_set_anchorMin", RectTransform_INTERNAL_set_anchorMin),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_get_anchorMax", RectTransform_INTERNAL_get_anchorMax),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_set_anchorMax", RectTransform_INTERNAL_set_anchorMax),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_get_anchoredPosition", RectTransform_INTERNAL_get_anchoredPosition),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_set_anchoredPosition", RectTransform_INTERNAL_set_anchoredPosition),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_get_sizeDelta", RectTransform_INTERNAL_get_sizeDelta),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_set_sizeDelta", RectTransform_INTERNAL_set_sizeDelta),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_get_pivot", RectTransform_INTERNAL_get_pivot),
    ORVIX_ICALL("OrvixEngine.RectTransform::INTERNAL_set_pivot", RectTransform_INTERNAL_set_pivot),
    ORVIX_ICALL("OrvixEngine.SceneManagement.Scene::IsValidInternal", Scene_IsValidInternal),
    ORVIX_ICALL("OrvixEngine.SceneManagement.Scene::GetPathInternal", Scene_GetPathInternal),
    ORVIX_ICALL("OrvixEngine.SceneManagement.Scene::GetNameInternal", Scene_GetNameInternal),
    ORVIX_ICALL("OrvixEngine.SceneManagement.Scene::GetBuildIndexInternal", Scene_GetBuildIndexInternal),
    ORVIX_ICALL("OrvixEngine.SceneManagement.SceneManager::get_sceneCount", SceneManager_get_sceneCount),
    ORVIX_ICALL("OrvixEngine.SceneManagement.SceneManager::INTERNAL_CALL_GetActiveScene", SceneManager_INTERNAL_CALL_GetActiveScene),
    ORVIX_ICALL("OrvixEngine.SceneManagement.SceneManager::INTERNAL_CALL_GetSceneAt", SceneManager_INTERNAL_CALL_GetSceneAt),
    ORVIX_ICALL("OrvixEngine.SceneManagement.SceneManager::LoadSceneAsyncNameIndexInternal", SceneManager_LoadSceneAsyncNameIndexInternal),
    ORVIX_ICALL("OrvixEngine.AsyncOperation::InternalDestroy", AsyncOperation_InternalDestroy),
};

// The table is passed without a count, so it has to remain a true array whose size the callee can
// deduce.
void RegisterTransformBindings() { RegisterInternalCallTable(kTransformCalls); }
// Nothing else in this unnamed namespace calls the function, so without this line the whole table
// would stay unregistered.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterTransformBindings)
} // namespace
