#pragma once
// A fixed-capacity list of callbacks, each optionally bound to a user-data pointer, called in registration
// order. Lists are changed on the main thread only; whoever invokes a list from other threads serialises
// registration itself.
#include <cstdint>

enum : uint32_t
{
    kMaxCallback = 65,
};

// Reports a registration into a full list (kept out of line so that this header stays light).
void FixedCallbackListReportFull();

// Capacity is kMaxCallback unless a list says otherwise (the per-camera list holds 64).
template<class Signature, uint32_t Capacity = kMaxCallback>
class FixedCallbackList;

template<uint32_t Capacity, class... Args>
class FixedCallbackList<void(Args...), Capacity>
{
public:
    typedef void (*Callback)(Args...);
    typedef void (*CallbackWithUserData)(void* userData, Args...);

    struct Entry
    {
        void (*callback)();
        void* userData;
        bool hasUserData;
    };

    // The plain callback wins when both are given; the user data is kept either way. Returns false when the
    // list is full: the registration is reported and refused.
    bool Register(Callback callback, CallbackWithUserData callbackWithUserData = nullptr, void* userData = nullptr)
    {
        if (m_Count >= Capacity)
        {
            FixedCallbackListReportFull();
            return false;
        }
        Entry& e = m_Entries[m_Count++];
        if (callback != nullptr)
        {
            e.callback = reinterpret_cast<void (*)()>(callback);
            e.hasUserData = false;
        }
        else
        {
            e.callback = reinterpret_cast<void (*)()>(callbackWithUserData);
            e.hasUserData = true;
        }
        e.userData = userData;
        return true;
    }
    bool Register(CallbackWithUserData callback, void* userData) { return Register(nullptr, callback, userData); }

    // Removes the first entry with this callback and user data; the others keep their order.
    void Unregister(Callback callback, void* userData = nullptr) { UnregisterRaw(reinterpret_cast<void (*)()>(callback), userData); }
    void Unregister(CallbackWithUserData callback, void* userData) { UnregisterRaw(reinterpret_cast<void (*)()>(callback), userData); }

    void Invoke(Args... args) const
    {
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            const Entry& e = m_Entries[i];
            if (e.hasUserData)
                reinterpret_cast<CallbackWithUserData>(e.callback)(e.userData, args...);
            else
                reinterpret_cast<Callback>(e.callback)(args...);
        }
    }

    bool IsRegistered(Callback callback, void* userData = nullptr) const { return Find(reinterpret_cast<void (*)()>(callback), userData) >= 0; }
    bool IsRegistered(CallbackWithUserData callback, void* userData) const { return Find(reinterpret_cast<void (*)()>(callback), userData) >= 0; }
    uint32_t GetCount() const { return m_Count; }
    bool IsEmpty() const { return m_Count == 0; }
    const Entry& GetEntry(uint32_t i) const { return m_Entries[i]; }
    void Clear() { m_Count = 0; }

private:
    int Find(void (*callback)(), void* userData) const
    {
        for (uint32_t i = 0; i < m_Count; ++i)
            if (m_Entries[i].callback == callback && m_Entries[i].userData == userData)
                return static_cast<int>(i);
        return -1;
    }
    void UnregisterRaw(void (*callback)(), void* userData)
    {
        int found = Find(callback, userData);
        if (found < 0)
            return;
        for (uint32_t i = static_cast<uint32_t>(found); i + 1 < m_Count; ++i)
            m_Entries[i] = m_Entries[i + 1];
        --m_Count;
    }

    Entry m_Entries[Capacity] = {};
    uint32_t m_Count = 0;
};

template<class Signature, uint32_t Capacity>
bool FixedCallbackListRegister(FixedCallbackList<Signature, Capacity>& list, typename FixedCallbackList<Signature, Capacity>::Callback callback,
    typename FixedCallbackList<Signature, Capacity>::CallbackWithUserData callbackWithUserData, void* userData)
{
    return list.Register(callback, callbackWithUserData, userData);
}

template<class Signature, uint32_t Capacity, class Fn>
void FixedCallbackListUnregister(FixedCallbackList<Signature, Capacity>& list, Fn callback, void* userData)
{
    list.Unregister(callback, userData);
}

template<class Signature, uint32_t Capacity, class... Args>
void FixedCallbackListInvoke(const FixedCallbackList<Signature, Capacity>& list, Args&&... args)
{
    list.Invoke(static_cast<Args&&>(args)...);
}
