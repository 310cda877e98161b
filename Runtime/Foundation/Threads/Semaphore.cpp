#include "Runtime/Foundation/Threads/Semaphore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

Semaphore::Semaphore() : m_Created(false)
{
    Create();
}

Semaphore::~Semaphore()
{
    if (m_Created)
        sem_destroy(&m_Handle);
}

void Semaphore::Create()
{
    if (m_Created)
        sem_destroy(&m_Handle);
    m_Created = sem_init(&m_Handle, 0, 0) == 0;
    if (!m_Created)
        ErrorStringFormat("Could not create a semaphore: %s", strerror(errno));
}

void Semaphore::Destroy()
{
    if (m_Created)
        sem_destroy(&m_Handle);
    m_Created = false;
}

void Semaphore::WaitForSignal()
{
    if (!m_Created)
    {
        ErrorString("Waiting on a semaphore that was destroyed.");
        return;
    }
    while (sem_wait(&m_Handle) != 0 && errno == EINTR)
    {
    }
}

void Semaphore::Signal(int32_t count)
{
    if (!m_Created)
    {
        ErrorString("Signalling a semaphore that was destroyed.");
        return;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        if (sem_post(&m_Handle) != 0)
        {
            ErrorStringFormat("Could not signal a semaphore: %s", strerror(errno));
            return;
        }
    }
}

bool Semaphore::TryWait()
{
    if (!m_Created)
        return false;
    while (true)
    {
        if (sem_trywait(&m_Handle) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void CappedSemaphoreInit(CappedSemaphore& s, int32_t cap)
{
    s.m_Count.store(0);
    s.m_Cap = cap;
    s.m_Semaphore.Create();
}

void CappedSemaphoreWait(CappedSemaphore& s)
{
    int32_t count = s.m_Count.load();
    while (true)
    {
        if (count == kCappedSemaphoreShutdownCount)
            break;
        if (s.m_Count.compare_exchange_weak(count, count - 1))
        {
            if (count <= 0)
                s.m_Semaphore.WaitForSignal();
            break;
        }
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void CappedSemaphoreSignal(CappedSemaphore& s, int32_t n)
{
    int32_t old = s.m_Count.load();
    int32_t next;
    do
    {
        // The shutdown count is not a number of waiters: leave it as it is.
        if (old == kCappedSemaphoreShutdownCount)
            return;
        next = static_cast<int32_t>(std::min<int64_t>(s.m_Cap, static_cast<int64_t>(old) + n));
        if (next == old)
            return;
    } while (!s.m_Count.compare_exchange_weak(old, next));

    const int32_t released = std::min(next, 0) - std::min(old, 0);
    if (released > 0)
        s.m_Semaphore.Signal(released);
}
