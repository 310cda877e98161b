#pragma once
// What clips animate besides transforms: a component's float and bool fields, a game object's active
// state and the properties other subsystems serve through custom binding handlers. A binding resolves to a
// BoundProperty through which the Animator reads defaults and writes values every frame; field tables of
// engine classes and of script classes are built once per class from their stored form and kept (script
// tables until the next script class is set up).
#include <cstdint>
#include <mutex>

#include "Modules/Animation/AnimationClipRecords.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/GameObjects/AnimationBinding.h"
#include "Runtime/Foundation/Modules/ScriptingHandles.h"

class Object;
class MonoBehaviour;
namespace System
{
class Object;
}
class GameObject;
class Transform;
struct Type;

enum BoundPropertyKind : int32_t
{
    kBoundNone = 0,
    kBoundFloat = 5,
    kBoundBool = 6,
    kBoundActive = 7,
    kBoundObjectReference = 9,
};

// Custom types index a table of this many handlers.
constexpr int32_t kCustomBindingTypeCount = 31;

struct BoundProperty
{
    void* address = nullptr;
    int32_t kind = kBoundNone;
    const IAnimationBinding* handler = nullptr;
    Object* target = nullptr;
    // What a custom handler was bound with.
    BoundCurve curve;
    // A script field lies in this managed object: the address holds only while the behaviour keeps it.
    System::Object* instance = nullptr;
    // The engine class an object-reference field holds.
    const Type* referencedType = nullptr;
};

// What an object-reference field of a script binds as.
extern const AnimationValueType kAnimationObjectReferenceValue;

struct FieldBindingEntry
{
    uint32_t attribute;
    int32_t offset;
    int32_t kind;
    const Type* referencedClass;
};

// One allocation: this header, then its entries sorted by attribute hash.
struct FieldBindingTable
{
    ScriptingClassPtr klass; // null for an engine class
    const Type* type;
    uint64_t count;
    FieldBindingEntry* entries;
};
static_assert(sizeof(FieldBindingEntry) == 24 && sizeof(FieldBindingTable) == 32, "a table takes count x 24 + 32 bytes");

class alignas(16) AnimationBindingCache
{
public:
    AnimationBindingCache();
    ~AnimationBindingCache();

    // False (with an error) for a type outside the handler table.
    bool RegisterCustomBinding(const Type* registration, int32_t customType, const IAnimationBinding* handler);
    const IAnimationBinding* GetHandler(int32_t customType) const;
    size_t GetRegistrationCount() const { return m_Registrations.size(); }
    // The stored binding of a property curve on a class served by a custom handler: the first handler
    // registered for the class or one of its bases that accepts the attribute path generates it, and its
    // custom type and generated attribute word are what a clip keeps. False when none accepts it.
    bool GenerateCustomBinding(const Type* type, const char* attributePath, bool isObjectReference, GenericBinding& out) const;

    // The field table of an engine class, built from the object's stored form on first use.
    const FieldBindingTable* GetEngineTable(Object& object);
    // A field of the behaviour's managed object through the table of its script class (its managed fields,
    // built on first use); null (kind 0) when the class has no such field of the binding's kind.
    const AnimationValueType* BindScriptField(MonoBehaviour& behaviour, System::Object* instance, const GenericBinding& binding, BoundProperty& out);
    size_t GetScriptTableCount();
    uint32_t GetActiveStateHash() const { return m_ActiveStateHash; }
    // Drops every script table (a script class was set up: classes and their layouts may be new).
    void ClearScriptBindingTables();

private:
    struct Registration
    {
        const Type* type;
        int32_t customType;
    };
    dynamic_array<Registration> m_Registrations{kMemDynamicArray};
    dynamic_array<const IAnimationBinding*> m_Handlers{kMemDynamicArray};
    // Indexed by runtime type index, one slot per registered type.
    dynamic_array<FieldBindingTable*> m_EngineTables{kMemDynamicArray};
    dynamic_array<FieldBindingTable*> m_ScriptTables{kMemDynamicArray};
    // The attribute of a game object's active state.
    const uint32_t m_ActiveStateHash;
    // Script classes are set up on the loading thread too.
    std::recursive_mutex m_ScriptTablesLock;
};

// Null before the animation module starts and after it ends.
AnimationBindingCache* GetAnimationBindingCache();
// Creation also hooks ClearScriptBindingTables to the set-up of every script class; destruction unhooks it.
void CreateAnimationBindingCache();
void DestroyAnimationBindingCache();
// The cache's script tables dropped; nothing without the cache.
void ClearScriptBindingTables();

// The game object of the hierarchy entry is searched; null (kind 0) when the binding cannot be served.
const AnimationValueType* BindGenericProperty(AnimationBindingCache& cache, const GenericBinding& binding, Transform& entry, BoundProperty& out);
const AnimationValueType* BindGenericObjectReference(AnimationBindingCache& cache, const GenericBinding& binding, Transform& entry, BoundProperty& out);

// True when the stored value changed (handlers and the active state report no change).
bool BoundPropertySetFloat(BoundProperty& bound, float value);
float BoundPropertyGetFloat(const BoundProperty& bound);
bool BoundPropertySetObjectReference(BoundProperty& bound, int32_t instanceID);
int32_t BoundPropertyGetObjectReference(const BoundProperty& bound);
// Fields written in place: the object applies what changed.
void NotifyAnimatedObject(Object& object);

// Path hashes: the standard CRC-32 of the text.
uint32_t AnimationPathHash(const char* text);
