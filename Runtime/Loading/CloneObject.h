#pragma once
// Instantiation: copies an object, or a game object with its whole transform hierarchy and components,
// into new objects. Three passes: produce empty objects of the same types (recording source -> clone
// instance IDs), copy each object's stored state through a memory stream, then point every reference to
// a cloned source at its clone. Clones are woken only after all of that, so no wake-up sees a half-made
// sibling.
#include <cstdint>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Object;
class Transform;

// (source instance ID, clone instance ID), sorted by source ID once production is done.
typedef dynamic_array<std::pair<int32_t, int32_t>> TempRemapTable;

// A script component clone takes over the source's script; installed by the scripting bridge.
typedef void (*CloneScriptBindingFunction)(Object& clone, Object& source);
void SetCloneScriptBindingFunction(CloneScriptBindingFunction function);

// Null when the source is null or a type in it cannot be produced.
Object* CloneObject(Object& source);
Object* InstantiateObject(Object& source, const Vector3f& worldPosition, const Quaternionf& worldRotation);
Object* InstantiateObjectWithParent(Object& source, Transform& parent, const Vector3f& worldPosition, const Quaternionf& worldRotation);
// As InstantiateObject, but the clones stay asleep until the caller, done with them, passes the table to
// AwakeClonedObjects.
Object* InstantiateObjectUnawakened(Object& source, const Vector3f& worldPosition, const Quaternionf& worldRotation, TempRemapTable& table);

// The three passes; the clone of the source, or null. Its game object's name is left as the source's.
Object* CloneObjectImpl(Object& source, Transform* parent, TempRemapTable& table);
// Clears every clone's hide flags and wakes them all in awake-queue order. The clone is found again
// afterwards (a transform from its game object), so it is null when a wake-up destroyed it.
void AwakeClonedObjects(Object*& clone, const TempRemapTable& table);
