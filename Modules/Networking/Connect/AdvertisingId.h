#pragma once
// The advertising identifier as the connect client asks for it: a listener registers, the provider asks
// the platform for the identifier and delivers (identifier, tracking allowed, error text) to every listener
// waiting, on the caller's thread.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"

namespace OrvixEngine
{
namespace Connect
{
class IAdsIdListener
{
public:
    virtual void OnAdvertisingIdReceived(const CoreString& identifier, bool trackingEnabled, const CoreString& error) = 0;
    virtual ~IAdsIdListener() = default;
};

// The platform's answer: the identifier (empty when there is none) and the tracking flag; false when the
// platform could not be asked.
typedef bool (*AdvertisingIdSource)(EngineAdvertisingRecord& record);

class AdvertisingIdProvider
{
public:
    // Waits the listener for the next answer and asks for one: from the cache while it is at most 120
    // seconds old, else from the platform. The listener is called at most once per registration. True
    // unless the request is in state 1.
    bool RegisterListener(IAdsIdListener* listener);
    // A listener going away before its answer.
    void UnregisterListener(IAdsIdListener* listener);
    // Where answers come from (the platform's facts by default).
    void SetSource(AdvertisingIdSource source);

private:
    void Deliver();

    CoreString m_Identifier{kMemString};
    bool m_TrackingEnabled = false;
    CoreString m_Error;
    float m_CachedAt = 0.0f; // seconds since start-up
    bool m_Cached = false; // nothing on this platform sets it: every request asks anew
    int32_t m_State = 0;
    dynamic_array<IAdsIdListener*> m_Waiting{kMemDefault};
    Mutex m_Lock;
    AdvertisingIdSource m_Source = &EngineAdvertisingInfo;
};

// Made by the runtime initialisation and gone at its clean-up: null before and after.
AdvertisingIdProvider* GetAdvertisingIdProvider();
} // namespace Connect
} // namespace OrvixEngine
