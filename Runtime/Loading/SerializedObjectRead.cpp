/*
 * Reads one object out of a serialized file and checks how many bytes that took. The object's
 * entry gives its type and byte range, and the type entry remembers whether the stored layout
 * equals the one the running code builds. A matching little-endian object goes through the plain
 * binary reader; a differing layout or big-endian data goes through the converting reader, which
 * matches fields against a type tree. Byte counts that break the chosen path's rule are logged as
 * errors, and the read still runs to its end.
 */
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace
{
enum : uint32_t
{
    kAllHideFlags = 0x3F,
};

// Null until a function is installed, so ReportMismatch tests it before calling.
BehaviourScriptClassNameFunction s_BehaviourScriptClassName = nullptr;

void ReportMismatch(Object& object, uint64_t read, uint64_t expected)
{
    const Type* type = object.GetType();
    const int32_t r = static_cast<int32_t>(read), e = static_cast<int32_t>(expected);
    if (type && type->IsDerivedFrom(TypeOf(MonoBehaviour)))
    {
        // This text stays in the message when no function is installed or it finds no class name.
        CoreString script("script unknown or not yet loaded");
        CoreString className;
        if (s_BehaviourScriptClassName && s_BehaviourScriptClassName(object, className))
            script = FormatString("probably %s?", className.c_str());
        ErrorStringFormat("A script behaviour (%s) has a different serialization layout when loading. (Read %d bytes but expected %d bytes)\n"
                          "Did you #ifdef ORVIX_EDITOR a section of your serialized properties in any of your scripts?",
            script.c_str(), r, e);
    }
    else if (type == nullptr)
        ErrorStringFormat("Mismatched serialization in an unknown class. (Read %d bytes but expected %d bytes)", r, e);
    else if (type->factory != nullptr)
        ErrorStringFormat("Mismatched serialization in the builtin class '%s'. (Read %d bytes but expected %d bytes)", type->name, r, e);
    else
        ErrorStringFormat("Mismatched serialization in the unknown class with type id '%d'. (Read %d bytes but expected %d bytes)", type->classID,
            r, e);
}

// Returns the bytes consumed: EndReading gives a position in the file, so a start of 4096 and an
// end of 4196 yield 100. Reset runs before the transfer, so a field the transfer does not fill is
// left as Reset set it.
uint64_t ConvertingRead(Object& object, CacheReaderBase& cache, uint64_t start, uint64_t size, const TypeTree& stored,
    TransferInstructionFlags flags)
{
    ConvertingReader reader(flags, object.GetMemoryLabel());
    reader.SetCachedReader(cache, start, size);
    reader.SetOldBaseType(stored.Root());
    object.Reset();
    TransferObjectConvertingRead(object, reader);
    return reader.EndReading() - start;
}
} // namespace

void SetBehaviourScriptClassNameFunction(BehaviourScriptClassNameFunction function) { s_BehaviourScriptClassName = function; }

void SerializedFileReadObject(SerializedFile& file, int64_t localIdentifier, int32_t mode, bool persistent, TypeTree** storedTree,
    bool* converted, Object& object)
{
    // Cleared before the lookup, so a missing entry reports false; storedTree is not written on
    // that return.
    if (converted)
        *converted = false;
    const SerializedObjectEntry* entry = file.FindObject(localIdentifier);
    if (entry == nullptr)
        return;
    // Held by reference because the comparison result is kept in the entry for later objects of
    // the same type.
    SerializedTypeEntry& type = file.GetTypeOf(*entry);
    if (file.HasTypeTrees() && type.comparable && type.comparison == -1)
    {
        // Once per type entry: whether the running code still stores the class the way the file does.
        TypeTree running(kMemTempAlloc);
        BuildObjectTypeTree(object, running, file.GetOptions());
        type.comparison = (type.storedTree && TypeTreeEqual(type.storedTree->Root(), running.Root())) ? 0 : 1;
    }

    TransferInstructionFlags flags = file.GetOptions() | kReadWriteFromSerializedFile;
    if (file.IsBigEndian())
        flags |= kSwapEndianess;
    if (mode == 1)
        flags |= kPreallocateReferencedObjects;
    object.SetIsPersistent(persistent);

    CacheReaderBase& cache = *file.GetCacher();
    // byteStart counts from the file's start offset: 4096 plus 64 reads at 4160.
    const uint64_t start = static_cast<uint64_t>(file.GetStartOffset()) + entry->byteStart;
    const uint64_t size = entry->byteSize;
    // Only 0 counts as a match, so a stored tree still at -1 is converted too.
    if (type.storedTree && type.comparison != 0)
    {
        const uint64_t read = ConvertingRead(object, cache, start, size, *type.storedTree, flags);
        // Trailing stored fields nobody asks for are fine; reading past the stored bytes is not.
        if (read > size)
            ReportMismatch(object, read, size);
        if (converted)
            *converted = true;
    }
    else if (!file.IsBigEndian())
    {
        BinaryStreamReader reader(flags, object.GetMemoryLabel());
        reader.SetCachedReader(cache, start, size);
        reader.GetCachedReader().GetResourceImages() = file.GetResourceImages();
        TransferObjectRead(object, reader);
        const uint64_t read = reader.EndReading() - start;
        // Without a tree to match fields by, the count must be exact: 100 bytes read of 120 is an
        // error here but accepted after a converting read.
        if (read != size)
            ReportMismatch(object, read, size);
    }
    else
    {
        // Big-endian data needs swapping, which only the converting reader does: over the stored tree when
        // it matches, else over the running code's own layout (a file without trees claims to match it).
        TypeTree running(kMemTempAlloc);
        // May end up pointing at the local tree, which therefore has to outlive the read.
        const TypeTree* layout = type.storedTree;
        if (layout == nullptr)
        {
            BuildObjectTypeTree(object, running, file.GetOptions());
            layout = &running;
        }
        const uint64_t read = ConvertingRead(object, cache, start, size, *layout, flags);
        if (read > size)
            ReportMismatch(object, read, size);
        if (converted)
            *converted = true;
    }
    // Hands out the type entry's own pointer, null when the file stored no tree, even if a locally
    // built layout was used.
    if (storedTree)
        *storedTree = type.storedTree;
    // Comes after the transfer, so it replaces any hide flags the read set.
    if (file.GetOptions() & kBuiltinResourceFile)
        object.SetHideFlags(kAllHideFlags);
}
