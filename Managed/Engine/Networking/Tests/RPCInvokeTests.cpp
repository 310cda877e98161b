// Arriving remote calls run as script methods: parameters decoded by their declared types, mismatches
// refused with one message, the message info filled in, and "OnNetworkInstantiate" over a hierarchy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Net/BitStream.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Networking/Networking.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/NetworkRPCInvoke.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Testing/LogCapture.h"

namespace RPCInvokeTests
{
using host::net::BitStream;
using mr::Ref;
using System::Array;
using System::String;

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment(true));

// Record of the calls that reached a script, shared by the script classes below and cleared in
// SetUp. Tests that loop over cases clear it again per round.
std::vector<std::string> s_Heard;

// One method per kind of signature the invoker has to deal with: no parameters, the message info,
// scalars, arrays, an unsupported type, an exception and a coroutine.
class Receiver : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Receiver, OrvixEngine::MonoBehaviour)
    void Plain() { s_Heard.push_back("plain"); }
    void Info(OrvixEngine::NetworkMessageInfo info)
    {
        // Shows the middle part of the view ID, the one Invoke fills with 5.
        s_Heard.push_back("info " + std::to_string(info.m_TimeStamp) + " " + std::to_string(info.m_Sender.index) + " " + std::to_string(info.m_ViewID.b));
    }
    void Mixed(int32_t i, bool b, float f, Ref<String> s, OrvixEngine::Vector3 v, OrvixEngine::NetworkPlayer p)
    {
        // Writing z alone is enough: it comes out as 3 when x and y were read before it. The bool
        // prints as 1 or 0.
        s_Heard.push_back("mixed " + std::to_string(i) + " " + std::to_string(b) + " " + std::to_string(f) + " " + (s ? s->ToUtf8() : "null") + " " +
                          std::to_string(v.z) + " " + std::to_string(p.index));
    }
    void Ints(Ref<Array<int32_t>> values)
    {
        std::string text = "ints";
        for (int32_t i = 0; i < values->get_Length(); ++i)
            text += " " + std::to_string(values->Data()[i]);
        s_Heard.push_back(text);
    }
    void Texts(Ref<Array<String>>) { s_Heard.push_back("texts"); }
    void TextThenInt(Ref<String> s, int32_t i)
    {
        const std::string text = s ? s->ToUtf8() : "null";
        // Reports the length and whether the text is nothing but x, which keeps the expected line
        // short for thousands of characters.
        s_Heard.push_back(std::to_string(text.size()) + " " + (text.find_first_not_of('x') == std::string::npos ? "x" : "other") + " " + std::to_string(i));
    }
    void Wide(double) { s_Heard.push_back("wide"); }
    void Raises() { mr::ThrowInvalidOperation("the call went wrong"); }
    Ref<System::Collections::IEnumerator> Steps()
    {
        // Runs up to the co_yield on the first step; "step 2" would be heard after a resume.
        s_Heard.push_back("step 1");
        co_yield nullptr;
        s_Heard.push_back("step 2");
    }
    void OnNetworkInstantiate(OrvixEngine::NetworkMessageInfo info)
    {
        // The three parts of the view ID are added up, so a single 0 in the text stands for an
        // all-zero ID.
        s_Heard.push_back("instantiated " + std::to_string(info.m_TimeStamp) + " " + std::to_string(info.m_Sender.index) + " " +
                          std::to_string(info.m_ViewID.a + info.m_ViewID.b + info.m_ViewID.c));
    }
};

// Invoke looks methods up by name, so a method missing from this list could not be found.
MR_DESCRIBE(Receiver, "TestScripts.dll", "RPCScripts")
{
    MR_CTOR();
    MR_METHOD(Plain);
    MR_METHOD(Info);
    MR_METHOD(Mixed);
    MR_METHOD(Ints);
    MR_METHOD(Texts);
    MR_METHOD(TextThenInt);
    MR_METHOD(Wide);
    MR_METHOD(Raises);
    MR_METHOD(Steps);
    MR_METHOD(OnNetworkInstantiate);
}

// Takes its game object away, scripts and children with it, the moment it hears the call.
class Vanisher : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Vanisher, OrvixEngine::MonoBehaviour)
    void OnNetworkInstantiate()
    {
        s_Heard.push_back("vanished");
        // The object goes away while its own method is still running, so nothing may touch the
        // script after this line.
        OrvixEngine::Object::DestroyImmediate(get_gameObject());
    }
};
MR_DESCRIBE(Vanisher, "TestScripts.dll", "RPCScripts")
{
    MR_CTOR();
    MR_METHOD(OnNetworkInstantiate);
}

// Has no OnNetworkInstantiate, so the walk over a hierarchy has to pass it without a call.
class QuietScript : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(QuietScript, OrvixEngine::MonoBehaviour)
};
MR_DESCRIBE(QuietScript, "TestScripts.dll", "RPCScripts") { MR_CTOR(); }

std::string Text(const LogCapture& log)
{
    std::string text;
    for (const CapturedLogMessage& m : log.Messages())
        text += m.message + "\n";
    return text;
}

// Start of the refusal message; the method and class names follow it, as in " 'Wide' of
// 'Receiver'."
const char kMismatch[] = "Failed to invoke arriving RPC method because the parameters didn't match the function declaration.";

// Gives each test a fresh object with a Receiver as its first script. TearDown destroys the object
// together with whatever a test has parented to it.
class RPCInvokeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Heard.clear();
        const char* const classes[] = {"Transform", nullptr};
        root = CreateGameObjectWithComponents("Root", classes);
        behaviour = AddScript(root, Receiver::StaticClass());
    }
    void TearDown() override { DestroyObjectChecked(root, true); }

    static MonoBehaviour* AddScript(GameObject* go, mr::Class* klass)
    {
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(script);
        // With a null class the behaviour stays without a managed instance, which is how a missing
        // script is set up.
        if (klass)
            ScriptingCreateWrapperForNative(klass, script);
        return script;
    }
    // Calls with fixed surroundings: the default address resolves to sender -1, the view ID has 5
    // in its middle part, and 2500 milliseconds reach the script as 2.5 seconds.
    bool Invoke(const char* method, BitStream& stream)
    {
        const mr::Method* m = Receiver::StaticClass()->FindMethod(method);
        return InvokeRPC(*behaviour, m, stream, host::net::SystemAddress(), NetworkViewID{0, 5, 0}, 2500, root);
    }

    GameObject* root = nullptr;
    MonoBehaviour* behaviour = nullptr;
};

TEST_F(RPCInvokeTest, ParametersAreDecodedInDeclarationOrder)
{
    // One empty stream serves both calls, because the message info is filled in by the invoker and
    // not read from the stream.
    BitStream empty;
    EXPECT_TRUE(Invoke("Plain", empty));
    EXPECT_TRUE(Invoke("Info", empty));

    BitStream mixed;
    mixed.Write(int32_t(1));
    mixed.WriteBit(true);
    mixed.Write(0.5f);
    host::net::EncodeString("hello", 4096, mixed);
    // The vector travels as three floats in x, y, z order.
    for (float f : {1.0f, 2.0f, 3.0f})
        mixed.Write(f);
    mixed.Write(int32_t(4));
    EXPECT_TRUE(Invoke("Mixed", mixed));

    // Scalars arrive most significant byte first, array elements as they lie in memory.
    const uint8_t ints[] = {0, 0, 0, 2, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    // The count 0, 0, 0, 2 reads as 2. The elements are little-endian: 1, 0, 0, 0 is 1 and FF FF
    // FF 7F is 2147483647.
    BitStream array(ints, sizeof(ints));
    EXPECT_TRUE(Invoke("Ints", array));
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"plain", "info 2.500000 -1 5", "mixed 1 1 0.500000 hello 3.000000 4", "ints 1 2147483647"}));
}

// A string keeps its first 4,095 characters; the parameters after a longer one still read in step.
TEST_F(RPCInvokeTest, LongStringsAreCutAndTheStreamStaysInStep)
{
    // One length exactly at the limit and one beyond it; both must come out as 4095.
    for (size_t length : {size_t(4095), size_t(5000)})
    {
        s_Heard.clear();
        const std::string text(length, 'x');
        BitStream stream;
        // The sender's limit lies above both lengths, so the cut is made on the receiving side.
        host::net::EncodeString(text.c_str(), 65535, stream);
        // Follows the text to prove the position: if the characters cut off were left in the
        // stream, this would not read as 7.
        stream.Write(int32_t(7));
        LogCapture log;
        EXPECT_TRUE(Invoke("TextThenInt", stream)) << length << Text(log);
        EXPECT_EQ(s_Heard, std::vector<std::string>{"4095 x 7"}) << length;
    }
}

TEST_F(RPCInvokeTest, MismatchesAndShortStreamsInvokeNothing)
{
    LogCapture log;
    // Read as a signed 32-bit count this is -1.
    const uint8_t negativeCount[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Announces 9 integers, 36 bytes, with 4 bytes left.
    const uint8_t countPastTheEnd[] = {0, 0, 0, 9, 1, 2, 3, 4};
    // Mixed runs out of data at its first parameter. Texts and Wide get enough bytes, an empty
    // count and a full double, so their refusal is due to the parameter type.
    struct Case
    {
        const char* method;
        std::vector<uint8_t> bytes;
    } cases[] = {{"Mixed", {}}, {"Ints", {negativeCount, negativeCount + 4}}, {"Ints", {countPastTheEnd, countPastTheEnd + 8}},
                 {"Texts", {0, 0, 0, 0}}, {"Wide", {0, 0, 0, 0, 0, 0, 0, 0}}};
    for (const Case& c : cases)
    {
        BitStream stream(c.bytes.data(), c.bytes.size());
        // Emptied per case, so that an earlier refusal cannot pass for this one.
        log.Clear();
        EXPECT_FALSE(Invoke(c.method, stream)) << c.method;
        EXPECT_NE(Text(log).find(std::string(kMismatch) + " '" + c.method + "' of 'Receiver'."), std::string::npos) << Text(log);
    }
    // Checked once after the loop: none of the refused calls may have reached its method.
    EXPECT_TRUE(s_Heard.empty());
}

TEST_F(RPCInvokeTest, AMethodThatRaisesIsLoggedAndFails)
{
    LogCapture log;
    BitStream empty;
    // The exception ends in the invoker, which logs it and returns false instead of letting it
    // pass on to the caller.
    EXPECT_FALSE(Invoke("Raises", empty));
    EXPECT_NE(Text(log).find("the call went wrong"), std::string::npos) << Text(log);
}

// A method declared to return an enumerator runs as a coroutine of the behaviour, its first step at once,
// also on an object that is not active (an instantiated clone may be one).
TEST_F(RPCInvokeTest, AnEnumeratorMethodRunsAsACoroutine)
{
    for (bool active : {true, false})
    {
        s_Heard.clear();
        root->SetActive(active);
        LogCapture log;
        BitStream empty;
        EXPECT_TRUE(Invoke("Steps", empty));
        // The coroutine rests at its yield, so the call has returned true with the first step
        // done.
        EXPECT_EQ(s_Heard, std::vector<std::string>{"step 1"}) << active << Text(log);
        // Drops the waiting coroutine, so that its second step cannot show up in the next round.
        StopAllCoroutines(*behaviour);
    }
}

// Every script of the hierarchy that has the method hears it, with an all-zero view ID and the sender's
// index (-1: not connected); a script without its managed instance is an error that a negative debug
// level silences.
TEST_F(RPCInvokeTest, InstantiatedHierarchiesHearOnNetworkInstantiate)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* child = CreateGameObjectWithComponents("Child", classes);
    TransformSetParent(*child->QueryComponent<Transform>(), root->QueryComponent<Transform>(), 0);
    AddScript(child, Receiver::StaticClass());
    AddScript(child, QuietScript::StaticClass());
    // No class: this is the script that triggers the error checked below.
    AddScript(child, nullptr);
    NetworkManager* manager = ObjectProduce<NetworkManager>();
    SetGameManager(kNetworkManagerSlot, manager);
    for (int32_t level : {0, -1})
    {
        s_Heard.clear();
        manager->SetDebugLevel(level);
        LogCapture log;
        CallOnNetworkInstantiate(*root->QueryComponent<Transform>(), 1500, host::net::SystemAddress());
        // Two equal lines, one from the Receiver on the root and one from the child's. The debug
        // level has no influence on who is called.
        EXPECT_EQ(s_Heard, (std::vector<std::string>{"instantiated 1.500000 -1 0", "instantiated 1.500000 -1 0"})) << level;
        // Compares two truths, so the message has to be present at level 0 and absent at -1.
        EXPECT_EQ(Text(log).find("Network instantiated object, Child, has a missing script component attached") != std::string::npos, level >= 0)
            << level << Text(log);
    }
    // The slot is emptied before the manager is destroyed, so no later lookup finds a freed
    // object.
    SetGameManager(kNetworkManagerSlot, nullptr);
    DestroyObjectAndFree(manager);
}
// A script that destroys its own game object ends the walk of that object only: its later scripts and
// its children are gone, while its siblings still hear the call.
TEST_F(RPCInvokeTest, AScriptDestroyingItsObjectEndsOnlyThatBranchOfTheWalk)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* doomed = CreateGameObjectWithComponents("Doomed", classes);
    GameObject* grandchild = CreateGameObjectWithComponents("Grandchild", classes);
    GameObject* sibling = CreateGameObjectWithComponents("Sibling", classes);
    TransformSetParent(*doomed->QueryComponent<Transform>(), root->QueryComponent<Transform>(), 0);
    TransformSetParent(*grandchild->QueryComponent<Transform>(), doomed->QueryComponent<Transform>(), 0);
    TransformSetParent(*sibling->QueryComponent<Transform>(), root->QueryComponent<Transform>(), 0);
    AddScript(doomed, Vanisher::StaticClass());
    // Placed behind the Vanisher on the same object: by the time its turn comes it is gone and
    // must stay silent.
    AddScript(doomed, Receiver::StaticClass());
    AddScript(grandchild, Receiver::StaticClass());
    AddScript(sibling, Vanisher::StaticClass());
    LogCapture log;
    CallOnNetworkInstantiate(*root->QueryComponent<Transform>(), 1000, host::net::SystemAddress());
    // The root's Receiver speaks first, then the Vanishers of Doomed and Sibling. A further
    // "instantiated" line would mean that a destroyed object or its child had been visited.
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"instantiated 1.000000 -1 0", "vanished", "vanished"})) << Text(log);
    EXPECT_EQ(root->QueryComponent<Transform>()->GetChildCount(), 0u);
}
// A clone whose script destroys it on hearing the call is none by the time the instantiation returns.
TEST_F(RPCInvokeTest, ANetworkInstantiatedCloneItsScriptDestroysComesBackAsNone)
{
    // The root serves as the prefab here. The clone is what gets destroyed, so TearDown can still
    // destroy the root.
    AddScript(root, Vanisher::StaticClass());
    NetworkManager* manager = ObjectProduce<NetworkManager>();
    SetGameManager(kNetworkManagerSlot, manager);
    OrvixGUID guid;
    // The value is arbitrary; it has to be the same in the prefab table and in the stream.
    guid.data[0] = 7;
    manager->GetAssetToPrefab()[guid] = PPtr<GameObject>(root);
    BitStream call; // group, GUID, whole game object, position, rotation, no view IDs
    call.Write(int32_t(0));
    for (uint32_t word : guid.data)
        call.Write(word);
    call.Write(uint8_t(255));
    // Three zeros for the position, then 0, 0, 0, 1, the identity rotation.
    for (float value : {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f})
        call.Write(value);
    call.Write(int32_t(0));
    LogCapture log;
    // The result must be null and not a pointer to the destroyed clone.
    EXPECT_EQ(manager->NetworkInstantiate(call, host::net::SystemAddress(), 0), nullptr);
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"instantiated 0.000000 -1 0", "vanished"})) << Text(log);
    SetGameManager(kNetworkManagerSlot, nullptr);
    DestroyObjectAndFree(manager);
}
} // namespace RPCInvokeTests
