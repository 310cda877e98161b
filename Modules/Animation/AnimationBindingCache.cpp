#include "Modules/Animation/AnimationBindingCache.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/Component.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

namespace
{
AnimationBindingCache* s_Cache = nullptr;

constexpr uint32_t kNotAnimatableFlag = 0x800000u;
constexpr uint32_t kBoolByteFlag = 0x100u;

bool Truth(float v) { return v > 0.001f || v < -0.001f; }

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

// Native fields only: the managed part of scripted objects is not collected here.
void CollectFieldBindings(const TypeTreeIterator& node, uint32_t parentState, dynamic_array<FieldBindingEntry>& out)
{
    uint32_t state = parentState;
    if (parentState != 0xFFFFFFFFu)
        state = CRC32Update(state, ".", 1);
    const char* name = node.Name();
    state = CRC32Update(state, name, std::strlen(name));
    const int32_t offset = node.ByteOffset();
    const bool managed = offset != -1 && (static_cast<uint32_t>(offset) & 0x80000000u) != 0;
    if (!managed && offset != -1)
        if (const int32_t kind = FieldBindingKind(node))
            out.push_back(FieldBindingEntry{~state, offset, kind, nullptr});
    for (TypeTreeIterator child = node.FirstChild(); child; child = child.Next())
        CollectFieldBindings(child, state, out);
}

const FieldBindingEntry* FindFieldBindingEntry(const FieldBindingTable& table, uint32_t hash)
{
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), hash,
        [](const FieldBindingEntry& e, uint32_t h) { return e.attribute < h; });
    return it != table.entries.end() && it->attribute == hash ? it : nullptr;
}

Component* FindComponent(GameObject& go, int32_t classID)
{
    const Type* type = FindTypeByClassID(classID);
    return type ? go.QueryComponentByType(type) : nullptr;
}

// The game object's first script behaviour whose class is the binding's script's class or derives from it.
Object* FindScriptBehaviour(GameObject& go, const GenericBinding& binding)
{
    MonoScript* script = dynamic_object_cast<MonoScript>(binding.script.Get());
    ScriptingClassPtr klass = script ? MonoScriptGetClass(*script) : nullptr;
    if (klass == nullptr)
        return nullptr;
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(go.GetComponentAtIndex(i)))
            if (ScriptingClassPtr own = MonoBehaviourGetClass(*behaviour); own && ScriptingClassHasParent(own, klass))
                return behaviour;
    return nullptr;
}

const AnimationValueType* BindCustomProperty(AnimationBindingCache& cache, const GenericBinding& binding, GameObject& go, BoundProperty& out)
{
    Object* target = binding.typeID == TypeOf(MonoBehaviour)->classID ? FindScriptBehaviour(go, binding) : FindComponent(go, binding.typeID);
    const IAnimationBinding* handler = cache.GetHandler(binding.customType);
    if (!target || !handler)
        return nullptr;
    BoundProperty prepared;
    prepared.kind = binding.customType;
    prepared.handler = handler;
    prepared.target = target;
    prepared.curve.attribute = binding.attribute;
    // Handlers whose generated binding is a data word (a material slot, a packed shader property) find it
    // in the stored attribute; the others bind by the attribute and set their own index.
    prepared.curve.customIndex = static_cast<int32_t>(binding.attribute);
    prepared.curve.targetObject = target;
    prepared.curve.isObjectReference = binding.isPPtrCurve != 0;
    const AnimationValueType* result = handler->BindValue(prepared.curve);
    if (result)
        out = prepared;
    return result;
}
} // namespace

uint32_t AnimationPathHash(const char* text) { return CRC32Compute(text, std::strlen(text)); }

AnimationBindingCache::AnimationBindingCache() = default;

AnimationBindingCache::~AnimationBindingCache()
{
    for (FieldBindingTable* table : m_EngineTables)
        if (table)
            OrvixDelete(table, kMemAnimation);
}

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
    return customType >= 0 && customType < kCustomBindingTypeCount ? m_Handlers[customType] : nullptr;
}

bool AnimationBindingCache::GenerateCustomBinding(const Type* type, const char* attributePath, bool isObjectReference, GenericBinding& out) const
{
    if (type == nullptr || attributePath == nullptr)
        return false;
    for (const Registration& r : m_Registrations)
    {
        const IAnimationBinding* handler = GetHandler(r.customType);
        if (handler == nullptr || r.type == nullptr || !type->IsDerivedFrom(r.type))
            continue;
        BoundCurve generated;
        if (!handler->GenerateBinding(attributePath, isObjectReference, generated))
            continue;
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
    if (m_EngineTables.size() <= index)
        m_EngineTables.resize(index + 1, nullptr);
    if (FieldBindingTable* table = m_EngineTables[index])
        return table;
    FieldBindingTable* table = OrvixNew<FieldBindingTable>(kMemAnimation);
    table->type = object.GetType();
    TypeTree tree;
    BuildObjectTypeTree(object, tree, 0);
    const TypeTreeIterator root(&tree, 0);
    for (TypeTreeIterator child = root.FirstChild(); child; child = child.Next())
        CollectFieldBindings(child, 0xFFFFFFFFu, table->entries);
    std::sort(table->entries.begin(), table->entries.end(), [](const FieldBindingEntry& a, const FieldBindingEntry& b) { return a.attribute < b.attribute; });
    m_EngineTables[index] = table;
    return table;
}

AnimationBindingCache* GetAnimationBindingCache() { return s_Cache; }

void CreateAnimationBindingCache()
{
    if (!s_Cache)
        s_Cache = OrvixNew<AnimationBindingCache>(kMemAnimation);
}

void DestroyAnimationBindingCache()
{
    if (s_Cache)
        OrvixDelete(s_Cache, kMemAnimation);
    s_Cache = nullptr;
}

const AnimationValueType* BindGenericProperty(AnimationBindingCache& cache, const GenericBinding& binding, Transform& entry, BoundProperty& out)
{
    GameObject* go = entry.GetGameObjectPtr();
    if (!go)
        return nullptr;
    if (binding.customType != 0)
        return BindCustomProperty(cache, binding, *go, out);
    if (binding.typeID == TypeOf(GameObject)->classID)
    {
        static const uint32_t kActiveHash = AnimationPathHash("m_IsActive");
        if (binding.attribute != kActiveHash || binding.path == 0)
            return nullptr;
        out = BoundProperty();
        out.kind = kBoundActive;
        out.target = go;
        return &kAnimationBoolValue;
    }
    if (binding.typeID == TypeOf(Animator)->classID)
        return &kAnimationFloatValue;
    if (binding.typeID == TypeOf(MonoBehaviour)->classID)
        return nullptr; // script fields are served through the script behaviour's own handler
    Component* component = FindComponent(*go, binding.typeID);
    if (!component)
        return nullptr;
    const FieldBindingTable* table = cache.GetEngineTable(*component);
    const FieldBindingEntry* field = table ? FindFieldBindingEntry(*table, binding.attribute) : nullptr;
    if (!field || binding.isPPtrCurve)
    {
        out = BoundProperty();
        return nullptr;
    }
    out = BoundProperty();
    out.target = component;
    out.address = reinterpret_cast<uint8_t*>(component) + field->offset;
    out.kind = field->kind;
    return field->kind == kBoundBool ? &kAnimationBoolValue : &kAnimationFloatValue;
}

const AnimationValueType* BindGenericObjectReference(AnimationBindingCache& cache, const GenericBinding& binding, Transform& entry, BoundProperty& out)
{
    GameObject* go = entry.GetGameObjectPtr();
    if (!go || binding.customType == 0)
        return nullptr;
    return BindCustomProperty(cache, binding, *go, out);
}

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
        uint8_t& byte = *static_cast<uint8_t*>(bound.address);
        const uint8_t next = Truth(value) ? 1 : 0;
        const bool changed = byte != next;
        byte = next;
        return changed;
    }
    case kBoundFloat:
    {
        float& stored = *static_cast<float*>(bound.address);
        const bool changed = stored != value;
        stored = value;
        return changed;
    }
    default:
        if (bound.handler)
            bound.handler->SetFloatValue(bound.curve, value);
        return false;
    }
}

float BoundPropertyGetFloat(const BoundProperty& bound)
{
    switch (bound.kind)
    {
    case kBoundNone:
        return 0.0f;
    case kBoundFloat:
        return *static_cast<const float*>(bound.address);
    case kBoundBool:
        return *static_cast<const uint8_t*>(bound.address) ? 1.0f : 0.0f;
    case kBoundActive:
        return static_cast<const GameObject*>(bound.target)->IsSelfActive() ? 1.0f : 0.0f;
    default:
        return bound.handler ? bound.handler->GetFloatValue(bound.curve) : 0.0f;
    }
}

bool BoundPropertySetObjectReference(BoundProperty& bound, int32_t instanceID)
{
    if (bound.handler && bound.kind != kBoundNone)
        bound.handler->SetObjectReferenceValue(bound.curve, PPtrGetObject(instanceID));
    return false;
}

int32_t BoundPropertyGetObjectReference(const BoundProperty& bound)
{
    if (!bound.handler || bound.kind == kBoundNone)
        return 0;
    return bound.handler->GetObjectReferenceValue(bound.curve);
}

void NotifyAnimatedObject(Object& object) { object.AwakeFromLoad(kFieldsChangedAwakeFromLoad); }
