/*
 * Keeps one URL for the whole process: SetAnalyticsUrl stores it, SkipAnalyticsManager tests
 * whether it is empty and DescribeAnalytics builds both endpoints from it, so it has to be set
 * before the other two are called.
 */
#include "Tools/ContentBuilder/Build/AnalyticsContent.h"

#include <string>

#include "Modules/Networking/Connect/ConnectSettings.h"
#include "Runtime/Objects/Core/ClassTypes.h"

namespace
{
std::string g_AnalyticsUrl;
}

void SetAnalyticsUrl(const char* url)
{
    g_AnalyticsUrl = url ? url : "";
    // Trailing slashes go, so "host/" and "host" both give "host/config"; a URL of nothing but
    // slashes ends up empty and counts as none.
    while (!g_AnalyticsUrl.empty() && g_AnalyticsUrl.back() == '/')
        g_AnalyticsUrl.pop_back();
}

bool SkipAnalyticsManager(const Type* type)
{
    return type == TypeOf(OrvixConnectSettings) && g_AnalyticsUrl.empty();
}

bool DescribeAnalytics(Object& manager)
{
    OrvixConnectSettings* settings = dynamic_object_cast<OrvixConnectSettings>(&manager);
    if (settings == nullptr)
        return false;
    settings->m_Enabled = true;
    settings->m_TestMode = true;
    settings->m_TestConfigUrl = (g_AnalyticsUrl + "/config").c_str();
    settings->m_TestEventUrl = (g_AnalyticsUrl + "/v1/events").c_str();
    settings->m_OrvixAnalyticsSettings.m_Enabled = true;
    return true;
}
