#include "Runtime/Foundation/Threads/Semaphore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__linux__)
// A counting futex: a signal of n wakes up to n sleepers with one system call, where posting a POSIX
// semaphore wakes one per call, and each wake costs the signalling thread dearly on some machines.
namespace
{
long Futex(std::atomic<int32_t>* word, int op, int32_t value)
{
    return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op, value, nullptr, nullptr, 0);
}
} // namespace

Semaphore::Semaphore() : m_Count(0), m_Waiters(0), m_Created(false)
{
    Create();
}

Semaphore::~Semaphore() = default;

void Semaphore::Create()
{
    m_Count.store(0);
    m_Waiters.store(0);
    m_Created = true;
}

void Semaphore::Destroy()
{
    m_Created = false;
}

void Semaphore::WaitForSignal()
{
    if (!m_Created)
    {
        ErrorString("Waiting on a semaphore that was destroyed.");
        return;
    }
    while (true)
    {
        int32_t count = m_Count.load(std::memory_order_acquire);
        while (count > 0)
            if (m_Count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
                return;
        // Registered before the sleep, which happens only while the count is still 0: a signaller
        // either sees this waiter or has raised the count the futex checks.
        m_Waiters.fetch_add(1, std::memory_order_seq_cst);
        Futex(&m_Count, FUTEX_WAIT_PRIVATE, 0);
        m_Waiters.fetch_sub(1, std::memory_order_relaxed);
    }
}

void Semaphore::Signal(int32_t count)
{
    if (!m_Created)
    {
        ErrorString("Signalling a semaphore that was destroyed.");
        return;
    }
    if (count <= 0)
        return;
    m_Count.fetch_add(count, std::memory_order_seq_cst);
    if (m_Waiters.load(std::memory_order_seq_cst) > 0)
        Futex(&m_Count, FUTEX_WAKE_PRIVATE, count);
}

bool Semaphore::TryWait()
{
    if (!m_Created)
        return false;
    int32_t count = m_Count.load(std::memory_order_acquire);
    while (count > 0)
        if (m_Count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
            return true;
    return false;
}
#else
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

#endif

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
