/*
 * Turns the serializable fields of a managed class into a flat list of commands and runs such
 * lists against instances. BuildFieldCommandList walks the class, base classes first;
 * IsFieldSelected decides which fields count and CommandsForField picks their commands from the
 * table registered for the transfer kind. GetFieldCommandList keeps the finished lists in the
 * script cache, and TransferManagedFields runs a cached list or builds a temporary one. During a
 * run the cursor in FieldCommandTarget shows a command what follows it, so that it can run its
 * sub-commands and step over them. Tables and builders must be registered before a class is first
 * asked for, because a published set is not built again here.
 */
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"

#include <cstring>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
// The tables by kind id (null where none is registered), made empty at the runtime's start and freed,
// tables and all, by its clean-up.
struct FieldCommandTables
{
    dynamic_array<ManagedFieldCommandTable*> byKind{kMemSerialization};
    // Keeps the array's length and nulls its slots, so a later look-up finds no table instead of a
    // freed one.
    void Clear()
    {
        for (ManagedFieldCommandTable*& table : byKind)
        {
            if (table)
                OrvixDelete(table, kMemSerialization);
            table = nullptr;
        }
    }
    ~FieldCommandTables() { Clear(); }
};
RuntimeStatic<FieldCommandTables> s_Tables(kMemSerialization, "ManagedFields", "CommandTables", kRuntimeStaticCreateOnFirstUse);
void CreateFieldCommandTables(void*) { s_Tables.Get(); }
RuntimeInitializeAndCleanupRegistrar s_TablesRegistrar(&CreateFieldCommandTables, nullptr);
typedef dynamic_array<FieldCommandListBuilder> FieldCommandListBuilders;
// Made empty at the runtime's start (or by a registration before it) and gone with its clean-up, so that
// no builder outlives the engine it was registered with.
RuntimeStatic<FieldCommandListBuilders> s_Builders(kMemSerialization, "ManagedFields", "ListBuilders", kRuntimeStaticCreateOnFirstUse);
void CreateFieldCommandListBuilders(void*) { s_Builders.Get(); }
RuntimeInitializeAndCleanupRegistrar s_BuildersRegistrar(&CreateFieldCommandListBuilders, nullptr);

// The deepest level at which class, array and list fields are still taken; the top class's own
// fields are level 0. IsFieldSelected refuses them from level 8 on.
const int32_t kDepthLimit = 7;
const uint16_t kRefusedFieldFlags = mr::kFieldStatic | mr::kFieldInitOnly | mr::kFieldNotSerialized;

// The lists built for each script class on first use. Registered builders may add more; a key that
// is in neither is served by a temporary list on each transfer.
const FieldCommandListKey kSetKeys[] = {
    MakeFieldCommandListKey(kTransferKindStreamRead, false),
    MakeFieldCommandListKey(kTransferKindStreamWrite, false),
    MakeFieldCommandListKey(kTransferKindTypeTree, false),
    MakeFieldCommandListKey(kTransferKindRemap, true),
    MakeFieldCommandListKey(kTransferKindConvertingRead, false),
};

// One field under consideration. It lives on the stack of the WalkClass loop and points at the one
// above it, so it is valid only while the list is being built.
struct FieldBuildInfo
{
    ScriptingFieldPtr field;
    ScriptingClassPtr fieldClass;
    uint32_t typeCode;
    uint16_t attributes;
    const char* name;
    int32_t depth;
    // Null at the top level and for fields taken from a base class, since WalkClass passes no
    // enclosing field to the parent.
    const FieldBuildInfo* enclosing;
};

struct ListBuild
{
    const ManagedFieldCommandTable& table;
    bool referencesOnly;
    uint8_t& depthWarning;
    MonoManager* manager;
};

bool IsAssemblyOfManager(MonoManager* manager, ScriptingImagePtr image)
{
    if (manager == nullptr || image == nullptr)
        return false;
    for (ScriptingImagePtr held : manager->m_AssemblyImages)
        if (held == image)
            return true;
    return false;
}

// Abstract classes and interfaces are refused because a null field or element is filled with a new
// instance of its declared class. Core library types are refused even when they are marked
// serializable.
bool IsSerializableNestedClass(MonoManager* manager, ScriptingClassPtr klass)
{
    return klass && (klass->typeAttributes & mr::kTypeAttrSerializable) && !klass->IsAbstract() && !klass->IsInterface() &&
           klass->image != mr::GetCorlibImage() && IsAssemblyOfManager(manager, klass->image);
}

// Gives "Game::Item.weight", or "Item.weight" for a class without a namespace; longer names are
// cut at 511 characters.
CoreString FieldDisplayName(ScriptingFieldPtr field)
{
    ScriptingClassPtr c = field->declaringClass;
    char buffer[512];
    if (!c->nameSpace.empty())
        snprintf(buffer, sizeof(buffer), "%s::%s.%s", c->nameSpace.c_str(), c->name.c_str(), field->name.c_str());
    else
        snprintf(buffer, sizeof(buffer), "%s.%s", c->name.c_str(), field->name.c_str());
    return CoreString(buffer, kMemTempAlloc);
}

void ReportDepthLimit(const FieldBuildInfo& info)
{
    CoreString hierarchy(kMemTempAlloc);
    int32_t level = info.depth;
    char line[600];
    // Goes from the refused field outwards while the level counts down, so the first line might
    // read "8: Node.items" and the next one starts with "7: ".
    for (const FieldBuildInfo* i = &info; i; i = i->enclosing, --level)
    {
        snprintf(line, sizeof(line), "%i: %s\n", level, FieldDisplayName(i->field).c_str());
        hierarchy += line;
    }
    int32_t scriptID = 0;
    // The script is looked up on the main thread only; elsewhere the warning carries instance ID
    // 0.
    if (CurrentThreadIsMainThread())
        if (Object* script = FindMonoScriptForClass(info.field->declaringClass))
            scriptID = script->GetInstanceID();
    char message[4096];
    snprintf(message, sizeof(message),
        "Serialization depth limit %i exceeded at '%s'. There may be an object composition cycle in one or more of your serialized classes.\n\n"
        "Serialization hierarchy:\n%s",
        kDepthLimit, FieldDisplayName(info.field).c_str(), hierarchy.c_str());
    ReportLogMessage(message, 0, __FILE__, __LINE__, kLogModeWarning, scriptID);
}

// Refusals come first, then the ways to be let in: a public field, a class marked
// SerializePrivateVariables, or a field marked SerializeField. A field that meets none of these is
// left out silently.
bool IsFieldSelected(const FieldBuildInfo& info, ScriptingClassPtr walked, ListBuild& build, FieldCommandList& list)
{
    if (info.attributes & kRefusedFieldFlags)
        return false;
    if (IsCorlibDictionaryClass(info.fieldClass))
        return false;
    const CorlibScriptingClasses& corlib = build.manager->m_CorlibClasses;
    if (info.typeCode == mr::kTypeClass)
    {
        if (corlib.multicastDelegate && info.fieldClass->HasParent(corlib.multicastDelegate))
            return false;
        // A class holding a field of its own type, such as Node with "Node next", would nest
        // without end, so that field is dropped at once. Engine objects are exempt because they
        // are handled as references. An array of Node passes here and is stopped by the depth
        // limit.
        ScriptingClassPtr engineObject = FindCoreModuleClass("Object");
        if (info.fieldClass == info.field->declaringClass && !(engineObject && info.fieldClass->HasParent(engineObject)))
            return false;
    }
    // A struct cannot contain itself by value, so nesting is cut at classes, arrays and lists, and
    // plain values at this depth are still taken.
    if (info.depth >= 8 && (info.typeCode == mr::kTypeClass || info.typeCode == mr::kTypeSZArray || IsCorlibListClass(info.fieldClass)))
    {
        // One warning is enough: the flag travels into nested lists and back, and from one
        // transfer kind to the next.
        if (!list.depthWarningReported)
        {
            ReportDepthLimit(info);
            list.depthWarningReported = 1;
        }
        return false;
    }
    if (strchr(info.name, '.'))
        return false;
    // The access bits hold one value, not separate flags, so they are masked and compared as a
    // whole.
    if ((info.attributes & mr::kFieldAccessMask) == mr::kFieldPublic)
        return true;
    // walked is the class whose own fields are being listed, so a base class's private fields are
    // judged by the base class and not by the class derived from it.
    if (ScriptingClassPtr privates = FindCoreModuleClass("SerializePrivateVariables"))
        if (walked->HasAttribute(privates))
            return true;
    ScriptingClassPtr serializeField = FindCoreModuleClass("SerializeField");
    return serializeField && info.field->HasAttribute(serializeField);
}

// Finds the table row for a type, or null when it has none. An enum uses the row of its underlying
// type, so an enum based on byte is handled as a byte; 64-bit enums are refused. The message about
// them needs a field, so the fixed-buffer caller, which passes null, gets a silent refusal.
const BuiltinTypeEntry* FindBuiltinTypeEntry(const ManagedFieldCommandTable& table, ScriptingClassPtr klass, ScriptingFieldPtr field)
{
    if (klass == nullptr)
        return nullptr;
    if (klass->IsEnum())
    {
        ScriptingClassPtr underlying = klass->elementClass;
        if (underlying == nullptr || underlying->typeCode == mr::kTypeI8 || underlying->typeCode == mr::kTypeU8)
        {
            if (field)
                ErrorString(FormatUnsupportedEnumFieldMessage(field, klass).c_str());
            return nullptr;
        }
        klass = underlying;
    }
    // Exact rows are tried before the general engine object entry, so an engine class with a row
    // of its own keeps it.
    for (const BuiltinTypeEntry& row : table.rows)
        if (row.klass == klass)
            return &row;
    ScriptingClassPtr engineObject = FindCoreModuleClass("Object");
    if (klass->typeCode == mr::kTypeClass && engineObject && klass->HasParent(engineObject))
        return &table.objectReferenceEntry;
    return nullptr;
}

FieldDescriptor MakeDescriptor(const FieldBuildInfo& info)
{
    FieldDescriptor d = {};
    d.field = info.field;
    d.fieldName = info.name;
    d.typeName = info.fieldClass->name.c_str();
    d.fieldClass = info.fieldClass;
    d.typeCode = info.typeCode;
    d.fieldOffset = info.field->offset;
    // The value starts out as the field's own type; array, fixed-buffer and built-in commands
    // replace it afterwards with the element's or the row's type.
    d.valueClass = info.fieldClass;
    d.valueTypeCode = info.typeCode;
    d.isValueType = info.fieldClass->IsValueType() ? 1 : 0;
    return d;
}

void Append(FieldCommandList& list, FieldCommandFunction function, const FieldDescriptor& d)
{
    // Room is asked for by doubling: five commands appended one by one ask for 1, 2, 4 and then 8.
    if (list.commands.capacity() == list.commands.size())
        list.commands.reserve(list.commands.empty() ? 1 : list.commands.size() * 2);
    list.commands.push_back(FieldCommand{function, d});
}

void WalkClass(ScriptingClassPtr klass, FieldCommandList& list, int32_t depth, const FieldBuildInfo* enclosing, bool top, ListBuild& build,
    const char* frameType);

// Walks a nested class into a list of its own; false when a references-only list gets nothing from it.
bool BuildNested(ScriptingClassPtr klass, int32_t depth, const FieldBuildInfo& info, ListBuild& build, FieldCommandList& parent,
    FieldCommandList& nested)
{
    // The warning flag is handed down before the walk and merged back after it, so a cycle met in
    // one nested class is not reported again by the next.
    nested.depthWarningReported = parent.depthWarningReported;
    // Walked as a top class, so a nested class brings its own serialization callbacks, and its
    // former names are registered under its own name.
    WalkClass(klass, nested, depth, &info, true, build, klass->name.c_str());
    parent.depthWarningReported |= nested.depthWarningReported;
    return !(build.referencesOnly && nested.commands.empty());
}

// Lays out a parent command directly followed by the nested ones. The count covers deeper levels
// too: a nested class with x and an inner class holding a and b gives x, inner, a, b, so the
// parent counts 4 and inner counts 2.
void AppendWithSubCommands(FieldCommandList& list, FieldCommandFunction function, FieldDescriptor d, const FieldCommandList& nested)
{
    d.subCommandCount = static_cast<uint32_t>(nested.commands.size());
    Append(list, function, d);
    for (const FieldCommand& c : nested.commands)
        Append(list, c.function, c.descriptor);
}

// Tries arrays and lists first, then fixed buffers, built-in types and at last nested classes. A
// field that fits none gets no command and no message.
void CommandsForField(const FieldBuildInfo& info, FieldCommandList& list, ListBuild& build)
{
    const ManagedFieldCommandTable& table = build.table;
    const bool isList = IsCorlibListClass(info.fieldClass);
    if (info.typeCode == mr::kTypeSZArray || isList)
    {
        // A list is treated as the array that backs it: for a list of int the items field has the
        // type int[], whose element class is int.
        ScriptingFieldPtr items = isList ? GetListItemsField(info.fieldClass) : nullptr;
        ScriptingClassPtr arrayClass = isList ? (items ? items->typeClass : nullptr) : info.fieldClass;
        ScriptingClassPtr element = arrayClass ? arrayClass->elementClass : nullptr;
        if (element == nullptr)
            return;
        FieldDescriptor d = MakeDescriptor(info);
        d.valueClass = element;
        d.valueTypeCode = element->typeCode;
        d.elementTypeName = element->name.c_str();
        // Built-in elements, engine object references among them, are settled here and never reach
        // the nested-class branch, even when the row has no array command.
        if (const BuiltinTypeEntry* row = FindBuiltinTypeEntry(table, element, info.field))
        {
            if (row->arrayElementCommand == nullptr || (build.referencesOnly && !row->mayHoldReferences))
                return;
            d.metaFlags |= row->metaFlags;
            d.elementCommand = row->arrayElementCommand;
            Append(list, table.arrayFieldCommand, d);
            return;
        }
        // An array whose elements are themselves arrays matches neither code, so without a row of
        // its own it gets no command.
        if ((element->typeCode == mr::kTypeValueType || element->typeCode == mr::kTypeClass) && IsSerializableNestedClass(build.manager, element))
        {
            FieldCommandList nested;
            if (!BuildNested(element, info.depth + 1, info, build, list, nested))
                return;
            d.elementCommand = table.nestedClassEntry.arrayElementCommand;
            AppendWithSubCommands(list, table.arrayFieldCommand, d, nested);
        }
        return;
    }
    ScriptingClassPtr fixedBuffer = build.manager->m_CorlibClasses.fixedBufferAttribute;
    // Taken only for a field that has an enclosing field, that is, one inside a nested class or
    // struct.
    if (info.typeCode == mr::kTypeValueType && info.enclosing && fixedBuffer && info.field->HasAttribute(fixedBuffer))
    {
        // A C# fixed buffer is a struct whose one declared field, FixedElementField, stands for
        // the first element and so gives the element type.
        const mr::Field* element = info.fieldClass->FindField("FixedElementField");
        const BuiltinTypeEntry* row = element ? FindBuiltinTypeEntry(table, element->typeClass, nullptr) : nullptr;
        if (row == nullptr || row->fixedBufferCommand == nullptr)
            return;
        FieldDescriptor d = MakeDescriptor(info);
        d.valueClass = element->typeClass;
        d.valueTypeCode = element->typeClass->typeCode;
        d.metaFlags |= row->metaFlags | kFixedBufferMetaFlag;
        Append(list, row->fixedBufferCommand, d);
        return;
    }
    const BuiltinTypeEntry* row = FindBuiltinTypeEntry(table, info.fieldClass, info.field);
    // A row without a field command does not end the search: the type may still be taken as a
    // nested class below.
    if (row && row->fieldCommand)
    {
        if (build.referencesOnly && !row->mayHoldReferences)
            return;
        FieldDescriptor d = MakeDescriptor(info);
        d.metaFlags |= row->metaFlags;
        // The reference entry serves all engine object classes, so the field's own class is kept.
        // Otherwise the row's class is used: for an enum based on byte, valueClass is the byte
        // class while fieldClass remains the enum.
        d.valueClass = row == &table.objectReferenceEntry ? info.fieldClass : row->klass;
        Append(list, row->fieldCommand, d);
        return;
    }
    // Of the generic types that are not lists, this is the one whose fields are walked as a nested
    // class.
    const bool exposedReference = info.typeCode == mr::kTypeGenericInst && info.fieldClass->genericDefinition &&
                                  info.fieldClass->genericDefinition->name == "ExposedReference`1";
    if (info.typeCode != mr::kTypeValueType && info.typeCode != mr::kTypeClass && !exposedReference)
        return;
    if (!IsSerializableNestedClass(build.manager, info.fieldClass))
        return;
    FieldCommandList nested;
    if (!BuildNested(info.fieldClass, info.depth + 1, info, build, list, nested))
        return;
    AppendWithSubCommands(list, table.nestedClassEntry.fieldCommand, MakeDescriptor(info), nested);
}

// Tells where the climb through the base classes ends: at the top of the hierarchy, at core
// library value types and dictionaries, and at the engine's own base classes, whose fields are
// therefore not listed.
bool IsWalkStop(ScriptingClassPtr klass)
{
    if (klass == nullptr || IsCorlibDictionaryClass(klass) || klass == mr::ClassOf<System::Object>::Get() || (klass->IsValueType() && klass->image == mr::GetCorlibImage()))
        return true;
    // klass cannot be null here, so a class that is not found, and comes back null, matches
    // nothing.
    return klass == FindCoreModuleClass("MonoBehaviour") || klass == FindCoreModuleClass("ScriptableObject") || klass == FindCoreModuleClass("Object");
}

// The class's own implementation of an interface method, found on an unconstructed instance.
ScriptingMethodPtr CallbackMethod(ScriptingClassPtr klass, const char* name)
{
    ScriptingClassPtr receiver = FindManagedClass("OrvixEngine.CoreModule.dll", "OrvixEngine", "ISerializationCallbackReceiver");
    if (receiver == nullptr || !klass->Implements(receiver))
        return nullptr;
    const mr::Method* declared = receiver->FindMethod(name, 0);
    return declared ? klass->GetVirtualMethod(declared) : nullptr;
}

// Adds a command that belongs to no field. Both callbacks use the same command function, so the
// two flags are what tells it which one it has.
void AppendCallback(ScriptingClassPtr klass, FieldCommandList& list, ListBuild& build, bool before)
{
    ScriptingMethodPtr method = CallbackMethod(klass, before ? "OnBeforeSerialize" : "OnAfterDeserialize");
    if (method == nullptr || build.table.serializationCallbackCommand == nullptr)
        return;
    FieldDescriptor d = {};
    d.fieldName = before ? "OnBeforeSerialize" : "OnAfterDeserialize";
    d.fieldClass = klass;
    d.valueClass = klass;
    d.isValueType = klass->IsValueType() ? 1 : 0;
    d.callbackMethod = method;
    d.beforeSerialize = before ? 1 : 0;
    d.afterDeserialize = before ? 0 : 1;
    Append(list, build.table.serializationCallbackCommand, d);
}

// A field's former names answer for it when stored data is read by name. The readers look them up by the
// type of the node holding the field: the walked class for nested records and, at the top, the script
// class the behaviour's converting read names there, so that one script's former names answer for no other.
void RegisterFormerNames(const mr::Field& field, const char* frameType)
{
    ScriptingClassPtr formerly = FindManagedClass("OrvixEngine.CoreModule.dll", "OrvixEngine.Serialization", "FormerlySerializedAsAttribute");
    if (formerly == nullptr || field.attributes.empty())
        return;
    const mr::Field* oldName = formerly->FindField("m_oldName");
    if (oldName == nullptr)
        return;
    // A field may carry several former names; each attribute registers one of them.
    for (const mr::CustomAttribute& attribute : field.attributes)
    {
        if (attribute.attributeClass != formerly)
            continue;
        System::Object* instance = attribute.GetInstance();
        // The name is read straight from the attribute object's memory at the field's offset,
        // without calling a managed getter.
        System::String* text = instance ? *reinterpret_cast<System::String**>(reinterpret_cast<char*>(instance) + oldName->offset) : nullptr;
        if (text != nullptr)
            RegisterRenamedField(frameType, text->ToUtf8().c_str(), field.name.c_str());
    }
}

// The order of the list is the order of the run: the callback before serializing, base class
// fields, the class's own fields, and the callback after deserializing. Each transfer kind is
// walked in this same order.
void WalkClass(ScriptingClassPtr klass, FieldCommandList& list, int32_t depth, const FieldBuildInfo* enclosing, bool top, ListBuild& build,
    const char* frameType)
{
    if (top)
        AppendCallback(klass, list, build, true);
    // The parent is not a top class, so the callbacks appear once per object. It keeps frameType,
    // so former names of inherited fields are registered under the class being listed.
    if (!IsWalkStop(klass->parent))
        WalkClass(klass->parent, list, depth, nullptr, false, build, frameType);
    for (const mr::Field& field : klass->fields)
    {
        FieldBuildInfo info = {&field, field.typeClass, field.typeClass ? field.typeClass->typeCode : 0u, field.flags, field.name.c_str(), depth, enclosing};
        if (info.fieldClass == nullptr || !IsFieldSelected(info, klass, build, list))
            continue;
        RegisterFormerNames(field, frameType);
        CommandsForField(info, list, build);
    }
    if (top)
        AppendCallback(klass, list, build, false);
}
} // namespace

ManagedFieldCommandTable::ManagedFieldCommandTable()
    : rows(kMemSerialization), serializationCallbackCommand(nullptr), arrayFieldCommand(nullptr), nestedClassEntry{}, objectReferenceEntry{},
      finishList(nullptr)
{
}

FieldCommandList::FieldCommandList() : commands(kMemDynamicArray) {}

// Takes ownership of the table and deletes the one it replaces; registering the same pointer again
// keeps it, and null empties the slot. With a kind out of range nothing happens and the table
// remains the caller's.
void RegisterManagedFieldCommandTable(uint8_t kind, ManagedFieldCommandTable* table)
{
    if (kind >= kTransferKindCount)
        return;
    dynamic_array<ManagedFieldCommandTable*>& tables = s_Tables->byKind;
    if (tables.size() <= kind)
        tables.resize(static_cast<size_t>(kind) + 1, nullptr);
    if (tables[kind] && tables[kind] != table)
        OrvixDelete(tables[kind], kMemSerialization);
    tables[kind] = table;
}

// Reads never create the array: before the runtime's start and after its clean-up there is no table.
ManagedFieldCommandTable* GetManagedFieldCommandTable(uint8_t kind)
{
    if (s_Tables.IsNull())
        return nullptr;
    const dynamic_array<ManagedFieldCommandTable*>& tables = s_Tables->byKind;
    return kind < tables.size() ? tables[kind] : nullptr;
}

void DestroyManagedFieldCommandTables()
{
    if (!s_Tables.IsNull())
        s_Tables->Clear();
}

// The same builder added twice runs twice, and each removal takes out one entry.
void RegisterFieldCommandListBuilder(FieldCommandListBuilder builder)
{
    s_Builders->push_back(builder);
}

void UnregisterFieldCommandListBuilder(FieldCommandListBuilder builder)
{
    if (s_Builders.IsNull())
        return;
    for (size_t i = 0; i < s_Builders->size(); ++i)
        if ((*s_Builders)[i] == builder)
        {
            s_Builders->erase(s_Builders->begin() + i);
            return;
        }
}

// False means that no list could be made, because the table, the class or the manager is missing.
// A class without serializable fields still gives true, with whatever commands there are.
bool BuildFieldCommandList(FieldCommandListKey key, ScriptingClassPtr klass, FieldCommandList& list)
{
    // The key's low byte is the kind and bit 0x100 asks for references only: 0x103 would be kind
    // 3, references only.
    ManagedFieldCommandTable* table = GetManagedFieldCommandTable(static_cast<uint8_t>(key & 0xFF));
    MonoManager* manager = GetMonoManagerPtr();
    if (table == nullptr || klass == nullptr || manager == nullptr)
        return false;
    ListBuild build{*table, (key & 0x100) != 0, list.depthWarningReported, manager};
    WalkClass(klass, list, 0, nullptr, true, build, klass->name.c_str());
    // Runs last, when the list is complete with its closing callback.
    if (table->finishList)
        table->finishList(list);
    return true;
}

void BuildFieldCommandListForKey(FieldCommandListKey key, ScriptingClassPtr klass, FieldCommandListSet& set, uint8_t& depthWarning)
{
    if (set.count >= FieldCommandListSet::kSlots)
        return;
    // Built in a local list first, so a failed build uses up no slot; the slot then gets room for
    // just the commands it needs.
    FieldCommandList list;
    list.depthWarningReported = depthWarning;
    if (!BuildFieldCommandList(key, klass, list))
        return;
    depthWarning |= list.depthWarningReported;
    FieldCommandList& slot = set.lists[set.count];
    slot.commands.reserve(list.commands.size());
    for (const FieldCommand& c : list.commands)
        slot.commands.push_back(c);
    slot.depthWarningReported = list.depthWarningReported;
    set.keys[set.count++] = key;
}

void DestroyFieldCommandListSet(FieldCommandListSet* set)
{
    if (set)
        OrvixDelete(set, kMemMono);
}

// Returns the cached list for a key, building the whole set on the first request. The result
// points into the set, so it is valid only as long as the cache keeps that set. Null tells the
// caller to build a list itself.
const FieldCommandList* GetFieldCommandList(MonoScriptCache* cache, FieldCommandListKey key)
{
    if (cache == nullptr || cache->klass == nullptr)
        return nullptr;
    // The acquire pairs with the release of the exchange below, so a thread that sees the pointer
    // also sees the finished lists.
    FieldCommandListSet* set = cache->fieldCommands.load(std::memory_order_acquire);
    if (set == nullptr)
    {
        FieldCommandListSet* built = OrvixNew<FieldCommandListSet>(kMemMono);
        uint8_t depthWarning = 0;
        for (FieldCommandListKey k : kSetKeys)
            BuildFieldCommandListForKey(k, cache->klass, *built, depthWarning);
        if (!s_Builders.IsNull())
            for (FieldCommandListBuilder builder : *s_Builders)
                builder(cache->klass, *built, depthWarning);
        // Another thread may have published its set meanwhile: the first one stays.
        if (cache->fieldCommands.compare_exchange_strong(set, built, std::memory_order_acq_rel))
            set = built;
        else
            DestroyFieldCommandListSet(built);
    }
    for (int32_t i = 0; i < set->count; ++i)
        if (set->keys[i] == key)
            return &set->lists[i];
    return nullptr;
}

// Runs the commands in order. Before each call next points at the following command, and a command
// with sub-commands must move it past them, or they would run again on the outer target. With a
// parent counting 2 at index 0 of four commands, next is 1 and remaining is 3, and the parent must
// leave next at 3.
void RunFieldCommandList(const FieldCommandList& list, void* transfer, FieldCommandTarget& target)
{
    target.transfer = transfer;
    target.cursor.first = list.commands.data();
    target.cursor.end = list.commands.data() + list.commands.size();
    for (const FieldCommand* c = target.cursor.first; c < target.cursor.end;)
    {
        target.cursor.next = c + 1;
        target.cursor.remaining = static_cast<int32_t>(target.cursor.end - target.cursor.next);
        c->function(c->descriptor, target);
        c = target.cursor.next;
    }
}

// Leaves the outer cursor where it is, so an array command can run the same sub-commands for
// element after element; moving the outer cursor past them is left to the calling command.
void RunSubCommands(FieldCommandTarget& outer, uint32_t count, FieldCommandTarget& nested)
{
    const FieldCommand* first = outer.cursor.next;
    const FieldCommand* end = first + count;
    nested.transfer = outer.transfer;
    nested.cursor.first = first;
    nested.cursor.end = end;
    for (const FieldCommand* c = first; c < end;)
    {
        nested.cursor.next = c + 1;
        nested.cursor.remaining = static_cast<int32_t>(end - nested.cursor.next);
        c->function(c->descriptor, nested);
        c = nested.cursor.next;
    }
}

void TransferManagedFields(FieldCommandListKey key, void* transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass, MonoScriptCache* cache)
{
    if (klass == nullptr)
        return;
    FieldCommandTarget target;
    // The instance may be null: targets then have no storage, which NestedClassTarget and
    // InvokeSerializationCallback allow for.
    target.address = reinterpret_cast<char*>(instance);
    target.klass = klass;
    if (const FieldCommandList* cached = GetFieldCommandList(cache, key))
    {
        RunFieldCommandList(*cached, transfer, target);
        return;
    }
    // Lives for this one transfer, so the class is walked anew each time there is no cached list.
    FieldCommandList temporary;
    if (BuildFieldCommandList(key, klass, temporary))
        RunFieldCommandList(temporary, transfer, target);
}

ScriptingObjectPtr CreateConstructedObject(ScriptingClassPtr klass)
{
    ScriptingObjectPtr object = ScriptingObjectNew(klass);
    if (object)
        ScriptingObjectConstructLogged(object);
    return object;
}

// Gives the target for a nested field's sub-commands. A struct inside an object keeps the object's
// address and is told apart by baseOffset; a class instance becomes a target of its own.
FieldCommandTarget NestedClassTarget(const FieldDescriptor& d, FieldCommandTarget& outer)
{
    FieldCommandTarget nested;
    nested.klass = d.fieldClass;
    if (outer.address == nullptr)
    {
        // Without storage: a value type gets a scratch value, a reference type no target.
        if (d.isValueType)
        {
            nested.isManagedObject = 1;
            nested.address = reinterpret_cast<char*>(ScriptingObjectNew(d.fieldClass));
        }
        return nested;
    }
    void* field = outer.FieldAddress(d);
    if (d.isValueType)
    {
        nested.isManagedObject = 0;
        nested.address = outer.address;
        // Field offsets count the 16-byte object header, which a struct stored inline does not
        // have. With an outer struct at 24 and an inner field at offset 20, the inner struct lies
        // at 20 + 24 - 16 = 28. In a managed object the field offset is used as it is.
        nested.baseOffset = d.fieldOffset + (outer.isManagedObject ? 0 : outer.baseOffset - 16);
        return nested;
    }
    ScriptingObjectPtr* cell = static_cast<ScriptingObjectPtr*>(field);
    // A null reference is filled in whatever the transfer kind, so this changes the instance
    // itself.
    if (*cell == nullptr)
        *cell = CreateConstructedObject(d.fieldClass);
    nested.address = reinterpret_cast<char*>(*cell);
    return nested;
}

// Makes access ready for count elements, with a negative count taken as 0. Only access changes;
// storing the array back in its field is up to the caller.
void ResizeAccessArray(ManagedArrayAccess& access, ScriptingClassPtr elementClass, int32_t count)
{
    if (count < 0)
        count = 0;
    // With a count of 3 on a backing array of 4, the array is kept when keepsOnlyAtBackingLength
    // is off; when it is on, 4 differs from 3 and a new array is made.
    if (access.array && (access.keepsOnlyAtBackingLength ? ScriptingArrayLength(access.array) == count
                                                          : access.count == count && ScriptingArrayLength(access.array) >= count))
    {
        access.count = count;
        return;
    }
    // The old elements are not copied. A count of -1 marks a failed allocation.
    access.array = ScriptingArrayCreate(elementClass, 0, count);
    access.count = access.array ? count : -1;
}

// The array must be set and index must lie within it. A null element of a class type is replaced
// by a new instance.
FieldCommandTarget ArrayElementTarget(const FieldDescriptor& d, FieldCommandTarget& outer, int32_t index)
{
    FieldCommandTarget element;
    element.klass = d.valueClass;
    ScriptingArrayPtr array = outer.arrayAccess.array;
    const int32_t size = d.valueClass->IsValueType() ? d.valueClass->valueSize : 8;
    char* slot = static_cast<char*>(ScriptingArrayElementPtr(array, index, size));
    if (d.valueClass->IsValueType())
    {
        element.isManagedObject = 0;
        element.address = reinterpret_cast<char*>(array);
        // Elements begin 32 bytes after the start of the array, so element 3 of a 12-byte struct
        // lies at 32 + 36 = 68.
        element.baseOffset = 32 + index * size;
        return element;
    }
    ScriptingObjectPtr* cell = reinterpret_cast<ScriptingObjectPtr*>(slot);
    if (*cell == nullptr)
        *cell = CreateConstructedObject(d.valueClass);
    element.address = reinterpret_cast<char*>(*cell);
    return element;
}

// Does not look at the direction flags, so the calling command must decide whether this callback
// is due. A target without storage is skipped.
void InvokeSerializationCallback(const FieldDescriptor& d, FieldCommandTarget& target)
{
    if (d.callbackMethod == nullptr || target.address == nullptr)
        return;
    ScriptCall call;
    if (target.isManagedObject)
        ScriptCallInitWithTarget(call, reinterpret_cast<ScriptingObjectPtr>(target.address), d.callbackMethod);
    else
    {
        ScriptCallInitWithMethod(call, d.callbackMethod);
        // A struct stored inline has no object of its own, so the method gets the address of the
        // value itself and its changes land in place.
        call.targetValue = target.address + target.baseOffset;
    }
    ScriptCallInvoke(call, nullptr);
}
