/*
 * Declares the managed classes for engine objects, with their thin calls into the engine written
 * inline. Object is the base and defines equality and the test for a live native object;
 * Component, Behaviour and Transform build on it for what is attached to a game object, while
 * GameObject, ScriptableObject and TextAsset derive from it directly. The typed templates turn T
 * into its runtime type object, make the untyped query and convert the result back to T.
 * Transform's vectors, rotations and matrix cross into the engine through reference parameters.
 */
#pragma once
// The managed halves of the engine's objects: each holds its native object's address (or nothing once the
// native object is destroyed); everything they do goes through internal calls.
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
using mr::Ref;
using System::String;

// Object and Component name these types in signatures before they are defined. The Component
// methods that call into GameObject are therefore defined in the .cpp file, where the class is
// complete.
class GameObject;
class Transform;

// The single flags are separate bits, so they can be combined with a bitwise or. The last two
// values are such combinations.
enum class HideFlags : int32_t
{
    None = 0,
    HideInHierarchy = 1,
    HideInInspector = 2,
    DontSaveInEditor = 4,
    NotEditable = 8,
    DontSaveInBuild = 16,
    DontUnloadUnusedAsset = 32,
    // 4 + 16 + 32: DontSaveInEditor, DontSaveInBuild and DontUnloadUnusedAsset together.
    DontSave = 52,
    // DontSave, 52, plus HideInHierarchy, 1, and NotEditable, 8. HideInInspector, 2, is not part
    // of it.
    HideAndDontSave = 61,
};

enum class SendMessageOptions : int32_t
{
    RequireReceiver = 0,
    DontRequireReceiver = 1,
};

// What the engine raises for its own refusals (a child index out of range, a bad scene request ...).
class OrvixException : public System::Exception
{
    MR_CLASS(OrvixException, System::Exception)
    void ctor();
    void ctor(Ref<String> message) { Super::ctor(message); }
};

// The typed component query of game objects and components: what the fast path wrote into the slot, as T.
template<class T, class Owner>
Ref<T> FastComponentOf(Owner* owner)
{
    // The engine writes what it finds into the slot before the address it is given.
    System::Object* slot[2] = {nullptr, nullptr};
    // The address of the second element goes in, and the first element, one word lower, receives
    // the component. The call's own return value is not used. The first element starts as null, so
    // it reads as null if nothing is written to it.
    owner->GetComponentFastPath(T::StaticClass()->GetTypeObject(), &slot[1]);
    return mr::Cast<T>(Ref<System::Object>(slot[0]));
}

// A handle can outlive its native object. It is then still a real reference, but compares equal to
// null. Use the operators when a destroyed object must count as null, and a plain test of the Ref
// when only the reference matters.
class Object : public System::Object
{
    MR_CLASS(Object, System::Object)
    // The native object; null for a destroyed object or one made without a native half.
    void* m_CachedNativePtr;

    // In these wrappers MR_INTERNAL_CALL forms the whole body, including the returned result. It
    // is given the method's own name and then the arguments in declared order, with this first for
    // an instance method.
    Ref<String> get_name() { MR_INTERNAL_CALL(get_name, this); }
    void set_name(Ref<String> value) { MR_INTERNAL_CALL(set_name, this, value); }
    void set_hideFlags(HideFlags value) { MR_INTERNAL_CALL(set_hideFlags, this, value); }
    // The engine's text form: the name and class, "null" for a destroyed object.
    Ref<String> ToString() override { MR_INTERNAL_CALL(ToString, this); }
    bool Equals(Ref<System::Object> other) override;
    // Uses the base hash, so the native pointer plays no part in it, even though equality with
    // null depends on that pointer.
    int32_t GetHashCode() override { return System::Object::GetHashCode(); }

    // A destroyed engine object compares equal to null; two distinct handles never compare equal.
    static bool CompareEngineObjects(Ref<Object> a, Ref<Object> b);
    static bool op_Equality(Ref<Object> a, Ref<Object> b) { return CompareEngineObjects(a, b); }
    static bool op_Inequality(Ref<Object> a, Ref<Object> b) { return !CompareEngineObjects(a, b); }
    // The handle read as a condition: false for a null reference and for a destroyed object.
    // Testing the Ref itself with ! sees only the first of these.
    static bool op_Implicit(Ref<Object> exists) { return !CompareEngineObjects(exists, nullptr); }
    // Callers never pass null: a null reference raises, as reading its field would.
    static bool HasLiveNativeObject(Ref<Object> o)
    {
        if (!o)
            mr::ThrowNullReference();
        return o->m_CachedNativePtr != nullptr;
    }

    static void Destroy(Ref<Object> obj, float t = 0.0f) { MR_INTERNAL_CALL(Destroy, obj, t); }
    static void DestroyImmediate(Ref<Object> obj, bool allowDestroyingAssets = false) { MR_INTERNAL_CALL(DestroyImmediate, obj, allowDestroyingAssets); }
    static Ref<System::Array<Object>> FindObjectsOfType(Ref<System::Type> type) { MR_INTERNAL_CALL(FindObjectsOfType, type); }
    static Ref<Object> FindObjectOfType(Ref<System::Type> type);
    template<class T>
    static Ref<T> FindObjectOfType()
    {
        return mr::Cast<T>(FindObjectOfType(T::StaticClass()->GetTypeObject()));
    }
    static void DontDestroyOnLoad(Ref<Object> target) { MR_INTERNAL_CALL(DontDestroyOnLoad, target); }

    static Ref<Object> Instantiate(Ref<Object> original);
    static Ref<Object> Instantiate(Ref<Object> original, Vector3 position, Quaternion rotation);
    static Ref<Object> Instantiate(Ref<Object> original, Vector3 position, Quaternion rotation, Ref<Transform> parent);
    template<class T>
    static Ref<T> Instantiate(Ref<T> original)
    {
        // The conversion to Ref<Object> is what selects the untyped overload. Called with a
        // Ref<T>, the template would be the better match and would call itself without end. The
        // two templates below depend on the same conversion.
        return mr::Cast<T>(Instantiate(Ref<Object>(original)));
    }
    template<class T>
    static Ref<T> Instantiate(Ref<T> original, Vector3 position, Quaternion rotation)
    {
        return mr::Cast<T>(Instantiate(Ref<Object>(original), position, rotation));
    }
    template<class T>
    static Ref<T> Instantiate(Ref<T> original, Vector3 position, Quaternion rotation, Ref<Transform> parent)
    {
        return mr::Cast<T>(Instantiate(Ref<Object>(original), position, rotation, parent));
    }

    static Ref<Object> Internal_CloneSingle(Ref<Object> data) { MR_INTERNAL_CALL(Internal_CloneSingle, data); }
    // Position and rotation are taken by reference, so callers need variables to pass and cannot
    // hand over temporaries. The Instantiate forms pass their own by-value parameters.
    static Ref<Object> INTERNAL_CALL_Internal_InstantiateSingle(Ref<Object> data, Vector3& pos, Quaternion& rot)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_InstantiateSingle, data, pos, rot);
    }
    static Ref<Object> INTERNAL_CALL_Internal_InstantiateSingleWithParent(Ref<Object> data, Ref<Transform> parent, Vector3& pos, Quaternion& rot)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_InstantiateSingleWithParent, data, parent, pos, rot);
    }
    // Raises ArgumentException with the message when the argument is the null reference.
    static void RequireObjectArgument(Ref<Object> obj, Ref<String> message);
};
// Fixes the native pointer at byte 16 of the object. A field added before it, or a change to the
// base class's size, would move it and fail this check.
MR_ASSERT_OFFSET(Object, m_CachedNativePtr, 16);

class Component : public Object
{
    MR_CLASS(Component, Object)
    Ref<Transform> get_transform() { MR_INTERNAL_CALL(get_transform, this); }
    Ref<GameObject> get_gameObject() { MR_INTERNAL_CALL(get_gameObject, this); }
    // This query and the two after it go through the component's game object and raise a null
    // reference if there is none. GetComponentOf takes another route, the component's own fast
    // path, without that check.
    Ref<Component> GetComponent(Ref<System::Type> type);
    Ref<Component> GetComponentInChildren(Ref<System::Type> type, bool includeInactive = false);
    Ref<Component> GetComponentInParent(Ref<System::Type> type);
    // The list is typed as a plain object so that one method can serve lists of any element type.
    // The type to look for is passed separately, and GetComponentsOf makes the two agree by
    // deriving both from T.
    void GetComponentsForListInternal(Ref<System::Type> searchType, Ref<System::Object> resultList)
    {
        MR_INTERNAL_CALL(GetComponentsForListInternal, this, searchType, resultList);
    }
    Ref<String> get_tag();
    // The component is the call's result and is written into the word before the address.
    Ref<Component> GetComponentFastPath(Ref<System::Type> type, void* oneFurtherThanResultValue)
    {
        MR_INTERNAL_CALL(GetComponentFastPath, this, type, oneFurtherThanResultValue);
    }
    Ref<System::Array<Component>> GetComponentsInChildren(Ref<System::Type> type, bool includeInactive);
    template<class T>
    Ref<T> GetComponentOf() { return FastComponentOf<T>(this); }
    template<class T>
    Ref<T> GetComponentInChildrenOf(bool includeInactive = false)
    {
        return mr::Cast<T>(GetComponentInChildren(T::StaticClass()->GetTypeObject(), includeInactive));
    }
    template<class T>
    Ref<T> GetComponentInParentOf() { return mr::Cast<T>(GetComponentInParent(T::StaticClass()->GetTypeObject())); }
    template<class T>
    void GetComponentsOf(Ref<System::Collections::Generic::List<T>> results) { GetComponentsForListInternal(T::StaticClass()->GetTypeObject(), results); }

private:
    Ref<GameObject> GameObjectOrThrow();
};

class Behaviour : public Component
{
    MR_CLASS(Behaviour, Component)
    bool get_enabled() { MR_INTERNAL_CALL(get_enabled, this); }
    void set_enabled(bool value) { MR_INTERNAL_CALL(set_enabled, this, value); }
    bool get_isActiveAndEnabled() { MR_INTERNAL_CALL(get_isActiveAndEnabled, this); }
};

// The axes a rotation refers to: the transform's own, or (any other value) the world's.
enum class Space : int32_t
{
    World = 0,
    Self = 1,
};

// Enumerating a transform walks its direct children by index, through GetEnumerator.
class Transform : public Component, public System::Collections::IEnumerable
{
    MR_CLASS(Transform, Component)
    Vector3 get_position()
    {
        // A buffer for the internal call to fill through the reference. The other value getters of
        // this class work the same way.
        Vector3 value{0, 0, 0};
        INTERNAL_get_position(value);
        return value;
    }
    void set_position(Vector3 value) { INTERNAL_set_position(value); }
    Vector3 get_localPosition()
    {
        Vector3 value{0, 0, 0};
        INTERNAL_get_localPosition(value);
        return value;
    }
    void set_localPosition(Vector3 value) { INTERNAL_set_localPosition(value); }
    Quaternion get_rotation()
    {
        // All zeros is only the buffer's starting state and not a valid rotation; the identity has
        // a non-zero scalar part. The value is meaningful only after the internal call has written
        // it.
        Quaternion value{0, 0, 0, 0};
        INTERNAL_get_rotation(value);
        return value;
    }
    void set_rotation(Quaternion value) { INTERNAL_set_rotation(value); }
    Quaternion get_localRotation()
    {
        Quaternion value{0, 0, 0, 0};
        INTERNAL_get_localRotation(value);
        return value;
    }
    void set_localRotation(Quaternion value) { INTERNAL_set_localRotation(value); }
    Vector3 get_localScale()
    {
        Vector3 value{0, 0, 0};
        INTERNAL_get_localScale(value);
        return value;
    }
    void set_localScale(Vector3 value) { INTERNAL_set_localScale(value); }
    // The world rotation applied to the constant forward axis. Position and scale play no part in
    // it.
    Vector3 get_forward() { return get_rotation() * Vector3::get_forward(); }
    Ref<Transform> get_parent() { return get_parentInternal(); }
    void set_parent(Ref<Transform> value);
    // The short form passes true for worldPositionStays. A caller who wants the local values kept
    // has to use the two-argument form with false.
    void SetParent(Ref<Transform> parent) { SetParent(parent, true); }
    // Names the type of the two-argument overload, so that the internal call and the runtime
    // description can both say which SetParent they mean.
    typedef void (Transform::*BoundSetParent)(Ref<Transform>, bool);
    void SetParent(Ref<Transform> parent, bool worldPositionStays) { MR_INTERNAL_CALL_OVERLOAD(BoundSetParent, SetParent, this, parent, worldPositionStays); }
    Matrix4x4 get_worldToLocalMatrix()
    {
        Matrix4x4 value{};
        INTERNAL_get_worldToLocalMatrix(value);
        return value;
    }
    // Without a space given, the turn is about the transform's own axes. The three-number form
    // below makes the same choice.
    void Rotate(Vector3 eulers) { Rotate(eulers, Space::Self); }
    void Rotate(Vector3 eulers, Space relativeTo);
    void Rotate(float xAngle, float yAngle, float zAngle) { Rotate(Vector3{xAngle, yAngle, zAngle}, Space::Self); }
    void Rotate(float xAngle, float yAngle, float zAngle, Space relativeTo) { Rotate(Vector3{xAngle, yAngle, zAngle}, relativeTo); }
    Vector3 TransformPoint(Vector3 position)
    {
        Vector3 value{0, 0, 0};
        // position is this method's own copy, so passing it by reference exposes nothing of the
        // caller's. The result comes back through value.
        INTERNAL_CALL_TransformPoint(this, position, value);
        return value;
    }
    Vector3 InverseTransformPoint(Vector3 position)
    {
        Vector3 value{0, 0, 0};
        INTERNAL_CALL_InverseTransformPoint(this, position, value);
        return value;
    }
    Ref<Transform> get_root() { MR_INTERNAL_CALL(get_root, this); }
    int32_t get_childCount() { MR_INTERNAL_CALL(get_childCount, this); }
    void SetAsFirstSibling() { MR_INTERNAL_CALL(SetAsFirstSibling, this); }
    void SetAsLastSibling() { MR_INTERNAL_CALL(SetAsLastSibling, this); }
    bool IsChildOf(Ref<Transform> parent) { MR_INTERNAL_CALL(IsChildOf, this, parent); }
    Ref<Transform> GetChild(int32_t index) { MR_INTERNAL_CALL(GetChild, this, index); }
    Ref<System::Collections::IEnumerator> GetEnumerator() override;

    void INTERNAL_get_position(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_get_position, this, value); }
    void INTERNAL_set_position(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_set_position, this, value); }
    void INTERNAL_get_localPosition(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_get_localPosition, this, value); }
    void INTERNAL_set_localPosition(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_set_localPosition, this, value); }
    void INTERNAL_get_rotation(Quaternion& value) { MR_INTERNAL_CALL(INTERNAL_get_rotation, this, value); }
    void INTERNAL_set_rotation(Quaternion& value) { MR_INTERNAL_CALL(INTERNAL_set_rotation, this, value); }
    void INTERNAL_get_localRotation(Quaternion& value) { MR_INTERNAL_CALL(INTERNAL_get_localRotation, this, value); }
    void INTERNAL_set_localRotation(Quaternion& value) { MR_INTERNAL_CALL(INTERNAL_set_localRotation, this, value); }
    void INTERNAL_get_localScale(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_get_localScale, this, value); }
    void INTERNAL_set_localScale(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_set_localScale, this, value); }
    Ref<Transform> get_parentInternal() { MR_INTERNAL_CALL(get_parentInternal, this); }
    void set_parentInternal(Ref<Transform> value) { MR_INTERNAL_CALL(set_parentInternal, this, value); }
    void INTERNAL_get_worldToLocalMatrix(Matrix4x4& value) { MR_INTERNAL_CALL(INTERNAL_get_worldToLocalMatrix, this, value); }
    // These two are static and take the transform as an explicit first argument, unlike the
    // INTERNAL_ accessors above, which are called on the transform.
    static void INTERNAL_CALL_TransformPoint(Ref<Transform> self, Vector3& position, Vector3& value)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_TransformPoint, self, position, value);
    }
    static void INTERNAL_CALL_InverseTransformPoint(Ref<Transform> self, Vector3& position, Vector3& value)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_InverseTransformPoint, self, position, value);
    }
};

// Walks a transform's children, reading the count afresh at every step.
class TransformEnumerator : public System::Object, public System::Collections::IEnumerator
{
    MR_CLASS(TransformEnumerator, System::Object)
    Ref<Transform> outer;
    int32_t currentIndex;
    void ctor(Ref<Transform> transform)
    {
        Super::ctor();
        outer = transform;
        // One before the first child, so MoveNext has to be called before get_Current. Without
        // that, get_Current would ask for child -1.
        currentIndex = -1;
    }
    Ref<System::Object> get_Current() override { return outer->GetChild(currentIndex); }
    bool MoveNext() override
    {
        // With two children the index goes from -1 to 0 and 1, both true, then to 2, which ends
        // the walk; with none, the first step already gives false. Only the index is remembered,
        // not the child, so reordering or removing children during a walk can skip one or visit
        // one twice.
        const int32_t count = outer->get_childCount();
        return ++currentIndex < count;
    }
    void Reset() override { currentIndex = -1; }
};

class GameObject : public Object
{
    MR_CLASS(GameObject, Object)
    void ctor() { ctor(nullptr); }
    // The managed base is constructed first, and then the native object is made for this handle.
    // The parameterless form comes here too, with a null name.
    void ctor(Ref<String> name)
    {
        Super::ctor();
        Internal_CreateGameObject(this, name);
    }
    // One component per listed type, in list order; a null list raises once the object exists.
    void ctor(Ref<String> name, Ref<System::Array<System::Type>> components)
    {
        // The object is created in full before the list is looked at, so every AddComponent call
        // below has a native object to work on. The components it returns are not kept.
        ctor(name);
        const int32_t count = components->get_Length();
        for (int32_t i = 0; i < count; ++i)
            AddComponent((*components)[i]);
    }
    static void Internal_CreateGameObject(Ref<GameObject> self, Ref<String> name) { MR_INTERNAL_CALL(Internal_CreateGameObject, self, name); }
    static Ref<GameObject> Find(Ref<String> name) { MR_INTERNAL_CALL(Find, name); }
    Ref<Transform> get_transform() { MR_INTERNAL_CALL(get_transform, this); }
    int32_t get_layer() { MR_INTERNAL_CALL(get_layer, this); }
    void set_layer(int32_t value) { MR_INTERNAL_CALL(set_layer, this, value); }
    void SetActive(bool value) { MR_INTERNAL_CALL(SetActive, this, value); }
    bool get_activeSelf() { MR_INTERNAL_CALL(get_activeSelf, this); }
    bool get_activeInHierarchy() { MR_INTERNAL_CALL(get_activeInHierarchy, this); }
    Ref<String> get_tag() { MR_INTERNAL_CALL(get_tag, this); }
    // By default a receiver is required; a caller who does not mind a missing one has to pass
    // DontRequireReceiver, and then has to give value as well.
    void SendMessage(Ref<String> methodName, Ref<System::Object> value = nullptr, SendMessageOptions options = SendMessageOptions::RequireReceiver)
    {
        MR_INTERNAL_CALL(SendMessage, this, methodName, value, options);
    }
    Ref<Component> AddComponent(Ref<System::Type> componentType) { return Internal_AddComponentWithType(componentType); }
    Ref<Component> Internal_AddComponentWithType(Ref<System::Type> componentType) { MR_INTERNAL_CALL(Internal_AddComponentWithType, this, componentType); }
    Ref<Component> GetComponent(Ref<System::Type> type) { MR_INTERNAL_CALL(GetComponent, this, type); }
    Ref<Component> GetComponentInChildren(Ref<System::Type> type, bool includeInactive) { MR_INTERNAL_CALL(GetComponentInChildren, this, type, includeInactive); }
    Ref<Component> GetComponentInParent(Ref<System::Type> type) { MR_INTERNAL_CALL(GetComponentInParent, this, type); }
    // The one query behind the array and list forms below. It takes four bools in a row, so
    // swapping two still compiles: check the order whenever a call is changed. The array forms
    // pass a null resultList and use the return value; the list forms pass a list and ignore it.
    Ref<System::Array<void>> GetComponentsInternal(Ref<System::Type> type, bool useSearchTypeAsArrayReturnType, bool recursive, bool includeInactive,
        bool reverse, Ref<System::Object> resultList)
    {
        MR_INTERNAL_CALL(GetComponentsInternal, this, type, useSearchTypeAsArrayReturnType, recursive, includeInactive, reverse, resultList);
    }
    Ref<Component> GetComponentFastPath(Ref<System::Type> type, void* oneFurtherThanResultValue)
    {
        MR_INTERNAL_CALL(GetComponentFastPath, this, type, oneFurtherThanResultValue);
    }
    Ref<System::Array<Component>> GetComponentsInChildren(Ref<System::Type> type, bool includeInactive)
    {
        // Passes false for useSearchTypeAsArrayReturnType and accordingly reads the result as an
        // array of Component, whatever type was searched for.
        return mr::Cast<System::Array<Component>>(GetComponentsInternal(type, false, true, includeInactive, false, nullptr));
    }
    template<class T>
    Ref<T> GetComponentOf() { return FastComponentOf<T>(this); }
    // The list forms replace the list's contents with what they find.
    template<class T>
    void GetComponentsOf(Ref<System::Collections::Generic::List<T>> results)
    {
        // Not recursive, so it covers this object alone, with inactive ones included.
        GetComponentsInternal(T::StaticClass()->GetTypeObject(), false, false, true, false, results);
    }
    template<class T>
    void GetComponentsInChildrenOf(bool includeInactive, Ref<System::Collections::Generic::List<T>> results)
    {
        GetComponentsInternal(T::StaticClass()->GetTypeObject(), true, true, includeInactive, false, results);
    }
    template<class T>
    void GetComponentsInParentOf(bool includeInactive, Ref<System::Collections::Generic::List<T>> results)
    {
        // The same arguments as the children form except for reverse, which is true here and makes
        // the search go to the parents.
        GetComponentsInternal(T::StaticClass()->GetTypeObject(), true, true, includeInactive, true, results);
    }
    template<class T>
    Ref<System::Array<T>> GetComponentsOf()
    {
        // Passes true for useSearchTypeAsArrayReturnType, which the cast to an array of T depends
        // on. Compare GetComponentsInChildren, which passes false and casts to an array of
        // Component.
        return mr::Cast<System::Array<T>>(GetComponentsInternal(T::StaticClass()->GetTypeObject(), true, false, true, false, nullptr));
    }
    template<class T>
    Ref<T> AddComponentOf()
    {
        // Uses As, so a result that is not a T comes back as null. A caller should test the result
        // before using it.
        return mr::As<T>(AddComponent(T::StaticClass()->GetTypeObject()));
    }
};

// Data-only engine objects of script classes. CreateInstance makes and links the native object before the
// constructor runs; the plain constructor makes one too, with a warning.
class ScriptableObject : public Object
{
    MR_CLASS(ScriptableObject, Object)
    void ctor()
    {
        Super::ctor();
        Internal_CreateScriptableObject(this);
    }
    // The untyped form hands on null when the created object is not a ScriptableObject, as As does
    // for a mismatch.
    static Ref<ScriptableObject> CreateInstance(Ref<System::Type> type) { return mr::As<ScriptableObject>(CreateInstanceFromType(type)); }
    template<class T>
    static Ref<T> CreateInstanceOf()
    {
        return mr::Cast<T>(CreateInstanceFromType(T::StaticClass()->GetTypeObject()));
    }
    static void Internal_CreateScriptableObject(Ref<ScriptableObject> self) { MR_INTERNAL_CALL(Internal_CreateScriptableObject, self); }
    static Ref<Object> CreateInstanceFromType(Ref<System::Type> type) { MR_INTERNAL_CALL(CreateInstanceFromType, type); }
};

// The engine object a script component becomes when its script class could not be loaded; declared
// under the name the engine's table of core classes looks up.
class FailedToLoadScriptObject : public Object
{
    MR_CLASS(FailedToLoadScriptObject, Object)
};

class TextAsset : public Object
{
    MR_CLASS(TextAsset, Object)
    Ref<String> get_text() { MR_INTERNAL_CALL(get_text, this); }
    // Replaces the name and class form of Object with the asset's whole text, so logging a text
    // asset as a message writes out its contents.
    Ref<String> ToString() override { return get_text(); }
};
} // namespace OrvixEngine

// Placed outside the namespace, hence the qualified names. Each enum declared here has its table
// of names and numbers in a MR_DESCRIBE_VALUE_TYPE block in the .cpp file.
MR_DECLARE_VALUE_TYPE(OrvixEngine::HideFlags)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SendMessageOptions)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Space)
