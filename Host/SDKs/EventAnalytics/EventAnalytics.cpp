/*
 * Builds each tracked event's property set in layers: a copy of the super properties, then the
 * event's own, then the duration if a timer was started under that name. Put does the layering, so
 * a later layer wins; Text and ValueText turn the result into the line given to Call. Configure
 * must enable the object first.
 */
#include "Host/SDKs/EventAnalytics/EventAnalytics.h"

#include <algorithm>

#include "Host/Platform/HostClock.h"

namespace host
{
namespace sdk
{
const char EventAnalytics::kDurationProperty[] = "$duration";

namespace
{
void Put(AnalyticsProperties& set, const std::string& name, const AnalyticsValue& value)
{
    // An existing name keeps its place and takes the new value, so a name appears once in a set
    // built here.
    for (auto& p : set)
        if (p.first == name)
        {
            p.second = value;
            return;
        }
    set.emplace_back(name, value);
}

std::string Text(const AnalyticsProperties& set)
{
    std::string text;
    for (const auto& p : set)
        text += (text.empty() ? "" : ",") + p.first + "=" + ValueText(p.second);
    return text;
}
} // namespace

std::string ValueText(const AnalyticsValue& value)
{
    // One overload per alternative of AnalyticsValue; a type added to the variant needs its own
    // here.
    struct
    {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(int32_t i) const { return Number(static_cast<int64_t>(i)); }
        std::string operator()(float f) const { return Number(f); }
        std::string operator()(bool b) const { return Flag(b); }
    } text;
    return std::visit(text, value);
}

EventAnalytics& EventAnalytics::Get()
{
    static EventAnalytics s_Analytics;
    return s_Analytics;
}

void EventAnalytics::Reset()
{
    SdkFake::Reset();
    m_Enabled = false;
    m_Super.clear();
    m_Person.clear();
    m_Timed.clear();
    m_Tracked.clear();
}

void EventAnalytics::Configure(const std::string& productionToken, const std::string& developmentToken, bool enabled, int32_t optionA, int32_t optionB)
{
    Call("Configure", std::string("production=") + SetOrEmpty(productionToken) + " development=" + SetOrEmpty(developmentToken) + " enabled=" + Flag(enabled) +
                          " options=" + std::to_string(optionA) + "," + std::to_string(optionB));
    // Disabling keeps the super properties and started timers, which apply again once enabled.
    m_Enabled = enabled;
}

void EventAnalytics::Track(const std::string& event, const AnalyticsProperties& properties)
{
    if (!m_Enabled)
        return;
    // With super properties level=1 and mode=a, an event passing level=2 is tracked with level=2
    // and mode=a.
    TrackedEvent tracked{event, m_Super};
    for (const auto& p : properties)
        Put(tracked.properties, p.first, p.second);
    if (const auto it = m_Timed.find(event); it != m_Timed.end())
    {
        // Put last, so it replaces a duration the caller passed. Started at 10.0 and tracked at
        // 12.5, the event gets 2.5; the timer is then erased, so the next one has none unless
        // started again.
        Put(tracked.properties, kDurationProperty, static_cast<float>(HostTimeSinceStartup() - it->second));
        m_Timed.erase(it);
    }
    Call("Track", tracked.properties.empty() ? event : event + " " + Text(tracked.properties));
    MakeRoomInRecord(m_Tracked);
    m_Tracked.push_back(std::move(tracked));
}

void EventAnalytics::StartTimedEvent(const std::string& event)
{
    if (!m_Enabled)
        return;
    Call("StartTimedEvent", event);
    // Starting the same event again restarts its timer.
    m_Timed[event] = HostTimeSinceStartup();
}

void EventAnalytics::RegisterSuperProperty(const std::string& name, const AnalyticsValue& value)
{
    if (!m_Enabled)
        return;
    Call("RegisterSuperProperty", name + "=" + ValueText(value));
    Put(m_Super, name, value);
}

void EventAnalytics::UnregisterSuperProperty(const std::string& name)
{
    if (!m_Enabled)
        return;
    Call("UnregisterSuperProperty", name);
    m_Super.erase(std::remove_if(m_Super.begin(), m_Super.end(), [&](const auto& p) { return p.first == name; }), m_Super.end());
}

void EventAnalytics::SetPersonProperty(const std::string& name, const AnalyticsValue& value)
{
    if (!m_Enabled)
        return;
    Call("SetPersonProperty", name + "=" + ValueText(value));
    Put(m_Person, name, value);
}
} // namespace sdk
} // namespace host
