#pragma once
// Managed fields of script objects go through every transfer kind the way engine fields do: once per
// managed class and kind the stored fields are compiled into a flat list of commands, each knowing its
// field's offset and the function that moves the value between the object and the transfer; a transfer
// then only runs the list.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

struct MonoScriptCache;

enum TransferKindId : uint8_t
{
    kTransferKindStreamRead = 1,
    kTransferKindStreamReadSwapped = 2,
    kTransferKindStreamWrite = 3,
    kTransferKindConvertingRead = 5,
    kTransferKindTypeTree = 6,
    kTransferKindRemap = 7,
    kTransferKindJsonWrite = 8,
    kTransferKindJsonRead = 9,
    kTransferKindCount = 10,
};

// Kind id in the low byte, the references-only flag in the high byte.
typedef uint16_t FieldCommandListKey;
constexpr FieldCommandListKey MakeFieldCommandListKey(uint8_t kind, bool referencesOnly)
{
    return static_cast<FieldCommandListKey>(kind | (referencesOnly ? 0x100 : 0));
}

enum : uint32_t
{
    kFixedBufferMetaFlag = 0x8000000,
};

struct FieldDescriptor;
struct FieldCommandTarget;
typedef void (*FieldCommandFunction)(const FieldDescriptor& descriptor, FieldCommandTarget& target);

struct BuiltinTypeEntry
{
    ScriptingClassPtr klass;
    FieldCommandFunction fieldCommand;
    FieldCommandFunction arrayElementCommand;
    FieldCommandFunction fixedBufferCommand;
    uint32_t metaFlags;
    uint8_t mayHoldReferences;
};

struct ManagedFieldCommandTable
{
    dynamic_array<BuiltinTypeEntry> rows;
    FieldCommandFunction serializationCallbackCommand;
    FieldCommandFunction arrayFieldCommand;
    BuiltinTypeEntry nestedClassEntry;
    BuiltinTypeEntry objectReferenceEntry;
    // Rewrites a built list for speed (the stream kinds join runs of plain fields); may be null.
    void (*finishList)(struct FieldCommandList& list);
    ManagedFieldCommandTable();
};

struct FieldDescriptor
{
    ScriptingFieldPtr field;
    const char* fieldName;
    const char* typeName;
    ScriptingClassPtr fieldClass;
    uint32_t typeCode;
    int32_t fieldOffset;
    uint32_t metaFlags;
    ScriptingClassPtr valueClass;
    uint32_t valueTypeCode;
    const char* elementTypeName;
    FieldCommandFunction elementCommand;
    uint32_t subCommandCount;
    uint8_t isValueType;
    ScriptingMethodPtr callbackMethod;
    uint8_t beforeSerialize;
    uint8_t afterDeserialize;
    // A joined run of plain fields: its bytes, the same in the object and in the stream.
    uint32_t blockBytes;
};

struct FieldCommand
{
    FieldCommandFunction function;
    FieldDescriptor descriptor;
};

struct FieldCommandList
{
    dynamic_array<FieldCommand> commands;
    uint8_t depthWarningReported = 0;
    FieldCommandList();
};

// The lists of one managed class, one per key, built on first use and kept by the class's script cache.
struct FieldCommandListSet
{
    static constexpr int kSlots = 9;
    int32_t count = 0;
    FieldCommandListKey keys[kSlots] = {};
    FieldCommandList lists[kSlots];
};

struct FieldCommandCursor
{
    const FieldCommand* first = nullptr;
    const FieldCommand* next = nullptr;
    const FieldCommand* end = nullptr;
    int32_t remaining = 0;
};

struct ManagedArrayAccess
{
    ScriptingArrayPtr array = nullptr;
    int32_t count = -1; // -1: the field held no array
    // A JSON read keeps a list's backing array only when that array's own length is the new count.
    bool keepsOnlyAtBackingLength = false;
};

struct FieldCommandTarget
{
    uint8_t isManagedObject = 1;
    char* address = nullptr;
    ScriptingClassPtr klass = nullptr;
    int32_t baseOffset = -1;
    FieldCommandCursor cursor;
    void* transfer = nullptr;
    ManagedArrayAccess arrayAccess;

    // The field's storage: in the object, or inline in a value held elsewhere.
    void* FieldAddress(const FieldDescriptor& d) const
    {
        return isManagedObject ? address + d.fieldOffset : address + baseOffset + d.fieldOffset - 16;
    }
};

// Tables by kind; written at scripting set-up only.
void RegisterManagedFieldCommandTable(uint8_t kind, ManagedFieldCommandTable* table);
ManagedFieldCommandTable* GetManagedFieldCommandTable(uint8_t kind);
// Builds and registers the tables of the stream, type-tree, remap and converting kinds.
void BuildManagedFieldCommandTables();
// The JSON kinds' tables, built by the JSON serialization module (JsonSerializationModule.h).
void JsonTransferReaderBuildReadTable();
void JsonTransferWriterBuildWriteTable();
void DestroyManagedFieldCommandTables();

typedef void (*FieldCommandListBuilder)(ScriptingClassPtr klass, FieldCommandListSet& set, uint8_t& depthWarning);
void RegisterFieldCommandListBuilder(FieldCommandListBuilder builder);
void UnregisterFieldCommandListBuilder(FieldCommandListBuilder builder);
// Builds one key's list into the set's next slot.
void BuildFieldCommandListForKey(FieldCommandListKey key, ScriptingClassPtr klass, FieldCommandListSet& set, uint8_t& depthWarning);
// Builds one key's list for a class into list (the list keeps the depth-warning byte it starts with).
bool BuildFieldCommandList(FieldCommandListKey key, ScriptingClassPtr klass, FieldCommandList& list);

// The cached list of the key for the cache's class (the set is built on first use), or null.
const FieldCommandList* GetFieldCommandList(MonoScriptCache* cache, FieldCommandListKey key);
void DestroyFieldCommandListSet(FieldCommandListSet* set);

void RunFieldCommandList(const FieldCommandList& list, void* transfer, FieldCommandTarget& target);
// Runs the commands the cursor has left as sub-commands of the one that just ran, on another target.
void RunSubCommands(FieldCommandTarget& outer, uint32_t count, FieldCommandTarget& nested);

// The managed fields of an instance through a transfer of the kind: the cached list, or a list built for
// this call when there is no cache.
void TransferManagedFields(FieldCommandListKey key, void* transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
    MonoScriptCache* cache);

// Helpers of the kinds' commands.
ScriptingObjectPtr CreateConstructedObject(ScriptingClassPtr klass);
// The target of a nested class field's commands (creating a missing reference-type object).
FieldCommandTarget NestedClassTarget(const FieldDescriptor& d, FieldCommandTarget& outer);
// The target of element index of the access's array (creating missing reference-type elements).
FieldCommandTarget ArrayElementTarget(const FieldDescriptor& d, FieldCommandTarget& outer, int32_t index);
// Replaces the access's array with one of count elements when its length differs.
void ResizeAccessArray(ManagedArrayAccess& access, ScriptingClassPtr elementClass, int32_t count);
void InvokeSerializationCallback(const FieldDescriptor& d, FieldCommandTarget& target);
