#pragma once
// Recursive mutex: the same thread may lock it again; each lock needs its unlock.
#include <pthread.h>

class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();
    bool TryLock(); // never waits
    void LockUnlock() { Lock(); Unlock(); } // waits until the mutex is free

    class AutoLock
    {
    public:
        explicit AutoLock(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
        ~AutoLock() { m_Mutex.Unlock(); }
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;

    private:
        Mutex& m_Mutex;
    };

private:
    pthread_mutex_t m_Handle;
};

// The free-function form. MutexConstruct builds a mutex in raw storage and MutexDestroy ends it; a Mutex
// declared as a C++ object is already constructed and is not passed to either.
Mutex* MutexConstruct(void* storage);
void MutexDestroy(Mutex& m);
inline void MutexLock(Mutex& m) { m.Lock(); }
inline void MutexUnlock(Mutex& m) { m.Unlock(); }
inline void MutexUnlockShared(Mutex& m) { m.Unlock(); }
inline bool MutexTryLock(Mutex& m) { return m.TryLock(); }
inline void MutexLockUnlock(Mutex& m) { m.LockUnlock(); }
