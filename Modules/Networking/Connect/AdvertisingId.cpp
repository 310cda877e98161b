#include "Modules/Networking/Connect/AdvertisingId.h"

#include <algorithm>

#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Platform/PlatformTime.h"

namespace OrvixEngine
{
namespace Connect
{
namespace
{
const float kCacheSeconds = 120.0f;
RuntimeStatic<AdvertisingIdProvider> s_Provider(kMemManager);
} // namespace

bool AdvertisingIdProvider::RegisterListener(IAdsIdListener* listener)
{
    bool answered = false;
    AdvertisingIdSource source;
    {
        Mutex::AutoLock lock(m_Lock);
        if (listener != nullptr)
            m_Waiting.push_back(listener);
        if (m_Cached)
        {
            if (static_cast<float>(GetTimeSinceStartup()) - m_CachedAt <= kCacheSeconds)
                answered = true;
            else
                m_Cached = false;
        }
        source = m_Source;
    }
    if (!answered)
    {
        // The platform is asked outside the lock: it may take a moment.
        EngineAdvertisingRecord record;
        if (source(record))
        {
            Mutex::AutoLock lock(m_Lock);
            m_Identifier = record.identifier;
            m_TrackingEnabled = record.trackingEnabled;
            answered = true;
        }
    }
    if (answered)
        Deliver();
    Mutex::AutoLock lock(m_Lock);
    return m_State != 1;
}

void AdvertisingIdProvider::UnregisterListener(IAdsIdListener* listener)
{
    Mutex::AutoLock lock(m_Lock);
    m_Waiting.erase(std::remove(m_Waiting.begin(), m_Waiting.end(), listener), m_Waiting.end());
}

void AdvertisingIdProvider::SetSource(AdvertisingIdSource source)
{
    Mutex::AutoLock lock(m_Lock);
    m_Source = source ? source : &EngineAdvertisingInfo;
}

void AdvertisingIdProvider::Deliver()
{
    // The waiting list is taken out before the calls: a listener that registers again from its callback
    // waits for the next answer instead of being called from a list that is being emptied under it.
    dynamic_array<IAdsIdListener*> waiting(kMemDefault);
    CoreString identifier, error;
    bool tracking;
    {
        Mutex::AutoLock lock(m_Lock);
        waiting.swap(m_Waiting);
        identifier = m_Identifier;
        error = m_Error;
        tracking = m_TrackingEnabled;
    }
    for (IAdsIdListener* listener : waiting)
        listener->OnAdvertisingIdReceived(identifier, tracking, error);
}

AdvertisingIdProvider* GetAdvertisingIdProvider() { return s_Provider.Get(); }
} // namespace Connect
} // namespace OrvixEngine
