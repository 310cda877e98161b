#pragma once
// The preload list that start-up loads with the managers.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Objects/Managers/GameManager.h"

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
