#pragma once
// The advertising identifier as the connect client asks for it: a listener registers, the provider asks
// the platform for the identifier and delivers (identifier, tracking allowed, error text) to every listener
// waiting, on the caller's thread.
#include <mutex>
#include <vector>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"

namespace OrvixEngine
{
namespace Connect
{
class IAdsIdListener
{
public:
    virtual ~IAdsIdListener() = default;
    virtual void OnAdvertisingIdReceived(const CoreString& identifier, bool trackingEnabled, const CoreString& error) = 0;
};

// The platform's answer: the identifier (empty when there is none) and the tracking flag; false when the
// platform could not be asked.
typedef bool (*AdvertisingIdSource)(EngineAdvertisingRecord& record);

class AdvertisingIdProvider
{
public:
    // Waits the listener for the next answer and asks the platform for one; the listener is called at most
    // once per registration.
    void RegisterListener(IAdsIdListener* listener);
    // A listener going away before its answer.
    void UnregisterListener(IAdsIdListener* listener);
    // Where answers come from (the platform's facts by default).
    void SetSource(AdvertisingIdSource source);

private:
    void Deliver();

    std::mutex m_Lock;
    std::vector<IAdsIdListener*> m_Waiting;
    AdvertisingIdSource m_Source = &EngineAdvertisingInfo;
    CoreString m_Identifier;
    CoreString m_Error;
    bool m_TrackingEnabled = false;
};

AdvertisingIdProvider& GetAdvertisingIdProvider();
} // namespace Connect
} // namespace OrvixEngine
