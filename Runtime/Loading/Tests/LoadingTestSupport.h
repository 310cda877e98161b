#pragma once
// The loading tests' environment: the object model as start-up brings it up, a temporary data folder with
// a global file system, and a persistent manager per test.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"

extern Type g_TypeRecord_TestReferrer;

// A stored class with a reference and a number; optionally dereferences its target while being read.
class TestReferrer : public NamedObject
{
    ORVIX_DECLARE_OBJECT(TestReferrer, NamedObject)
    PPtr<Object> m_Target;
    PPtr<Object> m_Weak;
    int32_t m_Number = 0;
    Object* m_SeenWhileReading = nullptr;
    static inline bool s_DereferenceWhileReading = false;
    static inline std::vector<int32_t> s_AwakeOrder;

    void AwakeFromLoad(AwakeFromLoadMode) override { s_AwakeOrder.push_back(GetInstanceID()); }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Target, "m_Target", kStrongPPtrMetaFlag);
        transfer.Transfer(m_Weak, "m_Weak");
        transfer.Transfer(m_Number, "m_Number");
        if constexpr (TransferFunction::IsReading())
            if (s_DereferenceWhileReading)
                m_SeenWhileReading = m_Target.Get();
    }
};

class LoadingTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return m_Root + "/" + name; }
    // A fresh manager, as a new run of the player would have (objects made so far are left alone).
    void RestartManager();
    // Destroys every registered object the test made or loaded (game objects with their components).
    void DestroyEverything();
    GameObject* MakeGameObject(ObjectFileWriter& writer, const char* name, int64_t goID, int64_t transformID, Transform* parent = nullptr);

    std::string m_Root;
    PathNamePersistentManager* m_Manager = nullptr;
};
