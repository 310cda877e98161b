#pragma once
// Copying one object's stored state into another through memory, and collecting everything an object
// reaches through strong references.
#include <set>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"

typedef std::set<int32_t, std::less<int32_t>, LabelledAllocator<int32_t, kMemTempAlloc>> InstanceIDSet;

// Reports "Error while writing serialized data." when the bytes written are not what the array holds.
void WriteObjectToMemory(Object& object, dynamic_array<uint8_t>& out, uint32_t transferFlags);
// Reports "Error while reading serialized data." when the read ran past the array.
void ReadObjectFromMemory(Object& object, const dynamic_array<uint8_t>& data, uint32_t transferFlags);
// The source's stored fields into the destination (hierarchy links left alone), then the destination's
// consistency check and wake-up. Objects of different classes or layouts are refused with an error.
void CopySerialized(Object& source, Object& destination);

// Follows strong references (meta flag kStrongPPtrMetaFlag) only, loading what it reaches.
class IDCollectorFunctor : public GenerateIDFunctor
{
public:
    explicit IDCollectorFunctor(InstanceIDSet& set) : m_Set(set) {}
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags metaFlags) override;

private:
    InstanceIDSet& m_Set;
};

// Adds the object and everything reachable from it through strong references; each object once.
void CollectReferencedObjects(Object& object, InstanceIDSet& set);
