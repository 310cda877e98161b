#pragma once
// The event-analytics SDK's stand-in: configured with two tokens, an enable flag and two options; tracks
// events with typed properties (a timed event gains its elapsed seconds), super properties added to every
// later event, and a person profile. Every call but Configure does nothing while disabled.
#include <map>
#include <variant>

#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
typedef std::variant<std::string, int32_t, float, bool> AnalyticsValue;
typedef std::vector<std::pair<std::string, AnalyticsValue>> AnalyticsProperties;
std::string ValueText(const AnalyticsValue& value);

class EventAnalytics : public SdkFake
{
public:
    static EventAnalytics& Get();
    EventAnalytics() : SdkFake("eventanalytics") {}

    static const char kDurationProperty[];

    void Configure(const std::string& productionToken, const std::string& developmentToken, bool enabled, int32_t optionA, int32_t optionB);
    void Track(const std::string& event, const AnalyticsProperties& properties);
    void StartTimedEvent(const std::string& event);
    void RegisterSuperProperty(const std::string& name, const AnalyticsValue& value);
    void UnregisterSuperProperty(const std::string& name);
    void SetPersonProperty(const std::string& name, const AnalyticsValue& value);

    bool Enabled() const { return m_Enabled; }
    // What was tracked lately (as the calls' record keeps), each with its properties (super properties and
    // duration included), in order.
    struct TrackedEvent
    {
        std::string name;
        AnalyticsProperties properties;
    };
    const std::vector<TrackedEvent>& Tracked() const { return m_Tracked; }
    const AnalyticsProperties& Person() const { return m_Person; }
    void Reset() override;

private:
    bool m_Enabled = false;
    AnalyticsProperties m_Super, m_Person;
    std::map<std::string, double> m_Timed;
    std::vector<TrackedEvent> m_Tracked;
};
} // namespace sdk
} // namespace host
