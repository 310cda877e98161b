#pragma once
// The rules for putting components on game objects and taking components and objects away: which types
// need which others, which exclude each other, which may appear more than once, refusal of destruction at
// unsafe moments, delayed destruction and the batched destruction of a whole hierarchy. Refusals go into
// the caller's error text or are reported as errors with the object as context.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

class Camera;

// Opaque managed class of a script component; the scripting bridge gives it meaning.
struct ScriptingClass;

// What the rules need of the scripting layer; without it no script component can be added.
struct ComponentScriptingOps
{
    // 0 for a valid script class; -1 .. -6 and other values as the bridge defines; 1 for an editor script.
    int32_t (*validateScript)(const ScriptingClass* scriptClass);
    const char* (*scriptClassName)(const ScriptingClass* scriptClass);
    // Gives a new script component its class; false when the component did not survive it.
    bool (*bindScript)(Component& component, const ScriptingClass* scriptClass);
    // The class (the script's own or a base) of which a game object may hold only one script; null for none.
    const ScriptingClass* (*singleInstanceClass)(const ScriptingClass* scriptClass);
    // The component types a script class requires, each a native type or the script type with a class;
    // writes at most capacity and returns how many there are.
    int32_t (*requiredComponents)(const ScriptingClass* scriptClass, struct RequiredComponentType* out, int32_t capacity);
    // The class of a script component (null when it has none), and whether one class is or derives from another.
    const ScriptingClass* (*scriptClassOf)(Component& component);
    bool (*isClassOrDerived)(const ScriptingClass* klass, const ScriptingClass* base);
    // A script component whose destruction has begun (its OnDisable/OnDestroy may be running).
    bool (*isBeingDestroyed)(Component& component);
    // The script class of a script asset of that name (optionally namespace-qualified); null for none.
    const ScriptingClass* (*findScriptClassByName)(const char* name);
};
struct RequiredComponentType
{
    const Type* type;
    const ScriptingClass* scriptClass;
};
void SetComponentScriptingOps(const ComponentScriptingOps* ops);

Component* AddComponentWithDependencies(GameObject& go, const Type* type, const ScriptingClass* scriptClass, CoreString* error);
Component* AddComponentByName(GameObject& go, const char* className, CoreString* error);
void AddComponentsByName(GameObject& go, const char* const* classNames);
GameObject* CreateGameObjectWithComponents(const char* name, const char* const* classNames);
GameObject* CreateGameObjectWithFlags(const char* name, bool activate, uint32_t hideFlags, const char* const* classNames);

bool CanRemoveComponent(Component& component, CoreString* error);
int32_t DestroyObjectChecked(Object* object, bool force);
void DestroyObjectDelayed(Object* object, float delay);
void DestroyGameObjectHierarchy(GameObject& go);
bool IsDestroyAllowed(Object* object);

void SendMessageToAllActiveGameObjects(const MessageIdentifier& message, MessageData& data);
// Sends to every game object active now (from the active lists); objects a receiver destroys are skipped.
void SendMessageToActiveGameObjects(const MessageIdentifier& message, const MessageData& data);
Component* FindComponentInParents(GameObject& go, const Type* type);
// The first component of a native type; for the script type, the first script component whose class is the
// given class or derives from it.
Component* GetComponentOfTypeOrScript(GameObject& go, const Type* type, const ScriptingClass* scriptClass);
void CollectComponentsInChildren(GameObject& go, bool includeInactive, const Type* type, dynamic_array<Component*>& out);
Component* FindMainCamera();
void ResetAndAwake(Object& object);
CoreString DescribeObject(const Object* object);
CoreString SceneHierarchyPath(const Object* componentOrGameObject);

// The rule tables, built on first use.
bool ComponentTypeRequires(const Type* type, const Type* required);
bool ComponentTypesConflict(const Type* a, const Type* b);
bool ComponentTypeAllowsMultiple(const Type* type);
