#pragma once
// The managed halves of the engine's objects: each holds its native object's address (or nothing once the
// native object is destroyed); everything they do goes through internal calls.
#include "Host/ManagedRuntime/ManagedRuntime.h"

namespace OrvixEngine
{
using mr::Ref;
using System::String;

class GameObject;
class Transform;

class Object : public System::Object
{
    MR_CLASS(Object, System::Object)
    // The native object; null for a destroyed object or one made without a native half.
    void* m_CachedNativePtr;

    Ref<String> get_name() { MR_INTERNAL_CALL(get_name, this); }
    void set_name(Ref<String> value) { MR_INTERNAL_CALL(set_name, this, value); }
    Ref<String> ToString() override;
    // A destroyed engine object compares equal to null.
    static bool IsNativeObjectAlive(Ref<Object> o) { return o && o->m_CachedNativePtr != nullptr; }
    static bool op_Implicit(Ref<Object> exists) { return IsNativeObjectAlive(exists); }
};
MR_ASSERT_OFFSET(Object, m_CachedNativePtr, 16);

class Component : public Object
{
    MR_CLASS(Component, Object)
    Ref<GameObject> get_gameObject() { MR_INTERNAL_CALL(get_gameObject, this); }
    Ref<Transform> get_transform() { MR_INTERNAL_CALL(get_transform, this); }
};

class Behaviour : public Component
{
    MR_CLASS(Behaviour, Component)
    bool get_enabled() { MR_INTERNAL_CALL(get_enabled, this); }
    void set_enabled(bool value) { MR_INTERNAL_CALL(set_enabled, this, value); }
};

class Transform : public Component
{
    MR_CLASS(Transform, Component)
};

class GameObject : public Object
{
    MR_CLASS(GameObject, Object)
    Ref<Transform> get_transform() { MR_INTERNAL_CALL(get_transform, this); }
    bool get_activeSelf() { MR_INTERNAL_CALL(get_activeSelf, this); }
};

class ScriptableObject : public Object
{
    MR_CLASS(ScriptableObject, Object)
};

class TextAsset : public Object
{
    MR_CLASS(TextAsset, Object)
    Ref<String> get_text() { MR_INTERNAL_CALL(get_text, this); }
};
} // namespace OrvixEngine
