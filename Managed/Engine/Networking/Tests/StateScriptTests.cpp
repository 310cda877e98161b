// A network view observing a script packs and applies its state through the script's
// "OnSerializeNetworkView", handed a BitStream over the packer and the message info.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Net/BitStream.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Networking/Networking.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/StatePacker.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace StateScriptTests
{
// The scripting bridge this executable runs on is set up once, by the remote-call tests beside this file.

int32_t s_Value = 0;
std::vector<std::string> s_Heard;
mr::Ref<OrvixEngine::BitStream> s_LastStream;

class Synced : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Synced, OrvixEngine::MonoBehaviour)
    // The managed stream's value operations are the scripting API's; this script reaches the packer directly.
    void OnSerializeNetworkView(mr::Ref<OrvixEngine::BitStream> stream, OrvixEngine::NetworkMessageInfo& info)
    {
        StatePacker* packer = reinterpret_cast<StatePacker*>(stream->m_Ptr);
        s_LastStream = stream;
        s_Heard.push_back((packer->IsReading() ? "read " : "write ") + std::to_string(info.m_TimeStamp) + " " + std::to_string(info.m_ViewID.b));
        packer->Serialize(s_Value);
    }
};
MR_DESCRIBE(Synced, "TestScripts.dll", "StateScripts")
{
    MR_CTOR();
    MR_METHOD(OnSerializeNetworkView);
}

TEST(StateScriptTest, AScriptPacksAndAppliesItsOwnStateWithTheMessageInfo)
{
    s_Heard.clear();
    NetworkManager* manager = ObjectProduce<NetworkManager>();
    SetGameManager(kNetworkManagerSlot, manager);
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Synced", classes);
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(script);
    MonoBehaviourSetScript(*script, MonoScriptCreateForClass(Synced::StaticClass())->GetInstanceID());
    NetworkView view;
    view.gameObject = go;
    view.viewID = NetworkViewID{0, 9, NetworkViewID::kScene};
    view.observed = script;
    view.synchronization = NetworkView::kUnreliable;

    s_Value = 42;
    host::net::BitStream stream;
    std::vector<uint8_t> newState;
    EXPECT_TRUE(manager->PackState(view, stream, nullptr, newState, kNetMsgStateUpdate));
    ASSERT_TRUE(s_LastStream);
    EXPECT_EQ(s_LastStream->m_Ptr, 0) << "the packer's handle outlives the call";

    // The receiver's script reads the value back, with the info the message came with.
    s_Value = 0;
    host::net::BitStream in(stream.GetData(), stream.GetNumberOfBytesUsed());
    in.IgnoreBits(8 + 8 * sizeof(host::net::GetTimeMS()) + 8);
    NetworkViewID id;
    ASSERT_TRUE(DeserializeViewIDCompact(in, id));
    EXPECT_EQ(id, view.viewID);
    NetworkMessageInfo info;
    info.timestamp = 1.5;
    info.viewID = view.viewID;
    manager->UnpackState(view, in, info, kNetMsgStateUpdate);
    EXPECT_EQ(s_Value, 42);
    EXPECT_TRUE(view.lastState.empty());
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"write -1.000000 9", "read 1.500000 9"}));

    // An inactive game object's script is not asked.
    go->Deactivate();
    EXPECT_FALSE(manager->PackState(view, stream, nullptr, newState, kNetMsgStateUpdate));
    EXPECT_EQ(s_Heard.size(), 2u);
    s_LastStream = nullptr;
    DestroyObjectChecked(go, true);
    SetGameManager(kNetworkManagerSlot, nullptr);
    DestroyObjectAndFree(manager);
}
} // namespace StateScriptTests
