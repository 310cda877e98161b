#pragma once
// Counting semaphores: a plain one (count 0 at creation, waits without time-out) and the capped one that
// wakes worker threads, whose count never exceeds its cap.
#include <atomic>
#include <cstdint>
#include <semaphore.h>

class Semaphore
{
public:
    Semaphore(); // created with count 0
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Create();  // a fresh semaphore with count 0 (one that exists is released first)
    void Destroy(); // release and clear; waits and signals on a cleared semaphore are reported and ignored
    void Reset() { Create(); }
    void WaitForSignal();
    // Releases `count` signals; waiting threads are woken in one call.
    void Signal(int32_t count = 1);
    bool TryWait(); // takes one signal when there is one, never waits
    bool IsCreated() const { return m_Created; }

private:
#if defined(__linux__)
    // Signals not yet taken in the low half (the futex word), sleeping threads in the high half: one
    // word, so a signal reads the waiters from its own update and touches nothing after it but the wake.
    std::atomic<uint64_t> m_State;
#else
    sem_t m_Handle;
#endif
    bool m_Created;
};

inline void SemaphoreCreate(Semaphore& s) { s.Create(); }
inline void SemaphoreDestroy(Semaphore& s) { s.Destroy(); }
inline void SemaphoreReset(Semaphore& s) { s.Reset(); }
inline void SemaphoreWait(Semaphore& s) { s.WaitForSignal(); }
inline void SemaphoreSignal(Semaphore& s) { s.Signal(); }

// The count turns negative by the number of waiting threads. The wait ends at once when the count is
// kCappedSemaphoreShutdownCount, which an owner stores to let every later waiter through.
constexpr int32_t kCappedSemaphoreShutdownCount = static_cast<int32_t>(0x80000001u);

struct CappedSemaphore
{
    explicit CappedSemaphore(int32_t cap = 1) : m_Count(0), m_Cap(cap) {}

    std::atomic<int32_t> m_Count;
    int32_t m_Cap;
    Semaphore m_Semaphore;
};

void CappedSemaphoreInit(CappedSemaphore& s, int32_t cap);
void CappedSemaphoreWait(CappedSemaphore& s);
void CappedSemaphoreSignal(CappedSemaphore& s, int32_t n = 1);
