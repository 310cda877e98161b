#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

#include <cstdlib>

#include "Runtime/Foundation/Logging/LogAssert.h"

// Constant-initialised, so a static initialiser in any unit can register before this unit's own run.
static constinit RuntimeInitializeRegistry s_RuntimeInitializeRegistry;

RuntimeInitializeRegistry& GetRuntimeInitializeRegistry() { return s_RuntimeInitializeRegistry; }

void RuntimeInitializeRegistry::Register(RuntimeInitializeFunction initialize, RuntimeCleanupFunction cleanup,
    int32_t order, void* userData)
{
    if (m_Count >= kMaxEntries)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0,
            "RegisterRuntimeInitializeAndCleanup::Register has reached the limit %d MaxLimit %d",
            static_cast<int>(m_Count), static_cast<int>(kMaxEntries));
        exit(-1);
    }
    RuntimeInitializeEntry& entry = m_Entries[m_Count++];
    entry.order = order;
    entry.userData = userData;
    entry.initialize = initialize;
    entry.cleanup = cleanup;
    entry.done = false;
}

void RuntimeInitializeRegistry::ExecuteInitializations()
{
    // Insertion sort: at most 500 entries, mostly in few order classes, and no heap before the memory
    // manager is up.
    const int32_t count = m_Count;
    for (int32_t i = 1; i < count; ++i)
    {
        RuntimeInitializeEntry moving = m_Entries[i];
        int32_t j = i;
        for (; j > 0 && m_Entries[j - 1].order > moving.order; --j)
            m_Entries[j] = m_Entries[j - 1];
        m_Entries[j] = moving;
    }

    // The count is re-read on every step: an initialise function may register more entries.
    for (int32_t i = 0; i < m_Count; ++i)
    {
        RuntimeInitializeEntry& entry = m_Entries[i];
        if (entry.initialize == nullptr || entry.done)
            continue;
        entry.initialize(entry.userData);
        // Registrations made inside the call only append, so the entry has not moved.
        m_Entries[i].done = true;
    }
}

void RuntimeInitializeRegistry::ExecuteCleanups()
{
    for (int32_t i = m_Count - 1; i >= 0; --i)
    {
        const RuntimeInitializeEntry& entry = m_Entries[i];
        if (entry.cleanup != nullptr)
            entry.cleanup(entry.userData);
    }
}

void RuntimeInitializeRegistry::Rearm(RuntimeInitializeFunction initialize, void* userData)
{
    for (int32_t i = 0; i < m_Count; ++i)
        if (m_Entries[i].initialize == initialize && m_Entries[i].userData == userData)
            m_Entries[i].done = false;
}

void RegisterRuntimeInitializeAndCleanup(RuntimeInitializeFunction initialize, RuntimeCleanupFunction cleanup,
    int32_t order, void* userData)
{
    s_RuntimeInitializeRegistry.Register(initialize, cleanup, order, userData);
}

void ExecuteRuntimeInitializations() { s_RuntimeInitializeRegistry.ExecuteInitializations(); }
void ExecuteRuntimeCleanups() { s_RuntimeInitializeRegistry.ExecuteCleanups(); }
