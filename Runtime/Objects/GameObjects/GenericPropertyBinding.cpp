/*
 * Keeps up to 16 animatable properties in parallel arrays and finds them by the hash of their
 * path. GenerateBinding turns a path into a hash, BindValue turns that hash into a table index
 * stored in the curve, and the float accessors use this index without searching. A curve therefore
 * has to pass through BindValue of the same table before its values are read or written.
 */
#include "Runtime/Objects/GameObjects/GenericPropertyBinding.h"

#include <cstring>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

const AnimationValueType kAnimationFloatValue = {"float"};
const AnimationValueType kAnimationBoolValue = {"bool"};

uint32_t AnimationPropertyHash(const char* path) { return CRC32Compute(path, strlen(path)); }

bool GenericPropertyBinding::Register(const char* path, const AnimationValueType* type, GenericPropertyGetter getter, GenericPropertySetter setter)
{
    // The sixteenth property goes to index 15; a seventeenth is reported and leaves the table
    // unchanged.
    if (m_Count >= kMaxEntries)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0, "A generic property binding holds at most %d properties; '%s' is not bound.",
            static_cast<int>(kMaxEntries), path);
        return false;
    }
    m_Hashes[m_Count] = AnimationPropertyHash(path);
    m_Types[m_Count] = type;
    m_Getters[m_Count] = getter;
    m_Setters[m_Count] = setter;
    ++m_Count;
    return true;
}

int32_t GenericPropertyBinding::Find(uint32_t hash) const
{
    // The first match wins, so a second registration of the same path is never reached.
    for (int32_t i = 0; i < m_Count; ++i)
        if (m_Hashes[i] == hash)
            return i;
    return -1;
}

float GenericPropertyBinding::GetFloatValue(const BoundCurve& bound) const
{
    const int32_t i = bound.customIndex;
    // An index out of range or a null getter reads as 0.
    return i >= 0 && i < m_Count && m_Getters[i] ? m_Getters[i](bound.targetObject, bound) : 0.0f;
}

void GenericPropertyBinding::SetFloatValue(const BoundCurve& bound, float value) const
{
    const int32_t i = bound.customIndex;
    if (i >= 0 && i < m_Count && m_Setters[i])
        m_Setters[i](bound.targetObject, bound, value);
}

bool GenericPropertyBinding::GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const
{
    if (isObjectReference || attributePath == nullptr)
        return false;
    const uint32_t hash = AnimationPropertyHash(attributePath);
    if (Find(hash) < 0)
        return false;
    out.attribute = hash;
    return true;
}

const AnimationValueType* GenericPropertyBinding::BindValue(BoundCurve& bound) const
{
    if (bound.isObjectReference)
        return nullptr;
    const int32_t i = Find(bound.attribute);
    if (i < 0)
        return nullptr;
    // Stays valid because entries are only ever appended.
    bound.customIndex = i;
    return m_Types[i];
}

GenericPropertyBinding* CreateGenericPropertyBinding() { return OrvixNew<GenericPropertyBinding>(kMemAnimation); }
void DestroyGenericPropertyBinding(GenericPropertyBinding* binding) { OrvixDelete(binding, kMemAnimation); }
