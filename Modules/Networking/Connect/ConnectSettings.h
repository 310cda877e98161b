/*
 * Declares the settings manager as a group of member records, each with a Transfer of its own, and
 * an outer Transfer that runs them in a fixed order. One function per record serves reading and
 * writing alike, so the sequence of Transfer and Align calls together with the names is the stored
 * layout. Reset is virtual, which lets the manager restore its records through base pointers. The
 * records point back at the manager and the manager points at its own members, so both are tied to
 * one address.
 */
#pragma once
// The build's stored settings of the engine's online services: the connect client's test switches and one
// sub-record per service. Only the test switches, the ads record's m_Enabled and the analytics and
// performance records' m_Enabled have readers; the rest is loaded and kept.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class OrvixConnectSettings;

// The common part of a sub-record. A template cannot be virtual, so there is no Transfer here:
// each derived record transfers m_Enabled itself, at the place its own layout gives it.
class BaseConnectSettings
{
public:
    virtual ~BaseConnectSettings() = default;
    virtual void SetOwner(OrvixConnectSettings* settings) { owner = settings; }
    // CrashReportingSettings and PerformanceReportingSettings use this version as it stands, so a
    // reset of the crash record clears its switch and leaves both URLs.
    virtual void Reset() { m_Enabled = false; }
    // Part of every sub-record's interface; none of this engine's sub-records has anything to apply.
    virtual void Apply() {}

    OrvixConnectSettings* owner = nullptr;
    bool m_Enabled = false;
};

class CrashReportingSettings : public BaseConnectSettings
{
    ORVIX_DECLARE_SERIALIZE(CrashReportingSettings)
    CoreString m_EventUrl;
    CoreString m_NativeEventUrl;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_EventUrl, "m_EventUrl");
        transfer.Align();
        transfer.Transfer(m_NativeEventUrl, "m_NativeEventUrl");
        transfer.Align();
        // The switch comes after the two URLs here, while the other four records store it first.
        // Moving it would change the stored layout.
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Align();
    }
};

// Two flags this engine keeps without reading.
class UnusedConnectSettings : public BaseConnectSettings
{
    ORVIX_DECLARE_SERIALIZE(UnusedConnectSettings)
    bool m_Second = false;
    void Reset() override { m_Enabled = m_Second = false; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Transfer(m_Second, "m_Second");
        transfer.Align();
    }
};

class OrvixAnalyticsSettings : public BaseConnectSettings
{
    ORVIX_DECLARE_SERIALIZE(OrvixAnalyticsSettings)
    bool m_InitializeOnStartup = true;
    bool m_TestMode = false;
    CoreString m_TestEventUrl;
    CoreString m_TestConfigUrl;
    // Leaves the two test URLs alone and puts m_InitializeOnStartup back to true, its default, not
    // to false like the other switches.
    void Reset() override
    {
        m_Enabled = false;
        m_InitializeOnStartup = true;
        m_TestMode = false;
    }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Transfer(m_InitializeOnStartup, "m_InitializeOnStartup");
        transfer.Transfer(m_TestMode, "m_TestMode");
        // The three bools are stored side by side with one alignment after them; an Align between
        // them would move the fields that follow.
        transfer.Align();
        transfer.Transfer(m_TestEventUrl, "m_TestEventUrl");
        transfer.Align();
        transfer.Transfer(m_TestConfigUrl, "m_TestConfigUrl");
        transfer.Align();
        transfer.Align();
    }
};

class OrvixAdsSettings : public BaseConnectSettings
{
    ORVIX_DECLARE_SERIALIZE(OrvixAdsSettings)
    bool m_InitializeOnStartup = true;
    bool m_TestMode = false;
    CoreString m_GameId;
    void Reset() override
    {
        m_Enabled = false;
        m_InitializeOnStartup = true;
        m_TestMode = false;
        // The game id is the one text that a reset removes; the URLs of the other records and of
        // the manager stay.
        m_GameId.clear();
    }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Transfer(m_InitializeOnStartup, "m_InitializeOnStartup");
        transfer.Transfer(m_TestMode, "m_TestMode");
        transfer.Align();
        transfer.Transfer(m_GameId, "m_GameId");
        transfer.Align();
    }
};

class PerformanceReportingSettings : public BaseConnectSettings
{
    ORVIX_DECLARE_SERIALIZE(PerformanceReportingSettings)
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Align();
    }
};

class OrvixConnectSettings : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(OrvixConnectSettings, GlobalGameManager)
public:
    ~OrvixConnectSettings() override;
    void Reset() override { ResetToDefaults(); }
    // Clears the switches and resets every sub-record; the URLs stay.
    void ResetToDefaults();

    OrvixAnalyticsSettings& GetAnalyticsSettings() { return m_OrvixAnalyticsSettings; }
    const OrvixAnalyticsSettings& GetAnalyticsSettings() const { return m_OrvixAnalyticsSettings; }
    OrvixAdsSettings& GetAdsSettings() { return m_OrvixAdsSettings; }
    const OrvixAdsSettings& GetAdsSettings() const { return m_OrvixAdsSettings; }
    PerformanceReportingSettings& GetPerformanceReportingSettings() { return m_PerformanceReportingSettings; }
    const PerformanceReportingSettings& GetPerformanceReportingSettings() const { return m_PerformanceReportingSettings; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    CrashReportingSettings m_CrashReportingSettings;
    UnusedConnectSettings m_UnusedSettings;
    OrvixAnalyticsSettings m_OrvixAnalyticsSettings;
    OrvixAdsSettings m_OrvixAdsSettings;
    PerformanceReportingSettings m_PerformanceReportingSettings;
    // Filled by the constructor with the addresses of the five members above, in their order. A
    // record added to the class needs an entry here too, or it gets neither an owner nor a reset.
    BaseConnectSettings* subRecords[5];
    bool m_Enabled = false;
    bool m_TestMode = false;
    CoreString m_TestEventUrl;
    CoreString m_TestConfigUrl;
    int32_t m_TestInitMode = 0;
};

template<class TransferFunction>
void OrvixConnectSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // None of the fields below is an object reference, so a remapping transfer ends after the base
    // class.
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Transfer(m_TestMode, "m_TestMode");
        transfer.Align();
        transfer.Transfer(m_TestEventUrl, "m_TestEventUrl");
        transfer.Align();
        transfer.Transfer(m_TestConfigUrl, "m_TestConfigUrl");
        transfer.Align();
        transfer.Transfer(m_TestInitMode, "m_TestInitMode");
        transfer.Align();
        // The five records are stored under their class names, not under the names of the members
        // that hold them. A renamed class therefore needs its old text kept here.
        transfer.Transfer(m_CrashReportingSettings, "CrashReportingSettings");
        transfer.Transfer(m_UnusedSettings, "UnusedConnectSettings");
        transfer.Transfer(m_OrvixAnalyticsSettings, "OrvixAnalyticsSettings");
        transfer.Transfer(m_OrvixAdsSettings, "OrvixAdsSettings");
        transfer.Transfer(m_PerformanceReportingSettings, "PerformanceReportingSettings");
    }
}

// Slot 21, or null when the player data has none (the connect client then never starts).
OrvixConnectSettings* GetConnectSettings();
