#pragma once
// Recursive mutex: the same thread may lock again; each lock needs its unlock.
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
    bool TryLock();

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

inline void MutexLock(Mutex& m) { m.Lock(); }
inline void MutexUnlock(Mutex& m) { m.Unlock(); }
inline bool MutexTryLock(Mutex& m) { return m.TryLock(); }
