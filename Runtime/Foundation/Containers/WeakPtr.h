#pragma once
// Records shared under an atomic count (ThreadSharedObject), and weak pointers: an object and the weak
// pointers to it share one such record that holds the object's address. The object owns one reference and clears the address before releasing it when it
// goes, so a weak pointer reads null from then on. The record is freed under its label by whichever
// thread drops the last reference.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"

template<class T, bool ThreadSafe>
class SharedObject
{
public:
    explicit SharedObject(MemoryLabel label) : m_Label(label), m_RefCount(1) {}

    void AddRef()
    {
        if (ThreadSafe)
            __atomic_fetch_add(&m_RefCount, 1, __ATOMIC_RELAXED);
        else
            ++m_RefCount;
    }
    void Release()
    {
        const int32_t left = ThreadSafe ? __atomic_sub_fetch(&m_RefCount, 1, __ATOMIC_ACQ_REL) : --m_RefCount;
        if (left == 0)
        {
            T* self = static_cast<T*>(this);
            const MemoryLabel label = m_Label;
            self->~T();
            FreeWithLabel(self, label);
        }
    }
    int32_t GetRefCount() const { return ThreadSafe ? __atomic_load_n(&m_RefCount, __ATOMIC_ACQUIRE) : m_RefCount; }
    MemoryLabel GetMemoryLabel() const { return m_Label; }

protected:
    ~SharedObject() = default;
    void ResetShared(MemoryLabel label)
    {
        m_Label = label;
        m_RefCount = 1;
    }

private:
    MemoryLabel m_Label;
    int32_t m_RefCount;
};

template<class T>
class ThreadSharedObject : public SharedObject<T, true>
{
public:
    explicit ThreadSharedObject(MemoryLabel label) : SharedObject<T, true>(label) {}

protected:
    ~ThreadSharedObject() = default;
};

class WeakPtrSharedData : public ThreadSharedObject<WeakPtrSharedData>
{
public:
    explicit WeakPtrSharedData(MemoryLabel label) : ThreadSharedObject<WeakPtrSharedData>(label) {}
    virtual ~WeakPtrSharedData() {}
    virtual void* GetTarget() const = 0;

    friend void WeakPtrSharedDataConstruct(WeakPtrSharedData& record, MemoryLabel label) { record.ResetShared(label); }
};

template<class T>
class WeakPtr
{
public:
    class SharedData : public WeakPtrSharedData
    {
    public:
        SharedData(MemoryLabel label, T* target) : WeakPtrSharedData(label), m_Target(target) {}
        void* GetTarget() const override { return m_Target.load(std::memory_order_acquire); }
        T* Get() const { return m_Target.load(std::memory_order_acquire); }
        // The target calls this when it is destroyed, then drops its reference.
        void ClearTarget() { m_Target.store(nullptr, std::memory_order_release); }

    private:
        std::atomic<T*> m_Target;
    };

    // The record a target makes for itself: reference count 1, the target's own reference.
    static SharedData* CreateSharedData(T* target, MemoryLabel label) { return OrvixNew<SharedData>(label, label, target); }
    // What a target does when it goes.
    static void ReleaseTarget(SharedData* data)
    {
        if (data != nullptr)
        {
            data->ClearTarget();
            data->Release();
        }
    }

    WeakPtr() = default;
    explicit WeakPtr(SharedData* data) : m_Data(data)
    {
        if (m_Data != nullptr)
            m_Data->AddRef();
    }
    WeakPtr(const WeakPtr& other) : WeakPtr(other.m_Data) {}
    WeakPtr(WeakPtr&& other) noexcept : m_Data(other.m_Data) { other.m_Data = nullptr; }
    ~WeakPtr() { Reset(); }
    WeakPtr& operator=(WeakPtr other) noexcept
    {
        SharedData* previous = m_Data;
        m_Data = other.m_Data;
        other.m_Data = previous;
        return *this;
    }

    T* Get() const { return m_Data != nullptr ? m_Data->Get() : nullptr; }
    void Reset()
    {
        if (m_Data != nullptr)
            m_Data->Release();
        m_Data = nullptr;
    }

private:
    SharedData* m_Data = nullptr;
};
