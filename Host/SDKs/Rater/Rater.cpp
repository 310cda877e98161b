#include "Host/SDKs/Rater/Rater.h"

#include "Host/Platform/HostClock.h"

namespace host
{
namespace sdk
{
Rater& Rater::Get()
{
    static Rater s_Rater;
    return s_Rater;
}

void Rater::Reset()
{
    SdkFake::Reset();
    m_Conditions.clear();
    m_UseSystemReview = m_CustomDialog = m_Inited = false;
    m_Displays = 0;
    m_LastDisplay = -1.0;
    systemReview = nullptr;
}

void Rater::Init(const std::string& storeUrl, const std::vector<int32_t>& conditions, const std::vector<std::string>& texts, bool useSystemReview)
{
    std::string list;
    for (int32_t c : conditions)
        list += (list.empty() ? "" : ",") + std::to_string(c);
    Call("Init", "conditions=" + list + " url=" + storeUrl + " texts=" + std::to_string(texts.size()) + " systemReview=" + Flag(useSystemReview));
    m_Conditions = conditions;
    m_UseSystemReview = useSystemReview;
    m_Inited = true;
}

void Rater::Show()
{
    Call("Show");
    if (!m_Inited)
        return;
    // Conditions: three of the package's own, the delay after launch twice, the delay between displays.
    const double now = HostTimeSinceStartup();
    const double afterLaunch = m_Conditions.size() > 3 ? m_Conditions[3] : 0;
    const double between = m_Conditions.size() > 5 ? m_Conditions[5] : 0;
    if (now < afterLaunch || (m_LastDisplay >= 0 && now - m_LastDisplay < between))
        return;
    Display();
}

void Rater::ForceShow()
{
    Call("ForceShow");
    Display();
}

void Rater::SetCustomDialog(bool value)
{
    Call("SetCustomDialog", Flag(value));
    m_CustomDialog = value;
}

void Rater::Display()
{
    ++m_Displays;
    m_LastDisplay = HostTimeSinceStartup();
    if (m_UseSystemReview && !m_CustomDialog && systemReview)
        systemReview();
}
} // namespace sdk
} // namespace host
