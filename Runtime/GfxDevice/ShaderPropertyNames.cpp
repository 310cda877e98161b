#include "Runtime/GfxDevice/ShaderPropertyNames.h"

#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/ReadWriteLock.h"

namespace
{
const char* const kNoName = "<noninit>";

struct PendingName
{
    ShaderPropertyName* out;
    const char* name;
};

uint32_t HashName(const char* name)
{
    uint32_t hash = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        hash = (hash ^ *p) * 16777619u;
    return hash;
}

// Open addressing over identifiers (-1 empty); the texts live in the name list, whose index is the
// identifier. Names are never removed while the registry lives.
struct PropertyNameRegistry
{
    ReadWriteLock lock;
    dynamic_array<char*> names{kMemDynamicArray};
    dynamic_array<int32_t> buckets{kMemShader};

    int32_t Find(const char* name, uint32_t hash) const
    {
        if (buckets.empty())
            return -1;
        const size_t mask = buckets.size() - 1;
        for (size_t i = hash & mask, step = 1;; i = (i + step++) & mask)
        {
            const int32_t id = buckets[i];
            if (id < 0)
                return -1;
            if (strcmp(names[id], name) == 0)
                return id;
        }
    }

    void Insert(int32_t id, uint32_t hash)
    {
        const size_t mask = buckets.size() - 1;
        size_t i = hash & mask;
        for (size_t step = 1; buckets[i] >= 0; i = (i + step++) & mask)
        {
        }
        buckets[i] = id;
    }

    // Keeps the table at most half full.
    void GrowIfNeeded()
    {
        if ((names.size() + 1) * 2 <= buckets.size())
            return;
        buckets.resize(buckets.empty() ? 64 : buckets.size() * 2);
        for (int32_t& bucket : buckets)
            bucket = -1;
        for (size_t id = 0; id < names.size(); ++id)
            Insert(static_cast<int32_t>(id), HashName(names[id]));
    }

    int32_t Register(const char* name)
    {
        const uint32_t hash = HashName(name);
        {
            ReadWriteLock::AutoReadLock read(lock);
            const int32_t found = Find(name, hash);
            if (found >= 0)
                return found;
        }
        const size_t length = strlen(name);
        char* copy = static_cast<char*>(AllocateWithLabelDefaultOptions(length + 1, kMemShader, 16, __FILE__, __LINE__));
        if (copy == nullptr)
            return kShaderPropertyNameUnset;
        memcpy(copy, name, length + 1);
        ReadWriteLock::AutoWriteLock write(lock);
        // Another thread may have registered the name since the read.
        const int32_t found = Find(name, hash);
        if (found >= 0)
        {
            FreeWithLabel(copy, kMemShader);
            return found;
        }
        GrowIfNeeded();
        const int32_t id = static_cast<int32_t>(names.size());
        names.push_back(copy);
        Insert(id, hash);
        return id;
    }

    ~PropertyNameRegistry()
    {
        for (char* name : names)
            FreeWithLabel(name, kMemShader);
    }
};

PropertyNameRegistry* s_Registry = nullptr;
// Requests made before the registry exists; single-threaded static initialisation only.
dynamic_array<PendingName>* s_Pending = nullptr;

void InitializeRegistry(void*)
{
    s_Registry = OrvixNew<PropertyNameRegistry>(kMemShader);
    s_Registry->Register("");
    if (dynamic_array<PendingName>* pending = s_Pending)
    {
        s_Pending = nullptr;
        for (const PendingName& request : *pending)
            ShaderPropertyNameInit(*request.out, request.name);
        OrvixDelete(pending, kMemShader);
    }
}

void CleanupRegistry(void*)
{
    OrvixDelete(s_Registry, kMemShader);
    s_Registry = nullptr;
}

RuntimeInitializeAndCleanupRegistrar s_RegistryRegistrar(&InitializeRegistry, &CleanupRegistry, 0);
} // namespace

void ShaderPropertyNameInit(ShaderPropertyName& out, const char* name)
{
    if (name == nullptr || strcmp(name, kNoName) == 0)
    {
        out = kShaderPropertyNameUnset;
        return;
    }
    PropertyNameRegistry* registry = s_Registry;
    if (registry == nullptr)
    {
        if (s_Pending == nullptr)
            s_Pending = OrvixNew<dynamic_array<PendingName>>(kMemShader, kMemShader);
        s_Pending->push_back(PendingName{&out, name});
        return;
    }
    out = registry->Register(name);
}

const char* ShaderPropertyNameGetName(ShaderPropertyName name)
{
    PropertyNameRegistry* registry = s_Registry;
    if (registry == nullptr || name < 0)
        return kNoName;
    ReadWriteLock::AutoReadLock read(registry->lock);
    return static_cast<size_t>(name) < registry->names.size() ? registry->names[name] : kNoName;
}

int32_t GetShaderPropertyNameCount()
{
    PropertyNameRegistry* registry = s_Registry;
    if (registry == nullptr)
        return 0;
    ReadWriteLock::AutoReadLock read(registry->lock);
    return static_cast<int32_t>(registry->names.size());
}
