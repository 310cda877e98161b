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
    bool IsWithoutReferenceScan() const override { return true; }

    void GetAssetList(dynamic_array<int32_t>& out) const;
    dynamic_array<PPtr<Object>>& GetAssetsInternal() { return m_Assets; }
    dynamic_array<ConstantString>& GetDependenciesInternal() { return m_Dependencies; }
    void GetDependencyNames(dynamic_array<CoreString>& out) const;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Assets, "m_Assets");
        transfer.Align();
        TransferDependencies(transfer);
        transfer.Align();
    }

private:
    // Stored as a "vector" of "string"; the names read are interned, so many preload lists naming the
    // same bundles share their text.
    template<class TransferFunction>
    void TransferDependencies(TransferFunction& transfer)
    {
        dynamic_array<CoreString> names(kMemTempAlloc);
        GetDependencyNames(names);
        transfer.Transfer(names, "m_Dependencies");
        if constexpr (TransferFunction::IsReading())
        {
            m_Dependencies.clear();
            m_Dependencies.resize(names.size());
            for (size_t i = 0; i < names.size(); ++i)
                m_Dependencies[i].Assign(names[i].c_str(), kMemString);
        }
    }

    dynamic_array<PPtr<Object>> m_Assets;
    dynamic_array<ConstantString> m_Dependencies;
};
