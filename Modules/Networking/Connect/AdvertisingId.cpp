#include "Modules/Networking/Connect/AdvertisingId.h"

#include <algorithm>

namespace OrvixEngine
{
namespace Connect
{
void AdvertisingIdProvider::RegisterListener(IAdsIdListener* listener)
{
    if (listener == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Waiting.push_back(listener);
        // Asked anew every time: the user may reset the identifier or limit tracking at any moment.
        EngineAdvertisingRecord record;
        if (!m_Source(record))
            return;
        m_Identifier = record.identifier;
        m_TrackingEnabled = record.trackingEnabled;
        m_Error.clear();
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
