/*
 * Moves an object's state through a byte array: TransferObjectWrite fills the array from one
 * object and TransferObjectRead plays it back into another. The second half walks strong
 * references recursively, with the ID set serving both as the result and as the record of visited
 * objects.
 */
#include "Runtime/Loading/ObjectCopy.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

void WriteObjectToMemory(Object& object, dynamic_array<uint8_t>& out, uint32_t transferFlags)
{
    // Swapping with a fresh array drops the old contents and their storage but keeps the caller's
    // memory label.
    dynamic_array<uint8_t> empty(out.get_label());
    out.swap(empty);
    MemoryCacheWriter cache(out);
    BinaryStreamWriter writer(transferFlags, kBuildTargetRunningPlatform);
    writer.SetCachedWriter(cache);
    TransferObjectWrite(object, writer);
    const uint64_t position = writer.GetCachedWriter().GetPosition();
    if (!writer.CompleteWriting() || out.size() != position)
        ErrorString("Error while writing serialized data.");
}

void ReadObjectFromMemory(Object& object, const dynamic_array<uint8_t>& data, uint32_t transferFlags)
{
    MemoryCacheReader cache(data);
    BinaryStreamReader reader(transferFlags, object.GetMemoryLabel());
    reader.SetCachedReader(cache, 0, data.size());
    TransferObjectRead(object, reader);
    const bool outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    if (reader.EndReading() > data.size() || outOfBounds)
        ErrorString("Error while reading serialized data.");
}

void CopySerialized(Object& source, Object& destination)
{
    if (source.GetType() != destination.GetType())
    {
        ErrorString("Source and Destination Types do not match");
        return;
    }
    // Same-class objects normally share one layout, so the costlier comparison of type trees runs
    // just for objects whose layout depends on the instance.
    if (source.HasInstanceDependentLayout())
    {
        TypeTree a(kMemTempAlloc), b(kMemTempAlloc);
        BuildObjectTypeTree(source, a, kIgnoreHierarchyLinks);
        BuildObjectTypeTree(destination, b, kIgnoreHierarchyLinks);
        if (!TypeTreeEqual(a.Root(), b.Root()))
        {
            ErrorString("Source and Destination Types do not match");
            return;
        }
    }
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToMemory(source, bytes, kIgnoreHierarchyLinks);
    ReadObjectFromMemory(destination, bytes, kIgnoreHierarchyLinks);
    // These two steps need the fields in place, so they follow the read.
    destination.CheckConsistency();
    destination.AwakeFromLoad(kDefaultAwakeFromLoad);
}

int32_t IDCollectorFunctor::GenerateInstanceID(int32_t instanceID, TransferMetaFlags metaFlags)
{
    if ((metaFlags & kStrongPPtrMetaFlag) == 0)
        return instanceID;
    Object* object = PPtrGetObject(instanceID);
    // The ID goes into the set before its references are followed. That ends cycles: with A to B
    // to A, the second visit to A fails to insert and stops.
    if (object && m_Set.insert(instanceID).second)
    {
        PPtrRemapper remapper(0, false);
        remapper.SetGenerateIDFunctor(this);
        TransferObjectRemapPPtrs(*object, remapper);
    }
    return instanceID;
}

void CollectReferencedObjects(Object& object, InstanceIDSet& set)
{
    // The root is passed with the strong flag so that it gets through the same filter as its
    // references.
    IDCollectorFunctor collector(set);
    collector.GenerateInstanceID(object.GetInstanceID(), kStrongPPtrMetaFlag);
}
