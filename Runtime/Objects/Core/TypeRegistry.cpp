/*
 * Keeps type records findable by class ID and by name, and numbers them so that an is-a test
 * becomes a range check. Registration fills records that the callers own and stores pointers to
 * them. InitializeRuntimeTypes then follows their base pointers into a forest and hands out
 * indices depth-first, on which FindAllDerivedTypes and IsDestructorThreadSafe rely; a type
 * registered later has no index until it runs again. Class callbacks run in class-ID order,
 * cleanups in reverse. Only the placeholder map has a lock, so registration and numbering must not
 * overlap with use on other threads.
 */
#include "Runtime/Objects/Core/Type.h"

#include <pthread.h>
#include <cstring>

#include <sparsehash/dense_hash_map>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/HashFunctions.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"

const Type g_NoReferenceScanAttributeType = {
    nullptr, nullptr, "NoReferenceScan", "", kUndefinedClassID, 0, kTypeIndexUnassigned, 0, true, true, nullptr, 0};

// Compares attribute types by address and looks at this type's own list alone; attributes of its
// base are not consulted. A count of zero gives false without touching the pointer, which is null
// in an unregistered record.
bool Type::HasAttribute(const Type* attributeType) const
{
    for (int64_t i = 0; i < attributeCount; ++i)
        if (attributes[i].attributeType == attributeType)
            return true;
    return false;
}

namespace
{
struct NameHash
{
    size_t operator()(const char* name) const { return name ? FNV1aHash32(name) : 0; }
};

// Probing compares against the empty key (null), so equality must accept it.
struct NameEqual
{
    bool operator()(const char* a, const char* b) const
    {
        if (a == b)
            return true;
        if (a == nullptr || b == nullptr)
            return false;
        return strcmp(a, b) == 0;
    }
};

typedef google::dense_hash_map<int32_t, Type*, IntegerHashFunctor, std::equal_to<int32_t>,
    LabelledAllocator<std::pair<const int32_t, Type*>, kMemBaseObject>> TypesByClassID;
// The keys are the name pointers themselves, not copies, so a registered name must stay alive and
// unchanged for as long as the registry does.
typedef google::dense_hash_map<const char*, Type*, NameHash, NameEqual,
    LabelledAllocator<std::pair<const char* const, Type*>, kMemBaseObject>> TypesByName;

struct ClassCallbacks
{
    int32_t classID;
    TypeCallback init;
    TypeCallback postInit;
    TypeCallback cleanup;
};

// Folds just the letters A to Z ('A' is 65, plus 32 gives 97, 'a'), so the result does not depend
// on the locale and bytes above 127 must match exactly. Neither pointer may be null.
bool EqualsIgnoreCaseASCII(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

// Writer-preferring reader-writer lock: glibc's default lets a steady stream of readers starve a
// writer, so new readers must queue behind a waiting writer.
class PreferWriterLock
{
public:
    PreferWriterLock()
    {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        // With glibc it is the non-recursive kind that gives writers preference. A thread that
        // holds the read lock must not take it again, because it could queue behind a writer that
        // is waiting for it.
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&m_Lock, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~PreferWriterLock() { pthread_rwlock_destroy(&m_Lock); }
    void ReadLock() { pthread_rwlock_rdlock(&m_Lock); }
    void WriteLock() { pthread_rwlock_wrlock(&m_Lock); }
    void Unlock() { pthread_rwlock_unlock(&m_Lock); }

private:
    pthread_rwlock_t m_Lock;
};
} // namespace

struct TypeRegistry::Impl
{
    TypesByClassID byClassID;
    TypesByName byName;
    TypesByClassID placeholders;
    PreferWriterLock placeholderLock;
    dynamic_array<ClassCallbacks> callbacks = dynamic_array<ClassCallbacks>(kMemBaseObject); // sorted by class ID
    // Collected by class ID because indices do not exist at registration; InitializeRuntimeTypes
    // turns them into the per-index flags below.
    dynamic_array<int32_t> threadSafeDestructorClassIDs = dynamic_array<int32_t>(kMemBaseObject);
    dynamic_array<uint8_t> threadSafeDestructorByIndex = dynamic_array<uint8_t>(kMemBaseObject);

    Impl()
    {
        // dense_hash_map needs its empty key before the first insert, and that key can then be
        // neither stored nor looked up, which is why the lookups turn away -1 and null first.
        byClassID.set_empty_key(-1);
        byName.set_empty_key(nullptr);
        placeholders.set_empty_key(-1);
    }
    ~Impl()
    {
        // Placeholders are the records this registry allocates; those in byClassID and byName
        // belong to whoever registered them and are left alone.
        for (TypesByClassID::iterator it = placeholders.begin(); it != placeholders.end(); ++it)
            OrvixDelete(it->second, kMemBaseObject);
    }
};

TypeRegistry::TypeRegistry() : m_Impl(OrvixNew<Impl>(kMemBaseObject)), m_RuntimeTypes(kMemBaseObject) {}

TypeRegistry::~TypeRegistry() { OrvixDelete(m_Impl, kMemBaseObject); }

void TypeRegistry::RegisterClassType(const TypeRegistrationDesc& desc)
{
    // A clash is reported but not refused: the later class takes over the ID's entry below.
    TypesByClassID::iterator existing = m_Impl->byClassID.find(desc.init.classID);
    if (existing != m_Impl->byClassID.end())
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeOutOfMemory, 0,
            "ClassID %d (%s) conflicts with that of another class (%s). Please resolve the conflict.",
            desc.init.classID, desc.init.name, existing->second->name);
    }

    // The record is overwritten in place, so base pointers that other classes already hold to it
    // stay valid whatever the registration order.
    Type* type = desc.type;
    *type = desc.init;
    type->runtimeTypeIndex = kTypeIndexUnassigned;
    m_Impl->byClassID[type->classID] = type;

    if (desc.initCallback || desc.postInitCallback || desc.cleanupCallback)
    {
        ClassCallbacks entry = {type->classID, desc.initCallback, desc.postInitCallback, desc.cleanupCallback};
        dynamic_array<ClassCallbacks>& list = m_Impl->callbacks;
        // Keeps the list sorted by class ID: with 1, 4 and 9 present, 6 goes in before 9. An ID
        // registered again with callbacks replaces its entry instead of adding a second one.
        size_t i = 0;
        while (i < list.size() && list[i].classID < entry.classID)
            ++i;
        if (i < list.size() && list[i].classID == entry.classID)
            list[i] = entry;
        else
            list.insert(list.begin() + i, entry);
    }
    if (desc.destructorIsThreadSafe)
        m_Impl->threadSafeDestructorClassIDs.push_back(type->classID);

    m_Impl->byName[type->name] = type;
}

void TypeRegistry::RegisterNonObjectType(int32_t classID, Type* record, const char* name, const char* nameSpace)
{
    *record = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    record->name = name;
    record->nameSpace = nameSpace ? nameSpace : "";
    record->classID = classID;
    m_Impl->byClassID[classID] = record;
    m_Impl->byName[name] = record;
}

const Type* TypeRegistry::FindTypeByClassID(int32_t classID) const
{
    if (classID == -1)
        return nullptr;
    TypesByClassID::const_iterator it = m_Impl->byClassID.find(classID);
    return it == m_Impl->byClassID.end() ? nullptr : it->second;
}

const Type* TypeRegistry::FindTypeByName(const char* name, bool caseInsensitive) const
{
    if (name == nullptr)
        return nullptr;
    if (!caseInsensitive)
    {
        TypesByName::const_iterator it = m_Impl->byName.find(name);
        return it == m_Impl->byName.end() ? nullptr : it->second;
    }
    // The map's hash is case-sensitive, so this has to scan. If several names differ in case
    // alone, the hash order decides which is returned.
    for (TypesByName::const_iterator it = m_Impl->byName.begin(); it != m_Impl->byName.end(); ++it)
        if (EqualsIgnoreCaseASCII(it->first, name))
            return it->second;
    return nullptr;
}

// Looks under the read lock first, so that repeated requests do not block one another, and takes
// the write lock just to add. A record keeps its address until the registry is destroyed, so
// callers may hold on to it.
const Type* TypeRegistry::GetUnregisteredType(int32_t classID)
{
    m_Impl->placeholderLock.ReadLock();
    TypesByClassID::const_iterator it = m_Impl->placeholders.find(classID);
    Type* found = it == m_Impl->placeholders.end() ? nullptr : it->second;
    m_Impl->placeholderLock.Unlock();
    if (found)
        return found;

    Type* fresh = OrvixNew<Type>(kMemBaseObject, Type ORVIX_UNREGISTERED_TYPE_RECORD);
    fresh->classID = classID;
    m_Impl->placeholderLock.WriteLock();
    std::pair<TypesByClassID::iterator, bool> inserted = m_Impl->placeholders.insert(std::make_pair(classID, fresh));
    Type* result = inserted.first->second;
    m_Impl->placeholderLock.Unlock();
    if (!inserted.second)
        OrvixDelete(fresh, kMemBaseObject); // another thread won the race
    return result;
}

// Appends the base itself first, then its descendants in depth-first order; out is not cleared. A
// base with index 4 and count 3 covers 4, 5 and 6.
void TypeRegistry::FindAllDerivedTypes(const Type* base, dynamic_array<const Type*>& out, bool onlyNonAbstract) const
{
    if (base == nullptr || base->runtimeTypeIndex == kTypeIndexUnassigned)
        return;
    uint32_t end = base->runtimeTypeIndex + static_cast<uint32_t>(base->descendantCount);
    for (uint32_t i = base->runtimeTypeIndex; i < end && i < m_RuntimeTypes.size(); ++i)
    {
        const Type* t = m_RuntimeTypes[i];
        if (onlyNonAbstract && t->isAbstract)
            continue;
        out.push_back(t);
    }
}

namespace
{
// Children form a list through nextSibling, ended by -1. Links are indices, not pointers, so they
// survive growth of the node array.
struct TypeNode
{
    Type* type;
    int32_t firstChild;
    int32_t nextSibling;
};

struct ForestBuilder
{
    dynamic_array<TypeNode> nodes = dynamic_array<TypeNode>(kMemBaseObject);
    dynamic_array<int32_t> roots = dynamic_array<int32_t>(kMemBaseObject);
    google::dense_hash_map<const Type*, int32_t, std::hash<const Type*>, std::equal_to<const Type*>,
        LabelledAllocator<std::pair<const Type* const, int32_t>, kMemBaseObject>> nodeOf;
    dynamic_array<const Type*>* table = nullptr;

    ForestBuilder() { nodeOf.set_empty_key(nullptr); }

    // Inserts the base chain first, so the parent's node exists when the child is linked, even if
    // the base was not registered by ID. A type met again returns its existing node. The base
    // pointers must not form a cycle, or the recursion would not end.
    int32_t Insert(Type* type)
    {
        auto it = nodeOf.find(type);
        if (it != nodeOf.end())
            return it->second;
        int32_t baseNode = type->base ? Insert(const_cast<Type*>(type->base)) : -1;
        int32_t node = static_cast<int32_t>(nodes.size());
        nodes.push_back(TypeNode{type, -1, -1});
        nodeOf[type] = node;
        if (baseNode < 0)
        {
            roots.push_back(node);
            return node;
        }
        // Keep siblings in ascending byte order of their names.
        int32_t* link = &nodes[baseNode].firstChild;
        // link is the field to patch, so front, middle and end of the list are handled alike. It
        // points into the node array, which must not grow before the node is linked.
        while (*link >= 0 && strcmp(nodes[*link].type->name, type->name) < 0)
            link = &nodes[*link].nextSibling;
        nodes[node].nextSibling = *link;
        *link = node;
        return node;
    }

    // Takes the next index before numbering the children, so a subtree gets consecutive indices,
    // and counts the type itself. If A has children B and C, and B has child D, then A, B, D, C
    // get indices 0, 1, 2, 3 and counts 4, 2, 1, 1. D is a B because 2 - 1 < 2; C is not, because
    // 3 - 1 = 2.
    int32_t Number(int32_t node, uint32_t& next)
    {
        Type* type = nodes[node].type;
        type->runtimeTypeIndex = next++;
        table->push_back(type);
        int32_t count = 1;
        for (int32_t child = nodes[node].firstChild; child >= 0; child = nodes[child].nextSibling)
            count += Number(child, next);
        type->descendantCount = count;
        return count;
    }
};
} // namespace

void TypeRegistry::InitializeRuntimeTypes()
{
    // Walk the registered classes in class-ID order so that the numbering does not depend on hashing.
    dynamic_array<Type*> registered(kMemBaseObject);
    for (TypesByClassID::iterator it = m_Impl->byClassID.begin(); it != m_Impl->byClassID.end(); ++it)
        registered.push_back(it->second);
    for (size_t i = 1; i < registered.size(); ++i)
        for (size_t j = i; j > 0 && registered[j - 1]->classID > registered[j]->classID; --j)
            std::swap(registered[j - 1], registered[j]);

    ForestBuilder forest;
    // Class 0 goes in first, so its tree is numbered from 0 even when negative class IDs, which
    // sort ahead of it, are registered.
    if (Type* object = const_cast<Type*>(FindTypeByClassID(0)))
        forest.Insert(object);
    for (Type* type : registered)
        forest.Insert(type);

    for (TypeNode& node : forest.nodes)
        node.type->runtimeTypeIndex = kTypeIndexUnassigned;
    m_RuntimeTypes.clear();
    m_RuntimeTypes.reserve(forest.nodes.size());
    forest.table = &m_RuntimeTypes;
    uint32_t next = 0;
    for (int32_t root : forest.roots)
        forest.Number(root, next);

    m_Impl->threadSafeDestructorByIndex.clear();
    m_Impl->threadSafeDestructorByIndex.resize(m_RuntimeTypes.size(), 0);
    for (int32_t classID : m_Impl->threadSafeDestructorClassIDs)
        if (const Type* t = FindTypeByClassID(classID))
            if (t->runtimeTypeIndex < m_RuntimeTypes.size())
                m_Impl->threadSafeDestructorByIndex[t->runtimeTypeIndex] = 1;
    m_RuntimeTypesInitialized = true;
}

bool TypeRegistry::IsDestructorThreadSafe(uint32_t runtimeTypeIndex) const
{
    // An index out of range, such as the unassigned value or one asked for before numbering,
    // counts as not thread-safe.
    return runtimeTypeIndex < m_Impl->threadSafeDestructorByIndex.size() && m_Impl->threadSafeDestructorByIndex[runtimeTypeIndex] != 0;
}

// The order is ascending class ID, not base before derived: a class with a lower ID than its base
// is initialised first.
void TypeRegistry::CallClassInitializers()
{
    for (size_t i = 0; i < m_Impl->callbacks.size(); ++i)
        if (m_Impl->callbacks[i].init)
            m_Impl->callbacks[i].init();
}

void TypeRegistry::CallClassPostInitializers()
{
    for (size_t i = 0; i < m_Impl->callbacks.size(); ++i)
        if (m_Impl->callbacks[i].postInit)
            m_Impl->callbacks[i].postInit();
}

void TypeRegistry::CallClassCleanups()
{
    for (size_t i = m_Impl->callbacks.size(); i-- > 0;)
        if (m_Impl->callbacks[i].cleanup)
            m_Impl->callbacks[i].cleanup();
}

namespace
{
TypeRegistry* s_TypeRegistry = nullptr;
}

TypeRegistry* GetTypeRegistry() { return s_TypeRegistry; }

void CreateTypeRegistry()
{
    if (s_TypeRegistry == nullptr)
        s_TypeRegistry = OrvixNew<TypeRegistry>(kMemBaseObject);
}

// Pointers from GetUnregisteredType die here, while registered records remain with their owners.
void DestroyTypeRegistry()
{
    OrvixDelete(s_TypeRegistry, kMemBaseObject);
    s_TypeRegistry = nullptr;
}

const Type* FindTypeByClassID(int32_t classID) { return s_TypeRegistry ? s_TypeRegistry->FindTypeByClassID(classID) : nullptr; }
const Type* FindTypeByName(const char* name, bool caseInsensitive) { return s_TypeRegistry ? s_TypeRegistry->FindTypeByName(name, caseInsensitive) : nullptr; }
const Type* GetUnregisteredType(int32_t classID) { return s_TypeRegistry->GetUnregisteredType(classID); }
void FindAllDerivedTypes(const Type* base, dynamic_array<const Type*>& out, bool onlyNonAbstract)
{
    if (s_TypeRegistry)
        s_TypeRegistry->FindAllDerivedTypes(base, out, onlyNonAbstract);
}
void InitializeRuntimeTypes(TypeRegistry& registry) { registry.InitializeRuntimeTypes(); }
void CallClassInitializers(TypeRegistry& registry) { registry.CallClassInitializers(); }
void CallClassPostInitializers(TypeRegistry& registry) { registry.CallClassPostInitializers(); }
void CallClassCleanups(TypeRegistry& registry) { registry.CallClassCleanups(); }
