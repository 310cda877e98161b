/*
 * Gathers the settings manager's five sub-records into one array, so that owner set-up and reset
 * are plain loops, and finds the manager in its global slot.
 */
#include "Modules/Networking/Connect/ConnectSettings.h"

#include "Runtime/Objects/Core/ClassTypes.h"

OrvixConnectSettings::OrvixConnectSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      subRecords{&m_CrashReportingSettings, &m_UnusedSettings, &m_OrvixAnalyticsSettings, &m_OrvixAdsSettings,
          &m_PerformanceReportingSettings}
{
    // The records are members of this object, so the owner pointer they get here stays valid as
    // long as they live.
    for (BaseConnectSettings* record : subRecords)
        record->SetOwner(this);
}

OrvixConnectSettings::~OrvixConnectSettings() = default;

void OrvixConnectSettings::ResetToDefaults()
{
    m_Enabled = false;
    m_TestMode = false;
    m_TestInitMode = 0;
    for (BaseConnectSettings* record : subRecords)
        record->Reset();
}

OrvixConnectSettings* GetConnectSettings()
{
    return static_cast<OrvixConnectSettings*>(GetGameManagerByIndex(kOrvixConnectSettingsSlot));
}

ORVIX_IMPLEMENT_CLASS(OrvixConnectSettings, false)
