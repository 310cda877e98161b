#pragma once
// A script object's managed fields through each transfer kind, as a stored object is: written, described,
// read back, or read by name against the stored description of another class.
#include <vector>

#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/CachedWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

inline std::vector<uint8_t> WriteFields(ScriptingObjectPtr object, ScriptingClassPtr klass)
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    MemoryCacheWriter cache(out);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(cache);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamWrite, false), &writer, object, klass, nullptr);
    writer.CompleteWriting();
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Returns the bytes consumed.
inline uint64_t ReadFields(ScriptingObjectPtr object, ScriptingClassPtr klass, const std::vector<uint8_t>& bytes)
{
    MemoryCacheReader cache(bytes.data(), bytes.size());
    BinaryStreamReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamRead, false), &reader, object, klass, nullptr);
    return reader.EndReading();
}

// The fields under a "Base" node, as a script component's record holds them.
inline void DescribeFields(TypeTree& tree, ScriptingObjectPtr object, ScriptingClassPtr klass)
{
    TypeTreeBuilder builder(tree, 0);
    builder.PushField("Base", "MonoBehaviour", nullptr, 0);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindTypeTree, false), &builder, object, klass, nullptr);
    builder.PopField();
}

// Reads bytes stored under tree into an object of klass by name.
inline void ConvertFields(ScriptingObjectPtr object, ScriptingClassPtr klass, const TypeTree& tree, const std::vector<uint8_t>& bytes,
    TransferInstructionFlags flags = 0)
{
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(flags);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    if (reader.EnterField("Base", "MonoBehaviour", nullptr, true) == kFieldAbsent)
        return;
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindConvertingRead, false), &reader, object, klass, nullptr);
    reader.LeaveField();
}

// What an object of one class stored, read into an object of another.
inline void ConvertStoredFields(ScriptingObjectPtr from, ScriptingClassPtr fromClass, ScriptingObjectPtr to, ScriptingClassPtr toClass)
{
    TypeTree tree(kMemTempAlloc);
    DescribeFields(tree, from, fromClass);
    ConvertFields(to, toClass, tree, WriteFields(from, fromClass));
}
