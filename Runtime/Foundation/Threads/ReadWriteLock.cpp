/*
 * Wraps a pthread reader-writer lock set up to favour writers; the try forms return false instead
 * of waiting.
 */
#include "Runtime/Foundation/Threads/ReadWriteLock.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

ReadWriteLock::ReadWriteLock()
{
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // The library default lets a stream of readers starve a writer.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int result = pthread_rwlock_init(&m_Handle, &attr);
    pthread_rwlockattr_destroy(&attr);
    if (result != 0)
        ErrorStringFormat("Could not create a reader-writer lock: %s", strerror(result));
}

ReadWriteLock::~ReadWriteLock() { pthread_rwlock_destroy(&m_Handle); }
// A thread already reading must not lock again: with a writer queued in between, it would wait for
// the writer while the writer waits for it.
void ReadWriteLock::ReadLock() { pthread_rwlock_rdlock(&m_Handle); }
void ReadWriteLock::ReadUnlock() { pthread_rwlock_unlock(&m_Handle); }
void ReadWriteLock::WriteLock() { pthread_rwlock_wrlock(&m_Handle); }
void ReadWriteLock::WriteUnlock() { pthread_rwlock_unlock(&m_Handle); }
bool ReadWriteLock::TryReadLock() { return pthread_rwlock_tryrdlock(&m_Handle) == 0; }
// Fails while anyone holds the lock, including the calling thread as a reader.
bool ReadWriteLock::TryWriteLock() { return pthread_rwlock_trywrlock(&m_Handle) == 0; }
