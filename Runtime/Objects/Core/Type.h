#pragma once
// Native type records, the type registry and the is-a test.
//
// Runtime type indices are assigned depth-first over the class forest, so every class's subtree is one
// contiguous index range [index, index + descendantCount): testing "is T or derived from T" is one
// subtraction and one unsigned comparison.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

class Object;

enum ObjectCreationMode : int32_t
{
    kCreateObjectDefault = 0,
    kCreateObjectFromLoadingThread = 1,
    kCreateObjectRegistryLocked = 2,
};

typedef Object* (*ObjectFactoryFunction)(MemoryLabel label, ObjectCreationMode mode);
typedef void (*TypeCallback)();

struct Type;

struct TypeAttribute
{
    const Type* attributeType;
    const void* value;
};

enum : uint32_t
{
    kTypeIndexUnassigned = 0x80000000u,
};

enum : int32_t
{
    kUndefinedClassID = -1,
};

struct Type
{
    const Type* base;
    ObjectFactoryFunction factory;
    const char* name;
    const char* nameSpace;
    int32_t classID;
    int32_t size;
    uint32_t runtimeTypeIndex;
    int32_t descendantCount;
    bool isAbstract;
    bool isSealed;
    const TypeAttribute* attributes;
    int64_t attributeCount;

    // Both type indices must be assigned (after InitializeRuntimeTypes).
    bool IsDerivedFrom(const Type* other) const
    {
        return runtimeTypeIndex - other->runtimeTypeIndex < static_cast<uint32_t>(other->descendantCount);
    }
    bool HasAttribute(const Type* attributeType) const;
};

// The state of every class's static record before registration fills it.
#define ORVIX_UNREGISTERED_TYPE_RECORD \
    { nullptr, nullptr, "[UNREGISTERED]", "", kUndefinedClassID, -1, kTypeIndexUnassigned, 0, false, false, nullptr, 0 }

// What a class hands to the registry: its type fields, its static record and its class callbacks.
struct TypeRegistrationDesc
{
    Type init;
    Type* type;
    TypeCallback initCallback;
    TypeCallback postInitCallback;
    TypeCallback cleanupCallback;
    // The destructor frees only memory (no registry, managed handles or log listeners), so it may run on
    // the batch-deletion thread.
    bool destructorIsThreadSafe;
};

inline bool IsDerivedFromTypeIndex(uint32_t runtimeTypeIndex, const Type* base)
{
    return runtimeTypeIndex - base->runtimeTypeIndex < static_cast<uint32_t>(base->descendantCount);
}

class TypeRegistry
{
public:
    TypeRegistry();
    ~TypeRegistry();
    TypeRegistry(const TypeRegistry&) = delete;
    TypeRegistry& operator=(const TypeRegistry&) = delete;

    void RegisterClassType(const TypeRegistrationDesc& desc);
    void RegisterNonObjectType(int32_t classID, Type* record, const char* name, const char* nameSpace);

    const Type* FindTypeByClassID(int32_t classID) const;
    const Type* FindTypeByName(const char* name, bool caseInsensitive) const;
    // Placeholder record for a class ID no class registered; created on first request, never null.
    const Type* GetUnregisteredType(int32_t classID);
    void FindAllDerivedTypes(const Type* base, dynamic_array<const Type*>& out, bool onlyNonAbstract) const;

    void InitializeRuntimeTypes();
    bool RuntimeTypesInitialized() const { return m_RuntimeTypesInitialized; }
    uint32_t GetRuntimeTypeCount() const { return static_cast<uint32_t>(m_RuntimeTypes.size()); }
    const Type* GetRuntimeType(uint32_t index) const { return index < m_RuntimeTypes.size() ? m_RuntimeTypes[index] : nullptr; }
    bool IsDestructorThreadSafe(uint32_t runtimeTypeIndex) const;

    void CallClassInitializers();
    void CallClassPostInitializers();
    void CallClassCleanups();

private:
    struct Impl;
    Impl* m_Impl;
    dynamic_array<const Type*> m_RuntimeTypes;
    bool m_RuntimeTypesInitialized = false;
};

// The process-wide registry, created by the object model's runtime initialisation.
TypeRegistry* GetTypeRegistry();
void CreateTypeRegistry();
void DestroyTypeRegistry();

const Type* FindTypeByClassID(int32_t classID);
const Type* FindTypeByName(const char* name, bool caseInsensitive = false);
const Type* GetUnregisteredType(int32_t classID);
void FindAllDerivedTypes(const Type* base, dynamic_array<const Type*>& out, bool onlyNonAbstract);
void InitializeRuntimeTypes(TypeRegistry& registry);
void CallClassInitializers(TypeRegistry& registry);
void CallClassPostInitializers(TypeRegistry& registry);
void CallClassCleanups(TypeRegistry& registry);

// The no-reference-scan class attribute; no class registers this record.
extern const Type g_NoReferenceScanAttributeType;
