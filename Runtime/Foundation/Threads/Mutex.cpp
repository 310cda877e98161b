/*
 * Wraps a recursive pthread mutex and can also build one in storage the caller provides.
 */
#include "Runtime/Foundation/Threads/Mutex.h"

#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"

Mutex::Mutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With the default type, a thread locking again could deadlock on itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int result = pthread_mutex_init(&m_Handle, &attr);
    pthread_mutexattr_destroy(&attr);
    if (result != 0)
        ErrorStringFormat("Could not create a mutex: %s", strerror(result));
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_Handle);
}

void Mutex::Lock()
{
    pthread_mutex_lock(&m_Handle);
}

void Mutex::Unlock()
{
    pthread_mutex_unlock(&m_Handle);
}

bool Mutex::TryLock()
{
    return pthread_mutex_trylock(&m_Handle) == 0;
}

Mutex* MutexConstruct(void* storage)
{
    return new (storage) Mutex();
}

void MutexDestroy(Mutex& m)
{
    // Ends only the object; the storage still belongs to whoever supplied it.
    m.~Mutex();
}
