#include "Modules/Networking/Connect/AdvertisingId.h"

#include <algorithm>

#include "Runtime/Platform/PlatformTime.h"

namespace OrvixEngine
{
namespace Connect
{
namespace
{
// An answer older than this is asked for again.
constexpr double kCachedSeconds = 120.0;
}

void AdvertisingIdProvider::RegisterListener(IAdsIdListener* listener)
{
    if (listener == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Waiting.push_back(listener);
        if (m_Cached && GetTimeSinceStartup() - m_CachedAt > kCachedSeconds)
            m_Cached = false;
        if (!m_Cached)
        {
            EngineAdvertisingRecord record;
            if (!m_Source(record))
                return;
            m_Identifier = record.identifier;
            m_TrackingEnabled = record.trackingEnabled;
            m_Error.clear();
            m_Cached = true;
            m_CachedAt = GetTimeSinceStartup();
        }
    }
    Deliver();
}

void AdvertisingIdProvider::UnregisterListener(IAdsIdListener* listener)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Waiting.erase(std::remove(m_Waiting.begin(), m_Waiting.end(), listener), m_Waiting.end());
}

void AdvertisingIdProvider::SetSource(AdvertisingIdSource source)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Source = source ? source : &EngineAdvertisingInfo;
    m_Cached = false;
}

void AdvertisingIdProvider::Deliver()
{
    // Listeners are called without the lock: one may register again or go away from its callback.
    std::vector<IAdsIdListener*> waiting;
    CoreString identifier, error;
    bool tracking;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        waiting.swap(m_Waiting);
        identifier = m_Identifier;
        error = m_Error;
        tracking = m_TrackingEnabled;
    }
    for (IAdsIdListener* listener : waiting)
        listener->OnAdvertisingIdReceived(identifier, tracking, error);
}

AdvertisingIdProvider& GetAdvertisingIdProvider()
{
    static AdvertisingIdProvider provider;
    return provider;
}
} // namespace Connect
} // namespace OrvixEngine
