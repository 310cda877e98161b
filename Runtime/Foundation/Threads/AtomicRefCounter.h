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
    // True when this was the last reference.
    bool Release() { return m_Count.fetch_sub(1, std::memory_order_seq_cst) == 1; }
    int32_t Count() const { return m_Count.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_Count{1};
};
