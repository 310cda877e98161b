#pragma once
// The managers and the preload list that start-up loads, in the form their own subsystems have not yet
// grown beyond: the class, its place in the manager table, and no stored settings. Each moves to its
// subsystem when that one implements it (a second implementation of a class fails the link).
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Objects/Managers/GameManager.h"

#define ORVIX_STARTUP_MANAGER(ClassName) \
    class ClassName : public GlobalGameManager \
    { \
        ORVIX_DECLARE_OBJECT(ClassName, GlobalGameManager) \
        ~ClassName() override; \
    };

ORVIX_STARTUP_MANAGER(GraphicsSettings)
ORVIX_STARTUP_MANAGER(QualitySettings)
#undef ORVIX_STARTUP_MANAGER

// The assets loaded with the managers or a scene: references to the objects the build listed, and the
// names of the files they depend on.
class PreloadData : public NamedObject
{
    ORVIX_DECLARE_OBJECT(PreloadData, NamedObject)
    ~PreloadData() override;

    void GetAssetList(dynamic_array<int32_t>& out) const;
    dynamic_array<PPtr<Object>>& GetAssetsInternal() { return m_Assets; }
    dynamic_array<CoreString>& GetDependenciesInternal() { return m_Dependencies; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Assets, "m_Assets");
        transfer.Align();
        transfer.Transfer(m_Dependencies, "m_Dependencies");
        transfer.Align();
    }

private:
    dynamic_array<PPtr<Object>> m_Assets;
    dynamic_array<CoreString> m_Dependencies;
};
