#pragma once
// A reference count shared between threads: it starts with the creator's reference, and every change is an
// atomic add or subtract with a full barrier, so the thread that drops the last reference sees every write
// made under the others.
#include <atomic>
#include <cstdint>

class AtomicRefCounter
{
public:
    AtomicRefCounter() = default;
    AtomicRefCounter(const AtomicRefCounter&) = delete;
    AtomicRefCounter& operator=(const AtomicRefCounter&) = delete;

    void Retain() { m_Count.fetch_add(1, std::memory_order_seq_cst); }
    // A reference taken only while another is still held: an object whose last one has gone stays gone.
    bool TryRetain()
    {
        int32_t count = m_Count.load(std::memory_order_relaxed);
        while (count > 0)
            if (m_Count.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst, std::memory_order_relaxed))
                return true;
        return false;
    }
    // True when this was the last reference.
    bool Release() { return m_Count.fetch_sub(1, std::memory_order_seq_cst) == 1; }
    int32_t Count() const { return m_Count.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_Count{1};
};
