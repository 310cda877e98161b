#pragma once
// A module-wide singleton allocated under a memory label, created at a chosen moment and destroyed by the
// runtime clean-up. Declare one at file scope:
//     static RuntimeStatic<AllCameras> s_AllCameras(kMemRenderer, "Camera", "AllCameras");
#include <cstddef>
#include <cstdint>
#include <new>

#include "Runtime/Foundation/Memory/MemoryManager.h"

enum RuntimeStaticCreationMode : int32_t
{
    kRuntimeStaticCreateImmediately = 0, // inside the constructor, during static initialisation
    kRuntimeStaticCreateOnInitialize = 1, // by the runtime initialisations
    kRuntimeStaticCreateOnFirstUse = 2, // by the accessor
};

class RuntimeStaticBase
{
public:
    enum : size_t { kNameCapacity = 32 };

    RuntimeStaticBase(const RuntimeStaticBase&) = delete;
    RuntimeStaticBase& operator=(const RuntimeStaticBase&) = delete;

    bool IsNull() const { return __atomic_load_n(&m_Object, __ATOMIC_ACQUIRE) == nullptr; }
    MemoryLabel GetLabel() const { return m_Label; }
    const char* GetAreaName() const { return m_AreaName; }
    const char* GetObjectName() const { return m_ObjectName; }
    RuntimeStaticCreationMode GetCreationMode() const { return m_Mode; }

protected:
    typedef void (*ConstructFunction)(void* memory);
    typedef void (*DestructFunction)(void* object);

    // Names are descriptive only: copied, cut to 31 characters, null read as empty.
    RuntimeStaticBase(MemoryLabel label, size_t size, size_t alignment, ConstructFunction construct,
        DestructFunction destruct, const char* areaName, const char* objectName, RuntimeStaticCreationMode mode,
        int32_t order);
    // Static storage: destroyed objects are the runtime clean-up's business, never the exit's.
    ~RuntimeStaticBase() = default;

    void* GetPointer()
    {
        void* object = __atomic_load_n(&m_Object, __ATOMIC_ACQUIRE);
        if (object == nullptr && m_Mode == kRuntimeStaticCreateOnFirstUse)
            object = CreateOnFirstUse();
        return object;
    }

private:
    void Create();
    void Destroy();
    void* CreateOnFirstUse();
    static void InitializeCallback(void* self);
    static void CleanupCallback(void* self);

    void* m_Object;
    MemoryLabel m_Label;
    uint64_t m_Alignment;
    char m_AreaName[kNameCapacity];
    char m_ObjectName[kNameCapacity];
    uint64_t m_Size;
    ConstructFunction m_Construct;
    DestructFunction m_Destruct;
    RuntimeStaticCreationMode m_Mode;
};

template<class T>
class RuntimeStatic : public RuntimeStaticBase
{
public:
    explicit RuntimeStatic(MemoryLabel label, const char* areaName = nullptr, const char* objectName = nullptr,
        RuntimeStaticCreationMode mode = kRuntimeStaticCreateOnInitialize, int32_t order = 0)
        : RuntimeStaticBase(label, sizeof(T), alignof(T) > 16 ? alignof(T) : 16, &Construct, &Destruct, areaName,
            objectName, mode, order)
    {
    }

    // Null before creation and after the runtime clean-up (creation on first use aside).
    T* Get() { return static_cast<T*>(GetPointer()); }
    T* operator->() { return Get(); }
    T& operator*() { return *Get(); }

private:
    static void Construct(void* memory) { new (memory) T(); }
    static void Destruct(void* object) { static_cast<T*>(object)->~T(); }
};
