#pragma once
// Player settings in manager slot 0 for one test: the ones in place when there are, else a new set after
// Reset; the values a test changes through it come back at its end.
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"

class ScopedPlayerSettings
{
public:
    ScopedPlayerSettings()
    {
        m_Settings = GetPlayerSettingsPtr();
        if (m_Settings == nullptr)
        {
            m_Made = ObjectProduce<PlayerSettings>();
            m_Made->Reset();
            SetGameManager(kPlayerSettingsSlot, m_Made);
            m_Settings = m_Made;
        }
        m_SavedColorSpace = m_Settings->m_ActiveColorSpace;
    }
    ~ScopedPlayerSettings()
    {
        m_Settings->m_ActiveColorSpace = m_SavedColorSpace;
        if (m_Made)
        {
            SetGameManager(kPlayerSettingsSlot, nullptr);
            DestroyObjectAndFree(m_Made);
        }
    }
    ScopedPlayerSettings(const ScopedPlayerSettings&) = delete;
    ScopedPlayerSettings& operator=(const ScopedPlayerSettings&) = delete;

    PlayerSettings* operator->() { return m_Settings; }

private:
    PlayerSettings* m_Settings = nullptr;
    PlayerSettings* m_Made = nullptr;
    int32_t m_SavedColorSpace = 0;
};
