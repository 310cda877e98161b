/*
 * Blocks threads until another thread hands them a signal, on a futex under Linux and on a POSIX
 * semaphore elsewhere. On Linux one atomic word holds both the free signals and the sleepers, so a
 * signal that finds no sleeper skips the system call. The capped functions at the end keep their
 * own signed count in front of a semaphore and touch it only to sleep or to release sleepers.
 */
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
constexpr uint64_t kOneWaiter = 1ull << 32;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the futex word is the state's low half");

long Futex(std::atomic<uint64_t>& state, int op, uint32_t value)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state), op, value, nullptr, nullptr, 0);
}
} // namespace

Semaphore::Semaphore() : m_State(0), m_Created(false)
{
    Create();
}

Semaphore::~Semaphore() = default;

void Semaphore::Create()
{
    // This also zeroes the waiter half, so no thread may be sleeping here: on waking it would
    // subtract itself from zero.
    m_State.store(0);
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
    uint64_t state = m_State.load(std::memory_order_acquire);
    while (true)
    {
        if (static_cast<uint32_t>(state) > 0)
        {
            if (m_State.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel))
                return;
            continue;
        }
        // Counted as a waiter before the sleep, which happens only while no signal is left: a signaller
        // either sees this waiter in its own update or has left a signal the futex finds.
        if (!m_State.compare_exchange_weak(state, state + kOneWaiter, std::memory_order_acq_rel))
            continue;
        // The kernel sleeps only if the signal half is still 0. The result is ignored because an
        // interrupted, early or refused sleep leads back to the loop, which looks for a signal
        // again.
        Futex(m_State, FUTEX_WAIT_PRIVATE, 0);
        state = m_State.fetch_sub(kOneWaiter, std::memory_order_acq_rel) - kOneWaiter;
    }
}

void Semaphore::Signal(int32_t count)
{
    if (!m_Created)
    {
        ErrorString("Signalling a semaphore that was destroyed.");
        return;
    }
    // A negative count would widen to a huge unsigned value and disturb the waiter half.
    if (count <= 0)
        return;
    // With two sleepers and a count of 3, both can wake and take a signal each, and the third
    // stays in the word for a later wait.
    const uint64_t before = m_State.fetch_add(static_cast<uint64_t>(count), std::memory_order_acq_rel);
    if ((before >> 32) != 0)
        Futex(m_State, FUTEX_WAKE_PRIVATE, static_cast<uint32_t>(count));
}

bool Semaphore::TryWait()
{
    if (!m_Created)
        return false;
    uint64_t state = m_State.load(std::memory_order_acquire);
    while (static_cast<uint32_t>(state) > 0)
        if (m_State.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel))
            return true;
    return false;
}
#else
// Create() reads the flag to decide whether an old handle needs destroying, so it must start out
// false.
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
            // A count of 1 drops to 0 and the thread goes on; a count of 0 drops to -1 and the
            // thread sleeps until a signal releases it.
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
        // Added in 64 bits, so a large n cannot overflow before the cap applies.
        next = static_cast<int32_t>(std::min<int64_t>(s.m_Cap, static_cast<int64_t>(old) + n));
        if (next == old)
            return;
    } while (!s.m_Count.compare_exchange_weak(old, next));

    // Only the part of the rise below zero frees sleepers. From -3 with n = 5 and a cap of 1, next
    // is 1 and 3 are released; with n = 2, next is -1 and 2 are released.
    const int32_t released = std::min(next, 0) - std::min(old, 0);
    if (released > 0)
        s.m_Semaphore.Signal(released);
}
