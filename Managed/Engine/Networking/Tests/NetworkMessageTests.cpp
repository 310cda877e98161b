// Connection events reach scripts as engine messages with their integer argument: a script may take it as
// the managed type the message names, as a plain integer, or not at all.
// The runtime is up through the executable's environment (RPCInvokeTests.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Networking/Networking.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Testing/LogCapture.h"

namespace NetworkMessageTests
{
// The handlers append one line per call, so comparing the whole vector checks arguments, order and
// the absence of extra calls. It outlives a test and has to be cleared first.
std::vector<std::string> s_Heard;

// Its handlers cover the accepted signatures: the managed type, a plain integer and no parameter.
class Listener : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Listener, OrvixEngine::MonoBehaviour)
    void OnPlayerConnected(OrvixEngine::NetworkPlayer player) { s_Heard.push_back("connected " + std::to_string(player.index)); }
    void OnFailedToConnect(int32_t error) { s_Heard.push_back("failed " + std::to_string(error)); }
    void OnConnectedToServer() { s_Heard.push_back("joined"); }
    void OnDisconnectedFromServer() { s_Heard.push_back("left"); }
};
MR_DESCRIBE(Listener, "TestScripts.dll", "NetworkMessageScripts")
{
    MR_CTOR();
    MR_METHOD(OnPlayerConnected);
    MR_METHOD(OnFailedToConnect);
    MR_METHOD(OnConnectedToServer);
    MR_METHOD(OnDisconnectedFromServer);
}

TEST(NetworkMessageTest, ScriptsHearConnectionEventsWithTheirArgument)
{
    s_Heard.clear();
    LogCapture log;
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Listener", classes);
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(script);
    // Gives the behaviour its managed class; it must happen before the first message, or no
    // handler would be there to hear it.
    MonoBehaviourSetScript(*script, MonoScriptCreateForClass(Listener::StaticClass())->GetInstanceID());

    SendNetworkMessage(kOnPlayerConnected, 3);
    SendNetworkMessage(kOnFailedToConnect, -5);
    SendNetworkMessage(kOnConnectedToServer, 0);
    // The 19 is sent although the handler takes no parameter: it is dropped and the call still
    // arrives as "left".
    SendNetworkMessage(kOnDisconnectedFromServer, 19);
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"connected 3", "failed -5", "joined", "left"}));
    // Any captured message fails the test, so a handler that was called but complained about is
    // noticed too.
    for (const CapturedLogMessage& m : log.Messages())
        ADD_FAILURE() << m.message;
    DestroyObjectChecked(go, true);
}
} // namespace NetworkMessageTests
