/*
 * Checks process-wide registries through their public calls: message identifiers, scene-loaded
 * callbacks, native plugin events and shader property names. These registries outlive a single
 * test, so the tests either compare with a count taken beforehand or unregister what they added.
 * The shader name tests go from the fixed table to single lookups and then to four threads
 * registering at once. Names added there cannot be withdrawn, which is why each run builds new
 * ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Player/ModuleShaderProperties.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"

namespace
{
// Compares by text rather than by address, so two separate identifiers carrying the same name are
// both counted.
int CountNamed(const char* name)
{
    int count = 0;
    for (const MessageIdentifier* message : GetMessageIdentifiers())
        count += strcmp(message->name, name) == 0;
    return count;
}
} // namespace

TEST(ModuleMessages, EachModuleMessageIsListedOnceWithItsOptionsAndParameter)
{
    struct Row
    {
        // The identifier is held by address, so each row checks the very object that other code
        // refers to.
        const MessageIdentifier* message;
        const char* name;
        int32_t options;
        // Null stands for a message that carries no parameter.
        const Type* parameter;
    };
    const Row rows[] = {
        {&kAnimatorMove, "OnAnimatorMove", 13, nullptr},
        {&kAnimatorMoveBuiltin, "OnAnimatorMoveBuiltin", 0, &g_NonObjectTypeRecord_RootMotionData},
        {&kAnimatorIK, "OnAnimatorIK", 13, &g_NonObjectTypeRecord_int},
        {&kParticleCollisionEvent, "OnParticleCollision", 1, TypeOf(GameObject)},
        {&kParticleTriggerEvent, "OnParticleTrigger", 1, nullptr},
        {&kEnterTrigger, "OnTriggerEnter", 1, TypeOf(Collider)},
        {&kExitTrigger, "OnTriggerExit", 1, TypeOf(Collider)},
        {&kStayTrigger, "OnTriggerStay", 9, TypeOf(Collider)},
        {&kEnterContact, "OnCollisionEnter", 9, &g_NonObjectTypeRecord_Collision},
        {&kExitContact, "OnCollisionExit", 9, &g_NonObjectTypeRecord_Collision},
        {&kStayContact, "OnCollisionStay", 9, &g_NonObjectTypeRecord_Collision},
        {&kJointBreak, "OnJointBreak", 1, &g_NonObjectTypeRecord_float},
        {&kDidVelocityChange, "OnDidVelocityChange", 12, &g_NonObjectTypeRecord_Vector3f},
        {&kCompositeColliderAdded, "OnCompositeColliderAdded", 0, &g_TypeRecord_AbsentCompositeCollider2D},
        {&kCompositeColliderRemoved, "OnCompositeColliderRemoved", 0, &g_TypeRecord_AbsentCompositeCollider2D},
        {&kEnterContact2D, "OnCollisionEnter2D", 9, &g_NonObjectTypeRecord_Collision2D},
        {&kExitContact2D, "OnCollisionExit2D", 9, &g_NonObjectTypeRecord_Collision2D},
        {&kStayContact2D, "OnCollisionStay2D", 9, &g_NonObjectTypeRecord_Collision2D},
        {&kEnterTrigger2D, "OnTriggerEnter2D", 1, &g_TypeRecord_AbsentCollider2D},
        {&kExitTrigger2D, "OnTriggerExit2D", 1, &g_TypeRecord_AbsentCollider2D},
        {&kStayTrigger2D, "OnTriggerStay2D", 1, &g_TypeRecord_AbsentCollider2D},
        {&kJointBreak2D, "OnJointBreak2D", 1, &g_TypeRecord_AbsentJoint2D},
        {&kTerrainChanged, "OnTerrainChanged", 1, &g_NonObjectTypeRecord_int},
        {&kTilemapChanged, "OnTilemapChanged", 0, &g_TypeRecord_AbsentTilemap},
        {&kTilemapTilePreChange, "kOnTilemapTilePreChange", 0, &g_TypeRecord_AbsentTileChangeData},
        {&kTilemapTileChanged, "kOnTilemapTileChanged", 0, &g_TypeRecord_AbsentTileChangeData},
    };
    for (const Row& row : rows)
    {
        // Adds the message name to a failure, since the expectations in the loop share the same
        // source lines for every row.
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.message->name, row.name);
        EXPECT_EQ(row.message->options, row.options);
        // Type records are compared by address; a different record with the same name would not
        // pass.
        EXPECT_EQ(row.message->parameterClass, row.parameter);
        // Exactly one match rules out both a message that never reached the list and one that was
        // listed twice.
        EXPECT_EQ(CountNamed(row.name), 1);
    }
    // The row above expects the plain int record for this message, so the more specific type name
    // can be seen only in this text.
    EXPECT_STREQ(kTerrainChanged.parameterTypeName, "TerrainChangedFlags");
    // The absent modules' records stay unregistered.
    EXPECT_STREQ(g_TypeRecord_AbsentTilemap.name, "[UNREGISTERED]");
    // A class ID of -1 goes with the unregistered name. The rows above can still use such records,
    // because they need only the address.
    EXPECT_EQ(g_TypeRecord_AbsentTilemap.classID, -1);
}

TEST(SceneLoadedCallbacks, RunOnLoadHookIsRegisteredOnceAtRuntimeInitialisation)
{
    SceneLoadedCallbackList& list = GetSceneLoadedCallbacks();
    EXPECT_EQ(list.GetCount(), 1u);
    // Without a run-on-load manager the hook has nothing to run and must not fail.
    list.Invoke(nullptr, nullptr, 2);
}

namespace
{
// Starts at -1, which is neither of the two event values expected below (0 for initialise, 1 for
// shutdown), so a listener that was never called shows up.
int32_t s_LastDeviceEvent = -1;
// Registered without user data, so it has nowhere to report but a file-level variable.
void RecordDeviceEvent(int32_t eventType) { s_LastDeviceEvent = eventType; }
} // namespace

TEST(PluginEvents, EmptyPluginListStillNotifiesDeviceListenersAndKeepsTheRendererOnShutdown)
{
    EXPECT_EQ(GetNativePluginCount(), 0);
    // Gives the calls a valid address to write to. With no plugins, index 0 is as far out of range
    // as -1, and both must report zero definitions.
    int dummy = 0;
    EXPECT_EQ(GetNativePluginAudioEffectDefinitions(0, &dummy), 0);
    EXPECT_EQ(GetNativePluginAudioEffectDefinitions(-1, &dummy), 0);

    // The listeners are the engine callback record's device-event list; one with user data gets it first.
    std::vector<int32_t> withUserData;
    // The unary plus turns the captureless lambda into a plain function pointer, so the same
    // pointer can be given to Register here and to Unregister at the end.
    auto recordWithUserData = +[](void* user, int32_t event) { static_cast<std::vector<int32_t>*>(user)->push_back(event); };
    GetEngineCallbacks().deviceEvent.Register(RecordDeviceEvent);
    GetEngineCallbacks().deviceEvent.Register(recordWithUserData, &withUserData);
    // Initialising stores 16 as the renderer type and sends event 0 to both listeners.
    NativePluginDeviceEvent(nullptr, 16, kNativePluginDeviceInitialize);
    EXPECT_EQ(s_LastDeviceEvent, 0);
    EXPECT_EQ(GetNativePluginRendererType(), 16);
    // Shutdown passes a different renderer, 8, on purpose: the event must reach the listeners
    // while the stored type stays 16.
    NativePluginDeviceEvent(nullptr, 8, kNativePluginDeviceShutdown);
    EXPECT_EQ(s_LastDeviceEvent, 1);
    EXPECT_EQ(GetNativePluginRendererType(), 16);
    // Each event arrived once, in the order sent.
    EXPECT_EQ(withUserData, (std::vector<int32_t>{0, 1}));
    // Both listeners must go before the test returns: the callback record outlives it, and the
    // second entry points at the local vector.
    GetEngineCallbacks().deviceEvent.Unregister(RecordDeviceEvent);
    GetEngineCallbacks().deviceEvent.Unregister(recordWithUserData, &withUserData);
}

TEST(ShaderPropertyNames, ModuleNamesAreNumberedInRequestOrderAndRepeatsShareTheirIdentifier)
{
    const ModuleShaderProperty* table = GetModuleShaderProperties();
    std::map<std::string, ShaderPropertyName> seen;
    // "" takes 0 when the registry starts; the queued requests follow in their order.
    ShaderPropertyName next = 1;
    // Rebuilds the expected numbering by walking the table in order. This holds only if the
    // table's requests were the first to reach the registry after it started.
    for (int32_t i = 0; i < kModuleShaderPropertyCount; ++i)
    {
        SCOPED_TRACE(table[i].name);
        // For a repeated name, emplace leaves the map alone and returns the existing entry, so the
        // first identifier is expected again and next does not advance.
        auto [it, isNew] = seen.emplace(table[i].name, next);
        if (isNew)
            ++next;
        EXPECT_EQ(*table[i].id, it->second);
        EXPECT_STREQ(ShaderPropertyNameGetName(*table[i].id), table[i].name);
    }
    // Counts distinct names, not table rows; repeats do not add to it.
    EXPECT_EQ(seen.size(), 60u);
    // Rows 0 and 2 ask for the same name from two different variables, and both must hold the same
    // identifier.
    EXPECT_EQ(*table[0].id, *table[2].id);
}

TEST(ShaderPropertyNames, RegistryAnswersUnknownAndUnsetNamesWithoutFailing)
{
    // Starts at an arbitrary value to show that the call overwrites what the variable held.
    ShaderPropertyName id = 5;
    ShaderPropertyNameInit(id, "");
    EXPECT_EQ(id, 0);
    ShaderPropertyNameInit(id, "<noninit>");
    EXPECT_EQ(id, kShaderPropertyNameUnset);
    EXPECT_STREQ(ShaderPropertyNameGetName(kShaderPropertyNameUnset), "<noninit>");
    // Identifiers run from 0 to count - 1, so the count itself is the first one nobody has been
    // given.
    EXPECT_STREQ(ShaderPropertyNameGetName(GetShaderPropertyNameCount()), "<noninit>");

    // Case matters; a new name takes the next identifier. Names stay registered for the process, so each
    // run of the test takes its own.
    static int run = 0;
    const std::string suffix = std::to_string(++run);
    // Must be read just before the two registrations. If it is 70, lower gets 70 and upper 71; a
    // name registered in between would shift both.
    const int32_t count = GetShaderPropertyNameCount();
    ShaderPropertyName lower = -1, upper = -1;
    ShaderPropertyNameInit(lower, ("_remnant_color" + suffix).c_str());
    ShaderPropertyNameInit(upper, ("_remnant_Color" + suffix).c_str());
    EXPECT_EQ(lower, count);
    EXPECT_EQ(upper, count + 1);
    // One side is a std::string, so this compares the text and not the addresses.
    EXPECT_EQ(ShaderPropertyNameGetName(upper), "_remnant_Color" + suffix);
}

TEST(ShaderPropertyNames, ThreadsRegisteringTheSameNamesAgreeOnTheirIdentifiers)
{
    constexpr int kThreads = 4;
    constexpr int kNames = 300;
    // 32 bytes are enough for any run: 16 characters of prefix, up to 3 digits for i, an
    // underscore, up to 10 digits for run and the terminator make 31.
    static char names[kNames][32];
    static int run = 0;
    // New names for each run; with repeated ones the count would not rise by kNames below.
    ++run;
    for (int i = 0; i < kNames; ++i)
        snprintf(names[i], sizeof(names[i]), "_RemnantThreaded%d_%d", i, run);
    const int32_t before = GetShaderPropertyNameCount();
    // Sized in full before the threads start. Each thread writes only its own row, so the results
    // need no lock.
    std::vector<std::vector<ShaderPropertyName>> ids(kThreads, std::vector<ShaderPropertyName>(kNames, -1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            // Each thread starts 37 names after the previous one, so they meet the same names at
            // different moments. For thread 3 and i = 200 the index is (200 + 111) % 300 = 11.
            for (int i = 0; i < kNames; ++i)
                ShaderPropertyNameInit(ids[t][i], names[(i + t * 37) % kNames]);
        });
    // Joining makes the threads' results visible here and must come before any of them is read.
    for (std::thread& thread : threads)
        thread.join();
    // 1200 requests may add only 300 entries. As all 300 names differ, no room is left for a
    // second identifier of any name.
    EXPECT_EQ(GetShaderPropertyNameCount(), before + kNames);
    // Repeats the index formula used by the threads; the two must stay the same. ASSERT stops at
    // the first mismatch instead of reporting up to 1200.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kNames; ++i)
            ASSERT_STREQ(ShaderPropertyNameGetName(ids[t][i]), names[(i + t * 37) % kNames]);
}
