#include "Runtime/Foundation/Modules/RuntimeStatic.h"

#include <cstring>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Mutex.h"

static void CopyName(char (&destination)[RuntimeStaticBase::kNameCapacity], const char* source)
{
    size_t length = source ? strnlen(source, RuntimeStaticBase::kNameCapacity - 1) : 0;
    if (length)
        memcpy(destination, source, length);
    destination[length] = '\0';
}

RuntimeStaticBase::RuntimeStaticBase(MemoryLabel label, size_t size, size_t alignment, ConstructFunction construct,
    DestructFunction destruct, const char* areaName, const char* objectName, RuntimeStaticCreationMode mode,
    int32_t order)
    : m_Object(nullptr), m_Label(label), m_Alignment(alignment), m_Size(size), m_Construct(construct),
      m_Destruct(destruct), m_Mode(mode)
{
    CopyName(m_AreaName, areaName);
    CopyName(m_ObjectName, objectName);
    if (mode == kRuntimeStaticCreateImmediately)
        Create();
    RegisterRuntimeInitializeAndCleanup(mode == kRuntimeStaticCreateOnInitialize ? &InitializeCallback : nullptr,
        &CleanupCallback, order, this);
}

void RuntimeStaticBase::Create()
{
    if (m_Object != nullptr)
        return;
    void* memory = AllocateWithLabel(m_Size, m_Alignment, m_Label, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return; // reported by the memory manager
    m_Construct(memory);
    __atomic_store_n(&m_Object, memory, __ATOMIC_RELEASE);
}

void RuntimeStaticBase::Destroy()
{
    void* object = m_Object;
    if (object == nullptr)
        return;
    m_Destruct(object);
    FreeWithLabel(object, m_Label);
    __atomic_store_n(&m_Object, nullptr, __ATOMIC_RELEASE);
}

// First use may come from any thread; the lock keeps two of them from building two objects.
void* RuntimeStaticBase::CreateOnFirstUse()
{
    static Mutex s_CreateMutex;
    Mutex::AutoLock lock(s_CreateMutex);
    Create();
    return m_Object;
}

void RuntimeStaticBase::InitializeCallback(void* self) { static_cast<RuntimeStaticBase*>(self)->Create(); }
// A static made by the initialisation is made again by the next one: a runtime started anew in the same
// process (a host that restarts the engine, a test run repeated) finds it as the first start did.
void RuntimeStaticBase::CleanupCallback(void* self)
{
    RuntimeStaticBase* runtimeStatic = static_cast<RuntimeStaticBase*>(self);
    runtimeStatic->Destroy();
    if (runtimeStatic->m_Mode == kRuntimeStaticCreateOnInitialize)
        GetRuntimeInitializeRegistry().Rearm(&InitializeCallback, self);
}
