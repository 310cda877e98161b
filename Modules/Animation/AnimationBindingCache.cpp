/*
 * Turns animation bindings into properties that can be read and written. A binding selects a
 * target on a game object, its attribute hash selects a field, and the resulting BoundProperty
 * carries a kind on which the get and set functions branch. Field layouts come from type trees and
 * are kept as hash-sorted tables, by runtime type for engine objects and by managed class for
 * scripts. Custom types bypass the tables and use registered handlers. One shared cache is created
 * and destroyed explicitly, and while it exists a callback drops the script tables when a script
 * cache is created.
 */
#include "Modules/Animation/AnimationBindingCache.h"

#include <algorithm>
#include <cstring>

#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/Component.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

namespace
{
// Null before creation and again after destruction, so GetAnimationBindingCache can return null.
AnimationBindingCache* s_Cache = nullptr;

constexpr uint32_t kNotAnimatableFlag = 0x800000u;
// Marks a UInt8 node as a truth value; without this bit a UInt8 field is not bound.
constexpr uint32_t kBoolByteFlag = 0x100u;
// The managed type code of a field typed as a class.
constexpr int32_t kManagedClassTypeCode = 18;

// The limits themselves count as false: 0.001 and -0.001 are false, while 0.002 and -1 are true.
// NaN is false because both comparisons fail.
bool Truth(float v) { return v > 0.001f || v < -0.001f; }

// The flag is tested before the type, so even a float carrying it gives kBoundNone. That result
// concerns this node alone, as CollectFieldBindings still visits its children.
int32_t FieldBindingKind(const TypeTreeIterator& node)
{
    if (node.MetaFlags() & kNotAnimatableFlag)
        return kBoundNone;
    const char* type = node.Type();
    if (std::strcmp(type, "float") == 0)
        return kBoundFloat;
    if (std::strcmp(type, "bool") == 0 || (std::strcmp(type, "UInt8") == 0 && (node.MetaFlags() & kBoolByteFlag)))
        return kBoundBool;
    return kBoundNone;
}

const FieldBindingEntry* FindFieldBindingEntry(const FieldBindingTable& table, uint32_t hash);

// The managed field of that name in the class or its bases.
ScriptingFieldPtr FindManagedField(ScriptingClassPtr klass, const char* name)
{
    // The walk starts at the class itself, so a field declared there is found before one of the
    // same name in a base.
    for (ScriptingClassPtr c = klass; c != nullptr; c = ScriptingClassGetParent(c))
        if (ScriptingFieldPtr field = ScriptingClassGetFieldByName(c, name))
            return field;
    return nullptr;
}

// Entries of the node and its children. The node's hash is the CRC-32 of its dotted path from the root's
// child down. Offsets with the top bit set lie in the managed object: those are collected for a script
// class (managed given), the others for an engine class.
void CollectFieldBindings(const TypeTreeIterator& node, ScriptingClassPtr managed, uint32_t parentState, bool topLevel, dynamic_array<FieldBindingEntry>& out)
{
    uint32_t state = parentState;
    // All ones is the CRC's starting state and also means that no name has been hashed yet, so the
    // first name gets no leading dot.
    if (parentState != 0xFFFFFFFFu)
        state = CRC32Update(state, ".", 1);
    const char* name = node.Name();
    state = CRC32Update(state, name, std::strlen(name));
    // The complement finishes the CRC for this node only; children continue from the unfinished
    // state. A node "a" with a child "b" thus gives the hashes of "a" and "a.b" without hashing
    // "a" twice.
    const uint32_t hash = ~state;
    const int32_t offset = node.ByteOffset();
    // The low 31 bits are the byte offset and the top bit selects the memory: 0x80000010 is byte
    // 16 of the managed object, 0x10 is byte 16 of the engine object.
    const bool inManagedPart = (static_cast<uint32_t>(offset) & 0x80000000u) != 0;
    const int32_t fieldOffset = static_cast<int32_t>(static_cast<uint32_t>(offset) & 0x7FFFFFFFu);
    // A table must hold offsets into one kind of memory, because ResolveFieldBinding adds them all
    // to a single base address.
    if (inManagedPart == (managed != nullptr))
    {
        const int32_t kind = FieldBindingKind(node);
        // An offset of -1 has its top bit set too, so it looks managed and would be stored as
        // 0x7FFFFFFF without this test. At the top level such a node can still be taken as an
        // object reference below.
        if (offset != -1 && kind != kBoundNone)
            out.push_back(FieldBindingEntry{hash, fieldOffset, kind, nullptr});
        else if (managed != nullptr && topLevel)
        {
            // A reference to an engine object: what the field holds is the managed object itself.
            ScriptingFieldPtr field = FindManagedField(managed, name);
            ScriptingTypePtr type = field ? ScriptingFieldGetType(field) : nullptr;
            if (type != nullptr && ScriptingTypeGetKind(type) == kManagedClassTypeCode)
            {
                // The field's class must map to an engine type, and fields typed as plain Object
                // or MonoBehaviour are left out. The offset stored is the one the scripting
                // runtime reports, not the tree's.
                const Type* engine = ScriptingClassForNativeClass(ScriptingTypeGetClass(type));
                const int32_t at = ScriptingFieldGetOffset(field);
                if (engine != nullptr && engine != TypeOf(Object) && engine != TypeOf(MonoBehaviour) && at != -1)
                    out.push_back(FieldBindingEntry{hash, at, kBoundObjectReference, engine});
            }
        }
    }
    // Children are visited even when this node gave no entry, so fields inside a nested structure
    // are reached. They are no longer top level, because FindManagedField searches the script
    // class itself and would not find a nested name there.
    for (TypeTreeIterator child = node.FirstChild(); child; child = child.Next())
        CollectFieldBindings(child, managed, state, false, out);
}

// The object's stored form, with the managed fields of a script behaviour's instance when one is given;
// null when its memory cannot be had.
FieldBindingTable* BuildFieldBindingTable(Object& object, ScriptingClassPtr managed)
{
    dynamic_array<FieldBindingEntry> entries(kMemTempAlloc);
    TypeTree tree;
    BuildObjectTypeTree(object, tree, 0);
    const TypeTreeIterator root(&tree, 0);
    for (TypeTreeIterator child = root.FirstChild(); child; child = child.Next())
        CollectFieldBindings(child, managed, 0xFFFFFFFFu, true, entries);
    // FindFieldBindingEntry does a binary search on the hash, so the order must be ascending.
    std::sort(entries.begin(), entries.end(), [](const FieldBindingEntry& a, const FieldBindingEntry& b) { return a.attribute < b.attribute; });
    // The header and its entries share one block, which is why FreeFieldBindingTable needs a
    // single free.
    const uint64_t size = entries.size() * sizeof(FieldBindingEntry) + sizeof(FieldBindingTable);
    void* block = AllocateWithLabel(size, 16, kMemAnimation, kAllowFailure, __FILE__, __LINE__);
    if (block == nullptr)
        return nullptr;
    kinetra::memory::InPlaceAllocator carve(block, size);
    FieldBindingTable* table = carve.Construct<FieldBindingTable>();
    // Null for an engine table; for a script table it is the key that BindScriptField searches by.
    table->klass = managed;
    table->type = object.GetType();
    table->count = entries.size();
    // An object without bindable fields still gets a table, with a count of zero, so later lookups
    // find nothing without building it again.
    table->entries = entries.empty() ? nullptr : carve.ConstructArray<FieldBindingEntry>(entries.size());
    if (table->entries != nullptr)
        std::copy(entries.begin(), entries.end(), table->entries);
    return table;
}

void FreeFieldBindingTable(FieldBindingTable* table) { FreeWithLabel(table, kMemAnimation); }

// The entry of the binding's attribute, bound on the target at base + its offset when the curve's kind
// fits: float curves take float and bool fields, object-reference curves object-reference fields.
const AnimationValueType* ResolveFieldBinding(const FieldBindingTable& table, const GenericBinding& binding, Object& target, void* base, BoundProperty& out)
{
    // Cleared first so that a failed lookup leaves nothing of an earlier binding behind.
    out = BoundProperty();
    const FieldBindingEntry* field = FindFieldBindingEntry(table, binding.attribute);
    if (field == nullptr)
        return nullptr;
    const AnimationValueType* result = nullptr;
    if (binding.isPPtrCurve == 0 && field->kind == kBoundFloat)
        result = &kAnimationFloatValue;
    else if (binding.isPPtrCurve == 0 && field->kind == kBoundBool)
        result = &kAnimationBoolValue;
    else if (binding.isPPtrCurve != 0 && field->kind == kBoundObjectReference)
        result = &kAnimationObjectReferenceValue;
    // A field of the wrong kind fails just like a missing one: an object-reference curve aimed at
    // a float field gives null.
    if (result == nullptr)
        return nullptr;
    out.target = &target;
    // This is a raw address inside the object, usable only while that object stays in place. For
    // script fields BindScriptField also records the instance, so that FieldHolds can detect a
    // replacement.
    out.address = static_cast<uint8_t*>(base) + field->offset;
    out.kind = field->kind;
    out.referencedType = field->referencedClass;
    return result;
}

// Returns the entry with exactly this hash, or null, and relies on the order set in
// BuildFieldBindingTable. With hashes 10, 20 and 40, a search for 30 stops at 40, fails the
// equality test and gives null.
const FieldBindingEntry* FindFieldBindingEntry(const FieldBindingTable& table, uint32_t hash)
{
    const FieldBindingEntry* begin = table.entries;
    const FieldBindingEntry* end = begin + table.count;
    const FieldBindingEntry* it = std::lower_bound(begin, end, hash, [](const FieldBindingEntry& e, uint32_t h) { return e.attribute < h; });
    return it != end && it->attribute == hash ? it : nullptr;
}

Component* FindComponent(GameObject& go, int32_t classID)
{
    const Type* type = FindTypeByClassID(classID);
    return type ? go.QueryComponentByType(type) : nullptr;
}

// The game object's first script behaviour whose class is the binding's script's class or derives from it.
MonoBehaviour* FindScriptBehaviour(GameObject& go, const GenericBinding& binding)
{
    // A binding without a usable script, or whose script has no class, matches no behaviour.
    MonoScript* script = dynamic_object_cast<MonoScript>(binding.script.Get());
    ScriptingClassPtr klass = script ? MonoScriptGetClass(*script) : nullptr;
    if (klass == nullptr)
        return nullptr;
    // Components are tried in index order, so of two matching behaviours the earlier one is bound.
    // A behaviour that has no class is passed over.
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(go.GetComponentAtIndex(i)))
            if (ScriptingClassPtr own = MonoBehaviourGetClass(*behaviour); own && ScriptingClassHasParent(own, klass))
                return behaviour;
    return nullptr;
}

const AnimationValueType* BindCustomProperty(AnimationBindingCache& cache, const GenericBinding& binding, GameObject& go, BoundProperty& out)
{
    // Script behaviours share one type ID, so they are told apart by the binding's script; other
    // components are found by type ID alone.
    Object* target = binding.typeID == TypeOf(MonoBehaviour)->classID ? FindScriptBehaviour(go, binding) : FindComponent(go, binding.typeID);
    const IAnimationBinding* handler = cache.GetHandler(binding.customType);
    if (!target || !handler)
        return nullptr;
    // Filled separately and copied to the output only on success, so a refused binding leaves the
    // caller's property unchanged.
    BoundProperty prepared;
    // The custom type is stored as the kind; kinds without a case of their own in the get and set
    // functions are passed to the handler.
    prepared.kind = binding.customType;
    prepared.handler = handler;
    prepared.target = target;
    prepared.curve.attribute = binding.attribute;
    // Handlers whose generated binding is a data word (a material slot, a packed shader property) find it
    // in the stored attribute; the others bind by the attribute and set their own index.
    prepared.curve.customIndex = static_cast<int32_t>(binding.attribute);
    prepared.curve.targetObject = target;
    prepared.curve.isObjectReference = binding.isPPtrCurve != 0;
    // The handler may set the curve's index during this call, so the copy to the output has to
    // come afterwards.
    const AnimationValueType* result = handler->BindValue(prepared.curve);
    if (result)
        out = prepared;
    return result;
}

const AnimationValueType* BindScriptProperty(AnimationBindingCache& cache, const GenericBinding& binding, GameObject& go, BoundProperty& out)
{
    // Cleared before the lookups, so a missing behaviour or instance also leaves the property
    // empty.
    out = BoundProperty();
    MonoBehaviour* behaviour = FindScriptBehaviour(go, binding);
    ScriptingObjectPtr instance = behaviour ? behaviour->GetInstance() : nullptr;
    if (instance == nullptr)
        return nullptr;
    return cache.BindScriptField(*behaviour, instance, binding, out);
}

// A script field's address holds while the behaviour keeps the managed object it was bound in.
bool FieldHolds(const BoundProperty& bound)
{
    // Properties without a recorded instance pass at once. That test must come first, since the
    // cast is valid only for a MonoBehaviour target.
    return bound.instance == nullptr || static_cast<const MonoBehaviour*>(bound.target)->GetInstance() == bound.instance;
}

// Script tables hold class pointers and field offsets, so they are dropped here and rebuilt when
// BindScriptField next needs them.
void ClearScriptTablesForNewScriptClass(MonoScriptCache&) { ClearScriptBindingTables(); }
} // namespace

const AnimationValueType kAnimationObjectReferenceValue = {"PPtr<Object>"};

// Hashes a whole path in one step, dots included, where CollectFieldBindings works name by name.
// The text must not be null, since its length is measured.
uint32_t AnimationPathHash(const char* text) { return CRC32Compute(text, std::strlen(text)); }

namespace
{
uint32_t RegisteredTypeCount()
{
    const TypeRegistry* registry = GetTypeRegistry();
    // Without a registry the count is zero, and GetEngineTable enlarges its list when a type is
    // first used.
    return registry ? registry->GetRuntimeTypeCount() : 0;
}
} // namespace

AnimationBindingCache::AnimationBindingCache()
    : m_ActiveStateHash(AnimationPathHash("m_IsActive"))
{
    // Handlers are indexed by custom type and engine tables by runtime type index. A null slot
    // means no handler registered, or no table built yet.
    m_Handlers.resize(kCustomBindingTypeCount, nullptr);
    m_EngineTables.resize(RegisteredTypeCount(), nullptr);
}

AnimationBindingCache::~AnimationBindingCache()
{
    // Slots of types that were never bound are still null and are skipped.
    for (FieldBindingTable* table : m_EngineTables)
        if (table)
            FreeFieldBindingTable(table);
    ClearScriptBindingTables();
}

// Keeps the registration in a list for GenerateCustomBinding and the handler in a slot for
// GetHandler. The list stores only the number, so registering a custom type again replaces the
// handler for its earlier registrations too. Handlers are not deleted by the cache and must
// outlive their use through it.
bool AnimationBindingCache::RegisterCustomBinding(const Type* registration, int32_t customType, const IAnimationBinding* handler)
{
    if (customType < 0 || customType >= kCustomBindingTypeCount)
    {
        ErrorStringFormat("Animation binding of custom type %d for %s refused: custom types run from 0 to %d.", customType,
            registration ? registration->name : "(none)", kCustomBindingTypeCount - 1);
        return false;
    }
    m_Registrations.push_back(Registration{registration, customType});
    m_Handlers[customType] = handler;
    return true;
}

const IAnimationBinding* AnimationBindingCache::GetHandler(int32_t customType) const
{
    // A number out of range gives null just as an empty slot does, so callers need only one test.
    return customType >= 0 && customType < kCustomBindingTypeCount ? m_Handlers[customType] : nullptr;
}

bool AnimationBindingCache::GenerateCustomBinding(const Type* type, const char* attributePath, bool isObjectReference, GenericBinding& out) const
{
    if (type == nullptr || attributePath == nullptr)
        return false;
    // Registrations are tried in the order they were made, and the first handler that accepts the
    // path wins. One made for a base type also serves the types derived from it.
    for (const Registration& r : m_Registrations)
    {
        const IAnimationBinding* handler = GetHandler(r.customType);
        if (handler == nullptr || r.type == nullptr || !type->IsDerivedFrom(r.type))
            continue;
        // A fresh curve for each attempt keeps anything a refusing handler wrote from reaching the
        // next one.
        BoundCurve generated;
        if (!handler->GenerateBinding(attributePath, isObjectReference, generated))
            continue;
        // The type ID is that of the requested type, not of the base type the handler was
        // registered for. The path and script of the output are left as the caller set them.
        out.attribute = generated.attribute;
        out.typeID = type->classID;
        out.customType = static_cast<uint8_t>(r.customType);
        out.isPPtrCurve = isObjectReference ? 1 : 0;
        return true;
    }
    return false;
}

const FieldBindingTable* AnimationBindingCache::GetEngineTable(Object& object)
{
    const uint32_t index = object.GetRuntimeTypeIndex();
    // A type's index can lie beyond the list made at construction, so the list grows to cover it.
    // With 200 registered types and index 210, the size becomes 211.
    const size_t wanted = std::max<size_t>(RegisteredTypeCount(), index + size_t(1));
    if (m_EngineTables.size() < wanted)
        m_EngineTables.resize(wanted, nullptr);
    if (FieldBindingTable* table = m_EngineTables[index])
        return table;
    FieldBindingTable* table = BuildFieldBindingTable(object, nullptr);
    // A failed build stores null, so the next request for this type tries again.
    m_EngineTables[index] = table;
    return table;
}

const AnimationValueType* AnimationBindingCache::BindScriptField(MonoBehaviour& behaviour, System::Object* instance, const GenericBinding& binding, BoundProperty& out)
{
    // Held from the search through the resolve, because ClearScriptBindingTables frees tables
    // under the same lock and the table in use must survive until its entry has been copied.
    std::lock_guard<std::recursive_mutex> lock(m_ScriptTablesLock);
    // The key is the instance's own class, not the class named by the binding's script, so a
    // derived script gets a table of its own with its own fields.
    ScriptingClassPtr klass = ScriptingObjectGetClass(instance);
    FieldBindingTable* table = nullptr;
    for (FieldBindingTable* t : m_ScriptTables)
        if (t->klass == klass)
        {
            table = t;
            break;
        }
    if (table == nullptr)
    {
        table = BuildFieldBindingTable(behaviour, klass);
        if (table == nullptr)
            return nullptr;
        m_ScriptTables.push_back(table);
    }
    const AnimationValueType* result = ResolveFieldBinding(*table, binding, behaviour, instance, out);
    // Recorded only on success; FieldHolds later compares it with the behaviour's current
    // instance.
    if (result != nullptr)
        out.instance = instance;
    return result;
}

size_t AnimationBindingCache::GetScriptTableCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_ScriptTablesLock);
    return m_ScriptTables.size();
}

// Properties bound earlier keep no pointer into a table, since ResolveFieldBinding copies the
// offset, kind and class it needs. Clearing therefore only makes later bindings rebuild their
// tables.
void AnimationBindingCache::ClearScriptBindingTables()
{
    std::lock_guard<std::recursive_mutex> lock(m_ScriptTablesLock);
    for (FieldBindingTable* table : m_ScriptTables)
        FreeFieldBindingTable(table);
    m_ScriptTables.clear();
}

AnimationBindingCache* GetAnimationBindingCache() { return s_Cache; }

void CreateAnimationBindingCache()
{
    // A repeated call changes nothing, so the callback is registered once per cache.
    if (s_Cache)
        return;
    s_Cache = OrvixNew<AnimationBindingCache>(kMemAnimation);
    RegisterScriptCacheCreatedCallback(&ClearScriptTablesForNewScriptClass);
}

void DestroyAnimationBindingCache()
{
    if (!s_Cache)
        return;
    // The callback reaches the cache through the shared pointer, so it is removed before the cache
    // is deleted.
    UnregisterScriptCacheCreatedCallback(&ClearScriptTablesForNewScriptClass);
    OrvixDelete(s_Cache, kMemAnimation);
    s_Cache = nullptr;
}

void ClearScriptBindingTables()
{
    // Without a cache there are no tables to drop, so the call does nothing.
    if (s_Cache)
        s_Cache->ClearScriptBindingTables();
}

// Returns the value type of the bound property, or null when nothing could be bound. Tests run
// from the most special case to the general one: custom handlers, the game object's active state,
// the Animator, scripts, and last the field table of an engine component.
const AnimationValueType* BindGenericProperty(AnimationBindingCache& cache, const GenericBinding& binding, Transform& entry, BoundProperty& out)
{
    GameObject* go = entry.GetGameObjectPtr();
    if (!go)
        return nullptr;
    // Tested before the target types, so a custom binding on a script or game object goes to its
    // handler and not to the field tables.
    if (binding.customType != 0)
        return BindCustomProperty(cache, binding, *go, out);
    if (binding.typeID == TypeOf(GameObject)->classID)
    {
        out = BoundProperty();
        // The active state is the one property bound directly on a game object, and a binding with
        // a zero path is refused.
        if (binding.attribute != cache.GetActiveStateHash() || binding.path == 0)
            return nullptr;
        out.kind = kBoundActive;
        out.target = go;
        return &kAnimationBoolValue;
    }
    // Reports a float value without binding a target; the output keeps what the caller passed in.
    if (binding.typeID == TypeOf(Animator)->classID)
        return &kAnimationFloatValue;
    if (binding.typeID == TypeOf(MonoBehaviour)->classID)
        return BindScriptProperty(cache, binding, *go, out);
    Component* component = FindComponent(*go, binding.typeID);
    if (!component)
        return nullptr;
    const FieldBindingTable* table = cache.GetEngineTable(*component);
    if (table == nullptr)
    {
        // ResolveFieldBinding, which otherwise clears the output, is not reached when no table
        // could be built.
        out = BoundProperty();
        return nullptr;
    }
    return ResolveFieldBinding(*table, binding, *component, component, out);
}

const AnimationValueType* BindGenericObjectReference(AnimationBindingCache& cache, const GenericBinding& binding, Transform& entry, BoundProperty& out)
{
    GameObject* go = entry.GetGameObjectPtr();
    if (!go)
        return nullptr;
    if (binding.customType != 0)
        return BindCustomProperty(cache, binding, *go, out);
    if (binding.typeID == TypeOf(MonoBehaviour)->classID)
        return BindScriptProperty(cache, binding, *go, out);
    // Engine component fields cannot match here, because CollectFieldBindings records object
    // references only for script classes.
    return nullptr;
}

// Returns true only when a value stored directly in a field changed. Setting the active state or
// going through a handler returns false even though the value is passed on.
bool BoundPropertySetFloat(BoundProperty& bound, float value)
{
    switch (bound.kind)
    {
    case kBoundNone:
        return false;
    case kBoundActive:
        static_cast<GameObject*>(bound.target)->SetActive(Truth(value));
        return false;
    case kBoundBool:
    {
        if (!FieldHolds(bound))
            return false;
        uint8_t& byte = *static_cast<uint8_t*>(bound.address);
        // The byte is normalised to 0 or 1, so a stored 2 set to true becomes 1 and counts as a
        // change.
        const uint8_t next = Truth(value) ? 1 : 0;
        const bool changed = byte != next;
        byte = next;
        return changed;
    }
    case kBoundFloat:
    {
        if (!FieldHolds(bound))
            return false;
        float& stored = *static_cast<float*>(bound.address);
        // Exact comparison: the smallest difference counts as a change, and NaN counts as one on
        // every write.
        const bool changed = stored != value;
        stored = value;
        return changed;
    }
    case kBoundObjectReference:
        return false;
    default:
        if (bound.handler)
            bound.handler->SetFloatValue(bound.curve, value);
        return false;
    }
}

// Zero also stands for a property that cannot be read as a float, such as an unbound one, an
// object reference, or a script field whose instance was replaced.
float BoundPropertyGetFloat(const BoundProperty& bound)
{
    switch (bound.kind)
    {
    case kBoundNone:
    case kBoundObjectReference:
        return 0.0f;
    case kBoundFloat:
        return FieldHolds(bound) ? *static_cast<const float*>(bound.address) : 0.0f;
    case kBoundBool:
        return FieldHolds(bound) && *static_cast<const uint8_t*>(bound.address) ? 1.0f : 0.0f;
    case kBoundActive:
        return static_cast<const GameObject*>(bound.target)->IsSelfActive() ? 1.0f : 0.0f;
    default:
        return bound.handler ? bound.handler->GetFloatValue(bound.curve) : 0.0f;
    }
}

bool BoundPropertySetObjectReference(BoundProperty& bound, int32_t instanceID)
{
    if (bound.kind == kBoundObjectReference)
    {
        if (!FieldHolds(bound))
            return false;
        // The field holds only objects of its own class: anything else the clip names leaves it empty.
        Object* object = instanceID != 0 ? PPtrGetObject(instanceID) : nullptr;
        // An object of a derived class fits, one of a base class does not. An unknown ID or a zero
        // ID gives null, which clears the field and counts as a change if it held something.
        const bool fits = object != nullptr && bound.referencedType != nullptr && object->GetType()->IsDerivedFrom(bound.referencedType);
        ScriptingObjectPtr next = fits ? ScriptingObjectForNative(object) : nullptr;
        ScriptingObjectPtr& stored = *static_cast<ScriptingObjectPtr*>(bound.address);
        const bool changed = stored != next;
        stored = next;
        return changed;
    }
    // The handler's outcome is not reported, so false here does not mean that the value was
    // refused.
    if (bound.handler && bound.kind != kBoundNone)
        bound.handler->SetObjectReferenceValue(bound.curve, instanceID);
    return false;
}

int32_t BoundPropertyGetObjectReference(const BoundProperty& bound)
{
    if (bound.kind == kBoundObjectReference)
    {
        // A replaced instance reads like an empty field. Both give 0, the same ID the setter takes
        // as no object.
        ScriptingObjectPtr stored = FieldHolds(bound) ? *static_cast<const ScriptingObjectPtr*>(bound.address) : nullptr;
        return stored ? ScriptingObjectInstanceID(stored) : 0;
    }
    if (!bound.handler || bound.kind == kBoundNone)
        return 0;
    return bound.handler->GetObjectReferenceValue(bound.curve);
}

// The setters write fields directly and do not call this themselves, so the object is told of
// changed fields only through this separate step.
void NotifyAnimatedObject(Object& object) { object.AwakeFromLoad(kFieldsChangedAwakeFromLoad); }
