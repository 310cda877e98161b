/*
 * Drives the per-module tables of managed class and method handles through two sets of lookup
 * operations that record each request as text. One set finds nearly everything, the other nothing,
 * so the tests can pin the order and number of lookups, which misses are reported, and when a
 * table is built, kept or rebuilt. The installed operations and the tables are process-wide state:
 * a test installs its operations, asks for a table, frees it and then sets the operations back to
 * null, so that the next test builds from scratch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Testing/LogCapture.h"

namespace
{
// A managed side that knows every class but ContactPoint, BoxCollider and Collision, and keeps what it is asked.
// Like the real one it keeps the registered pairs for the process.
struct FakeManagedSide
{
    struct Pair
    {
        void (*build)();
        void (*release)();
    };
    // Shared by the tests, so a test clears it before it counts or indexes lookups. The pairs
    // below are not cleared, because a table registers its pair once for the process and a later
    // build would not bring it back.
    static std::vector<std::string> lookups;
    static std::vector<Pair> pairs;

    static ScriptingClassPtr FindClass(const char* assembly, const char* nameSpace, const char* name)
    {
        // Recording comes first, so the size returned below as a handle is at least 1 and never
        // null. The third lookup yields the handle 3, a number to compare with null and not an
        // address to read through.
        lookups.push_back(std::string(assembly) + ":" + nameSpace + "." + name);
        const std::string n = name;
        // The three misses cover both kinds of entry: ContactPoint is optional and must stay
        // quiet, while BoxCollider and Collision are required and must be reported. Nothing is
        // logged here, so those reports come from the code that fills the table.
        return n == "ContactPoint" || n == "BoxCollider" || n == "Collision" ? nullptr : reinterpret_cast<ScriptingClassPtr>(lookups.size());
    }
    static ScriptingMethodPtr FindMethod(const char*, const char* nameSpace, const char* className, const char* method)
    {
        // The assembly is left out of this text, unlike in the other two lookups, so expectations
        // for methods begin at the namespace.
        lookups.push_back(std::string(nameSpace) + "." + className + "::" + method);
        return reinterpret_cast<ScriptingMethodPtr>(lookups.size());
    }
    static ScriptingMethodPtr FindMethodSilent(const char* assembly, const char* nameSpace, const char* className, const char* method)
    {
        // The prefix lets a test tell a lookup that may fail quietly from an ordinary one.
        lookups.push_back(std::string("silent ") + assembly + ":" + nameSpace + "." + className + "::" + method);
        return nullptr;
    }
    static void RegisterPair(void (*build)(), void (*release)()) { pairs.push_back(Pair{build, release}); }
    // The pairs registered with this release, and the last of them.
    static int CountReleasing(void (*release)(), Pair* last = nullptr)
    {
        // Filters by the release function because other tables register their pairs in the same
        // list.
        int count = 0;
        for (const Pair& pair : pairs)
            if (pair.release == release)
            {
                ++count;
                if (last)
                    *last = pair;
            }
        return count;
    }
};
std::vector<std::string> FakeManagedSide::lookups;
std::vector<FakeManagedSide::Pair> FakeManagedSide::pairs;
// Filled by position: class, method, pair registration, silent method. The two method lookups have
// the same signature, so swapping them would still compile and only change which misses are
// logged.
const ScriptingLookupOps kFakeOps = {&FakeManagedSide::FindClass, &FakeManagedSide::FindMethod, &FakeManagedSide::RegisterPair,
    &FakeManagedSide::FindMethodSilent};

// A managed side without the engine's assemblies: nothing is found, and a logged method lookup reports
// like the scripting layer does.
std::vector<std::string> s_EmptyLookups;
ScriptingClassPtr FindNoClass(const char* assembly, const char* nameSpace, const char* name)
{
    // Silent on a miss, so a message about a missing type comes from the table code, whereas a
    // missing method is reported by the lookup function below.
    s_EmptyLookups.push_back(std::string(assembly) + ":" + nameSpace + "." + name);
    return nullptr;
}
ScriptingMethodPtr FindNoMethodOrLog(const char* assembly, const char* nameSpace, const char* className, const char* method)
{
    s_EmptyLookups.push_back(std::string(assembly) + ":" + nameSpace + "." + className + "::" + method);
    ErrorStringFormat("Unable to find method %s in [%s]%s.%s", method, assembly, nameSpace, className);
    return nullptr;
}
ScriptingMethodPtr FindNoMethod(const char* assembly, const char* nameSpace, const char* className, const char* method)
{
    s_EmptyLookups.push_back("silent " + std::string(assembly) + ":" + nameSpace + "." + className + "::" + method);
    return nullptr;
}
// Dropping the pair is harmless to CountReleasing, which is asked only about the physics table,
// and that one is built only with kFakeOps.
void IgnorePair(void (*)(), void (*)()) {}
const ScriptingLookupOps kEmptyOps = {&FindNoClass, &FindNoMethodOrLog, &IgnorePair, &FindNoMethod};
} // namespace

TEST(ModuleScriptingClasses, PhysicsRecordIsBuiltOnceKeptAndRebuiltAfterTearDown)
{
    FakeManagedSide::lookups.clear();
    SetScriptingLookupOps(&kFakeOps);
    LogCapture log;
    const PhysicsModuleScriptingClasses& first = GetPhysicsModuleScriptingClasses();
    // One lookup per entry. The count is checked again after a second call, where it must still be
    // 11, and after a rebuild, where it becomes 22.
    EXPECT_EQ(FakeManagedSide::lookups.size(), 11u);
    EXPECT_EQ(FakeManagedSide::lookups[0], "OrvixEngine.PhysicsModule.dll:OrvixEngine.BoxCollider");
    EXPECT_EQ(FakeManagedSide::lookups[7], "OrvixEngine.Physics::Raycast");
    // A missing optional class stays null without a message; a missing required one, a shaped collider
    // among them, is reported.
    EXPECT_EQ(first.contactPoint, nullptr);
    EXPECT_EQ(first.boxCollider, nullptr);
    EXPECT_EQ(first.collision, nullptr);
    EXPECT_NE(first.sphereCollider, nullptr);
    // An assertion, since the next two lines index both messages and would read past the end if
    // there were fewer.
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Entries()[0].message, "Unable to find type [OrvixEngine.PhysicsModule.dll]OrvixEngine.BoxCollider");
    EXPECT_EQ(log.Entries()[1].message, "Unable to find type [OrvixEngine.PhysicsModule.dll]OrvixEngine.Collision");

    EXPECT_EQ(&GetPhysicsModuleScriptingClasses(), &first);
    EXPECT_EQ(FakeManagedSide::lookups.size(), 11u);
    FakeManagedSide::Pair pair = {};
    EXPECT_EQ(FakeManagedSide::CountReleasing(&FreePhysicsModuleScriptingClasses, &pair), 1);

    // Managed code torn down and set up again: released, then built anew, the pair still registered once.
    ASSERT_NE(pair.build, nullptr);
    // Goes through the registered pointers, as the managed side would on a reload. Release has to
    // come first: a table that is still built is kept, and the second set of 11 lookups would not
    // take place.
    pair.release();
    pair.build();
    EXPECT_EQ(FakeManagedSide::lookups.size(), 22u);
    GetPhysicsModuleScriptingClasses();
    EXPECT_EQ(FakeManagedSide::CountReleasing(&FreePhysicsModuleScriptingClasses), 1);
    // Frees the table while its operations are still installed, so no handle made up by this test
    // is left for a later one.
    FreePhysicsModuleScriptingClasses();
    SetScriptingLookupOps(nullptr);
}

TEST(ModuleScriptingClasses, AnimationRecordUsesBothNamespaces)
{
    FakeManagedSide::lookups.clear();
    SetScriptingLookupOps(&kFakeOps);
    LogCapture log;
    const AnimationModuleScriptingClasses& record = GetAnimationModuleScriptingClasses();
    // The expected texts at positions 1 and 16 show one table mixing the Animations namespace with
    // the plain one, in a fixed order. No message is due, because the three classes that kFakeOps
    // misses are not required here.
    ASSERT_EQ(FakeManagedSide::lookups.size(), 17u);
    EXPECT_EQ(FakeManagedSide::lookups[1], "OrvixEngine.AnimationModule.dll:OrvixEngine.Animations.AnimationClipPlayable");
    EXPECT_EQ(FakeManagedSide::lookups[16], "OrvixEngine.AnimationModule.dll:OrvixEngine.StateMachineBehaviour");
    EXPECT_NE(record.stateMachineBehaviour, nullptr);
    EXPECT_EQ(log.Count(), 0u);
    FreeAnimationModuleScriptingClasses();
    SetScriptingLookupOps(nullptr);
}

TEST(ModuleScriptingClasses, CoreTableLooksUpEveryEntryInOrderAndLogsOnlyTheRequiredOnes)
{
    s_EmptyLookups.clear();
    SetScriptingLookupOps(&kEmptyOps);
    LogCapture log;
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    // One handle per entry, all null when nothing was found.
    static_assert(sizeof(CoreModuleScriptingClasses) == 161 * sizeof(void*));
    EXPECT_EQ(core.monoBehaviour, nullptr);
    // A new entry moves several numbers together: the 161 in the size check and in both lookup
    // counts, the 85 messages if its miss is reported, and possibly the first, fourth and last
    // texts. With 161 lookups and 85 messages, 76 entries are quiet.
    ASSERT_EQ(s_EmptyLookups.size(), 161u);
    EXPECT_EQ(s_EmptyLookups.front(), "OrvixEngine.CoreModule.dll:OrvixEngine._AndroidJNIHelper");
    EXPECT_EQ(s_EmptyLookups[3], "OrvixEngine.CoreModule.dll:OrvixEngine.Application::CallLogCallback");
    EXPECT_EQ(s_EmptyLookups.back(), "OrvixEngine.TilemapModule.dll:OrvixEngine.Tilemaps.Tile");
    EXPECT_TRUE(std::count(s_EmptyLookups.begin(), s_EmptyLookups.end(),
        "silent OrvixEngine.CoreModule.dll:OrvixEngine.DiagnosticSwitch::AppendDiagnosticSwitchToList"));

    EXPECT_TRUE(log.Has("Unable to find type [OrvixEngine.CoreModule.dll]OrvixEngine.AnimationCurve"));
    EXPECT_TRUE(log.Has("Unable to find method GetRequiredComponents in [OrvixEngine.CoreModule.dll]OrvixEngine.AttributeHelperEngine"));
    EXPECT_TRUE(log.Has("Unable to find method InvokeOnBeforeRender in [OrvixEngine.CoreModule.dll]OrvixEngine.Application"));
    EXPECT_TRUE(log.Has("Unable to find method DoRenderLoop_Internal in [OrvixEngine.CoreModule.dll]OrvixEngine.Experimental.Rendering.RenderPipelineManager"));
    EXPECT_TRUE(log.Has("Unable to find method FireOnPreCull in [OrvixEngine.CoreModule.dll]OrvixEngine.Camera"));
    EXPECT_TRUE(log.Has("Unable to find type [OrvixEngine.CoreModule.dll]OrvixEngine.ContextMenu"));
    // The names are appended to a prefix that already ends in the engine namespace, so a nested
    // one carries only the rest of its path.
    for (const char* quiet : {"Behaviour", "Vector3", "Experimental.Rendering.CullResults", "ExposedReference`1", "YieldInstruction", "Camera"})
        EXPECT_FALSE(log.Has(std::string("Unable to find type [OrvixEngine.CoreModule.dll]OrvixEngine.") + quiet)) << quiet;
    // One message per entry that is not looked up silently.
    EXPECT_EQ(log.Count(), 85u);
    // A table full of nulls still counts as built if operations were installed, so asking again
    // returns the same record and repeats none of the 161 failed lookups.
    EXPECT_EQ(&GetCoreModuleScriptingClasses(), &core);
    EXPECT_EQ(s_EmptyLookups.size(), 161u);
    FreeCoreModuleScriptingClasses();
    SetScriptingLookupOps(nullptr);
}

TEST(ModuleScriptingClasses, ModuleTablesLookInTheirOwnAssembly)
{
    struct Case
    {
        // The getters return different record types, so captureless lambdas drop the result and
        // give them all one function pointer type.
        void (*get)();
        void (*release)();
        const char* first;
        size_t entries;
        // Entries minus messages is the number of quiet lookups: 6 and 1 for text rendering leave
        // 5, while 4 and 4 for the connect module leave none.
        size_t messages;
    };
    const Case cases[] = {
        {[] { GetTextRenderingModuleScriptingClasses(); }, &FreeTextRenderingModuleScriptingClasses,
            "OrvixEngine.TextRenderingModule.dll:OrvixEngine.CharacterInfo", 6, 1},
        {[] { GetUIModuleScriptingClasses(); }, &FreeUIModuleScriptingClasses,
            "OrvixEngine.UIModule.dll:OrvixEngine.Canvas::SendWillRenderCanvases", 1, 1},
        {[] { GetIMGUIModuleScriptingClasses(); }, &FreeIMGUIModuleScriptingClasses,
            "OrvixEngine.IMGUIModule.dll:OrvixEngine.Event::Internal_MakeMasterEventCurrent", 13, 12},
        {[] { GetWebRequestModuleScriptingClasses(); }, &FreeWebRequestModuleScriptingClasses,
            "silent OrvixEngine.OrvixWebRequestModule.dll:OrvixEngine.Networking.DownloadHandler::ReceiveData", 6, 1},
        {[] { GetConnectModuleScriptingClasses(); }, &FreeConnectModuleScriptingClasses,
            "OrvixEngine.OrvixConnectModule.dll:OrvixEngine.Analytics.AnalyticsSessionInfo", 4, 4},
        {[] { GetAudioModuleScriptingClasses(); }, &FreeAudioModuleScriptingClasses,
            "OrvixEngine.AudioModule.dll:OrvixEngine.Audio.AudioClipPlayable", 9, 8},
    };
    SetScriptingLookupOps(&kEmptyOps);
    for (const Case& c : cases)
    {
        s_EmptyLookups.clear();
        LogCapture log;
        c.get();
        // The second call must add nothing; a table that was not kept would show twice its
        // entries, such as 12 instead of 6.
        c.get();
        ASSERT_EQ(s_EmptyLookups.size(), c.entries) << c.first;
        EXPECT_EQ(s_EmptyLookups.front(), c.first);
        EXPECT_EQ(log.Count(), c.messages) << c.first;
        c.release();
    }
    SetScriptingLookupOps(nullptr);
}

// Asked before the scripting layer is there (a tool, or code that runs ahead of the runtime's start), a table
// answers nulls without a message and keeps nothing: the first use afterwards builds it.
TEST(ModuleScriptingClasses, TablesAskedBeforeTheScriptingLayerKeepNothing)
{
    struct Case
    {
        const char* name;
        // Tells whether one chosen handle is non-null. It has to be an entry that kFakeOps finds,
        // hence sphereCollider for physics and not boxCollider.
        bool (*firstEntryFound)();
        void (*release)();
    };
    const Case cases[] = {
        {"core", [] { return GetCoreModuleScriptingClasses().animationCurve != nullptr; }, &FreeCoreModuleScriptingClasses},
        {"UI", [] { return GetUIModuleScriptingClasses().canvasSendWillRenderCanvases != nullptr; }, &FreeUIModuleScriptingClasses},
        {"physics", [] { return GetPhysicsModuleScriptingClasses().sphereCollider != nullptr; }, &FreePhysicsModuleScriptingClasses},
        {"animation", [] { return GetAnimationModuleScriptingClasses().stateMachineBehaviour != nullptr; }, &FreeAnimationModuleScriptingClasses},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops whatever an earlier test left built; otherwise the first ask could answer from
        // that record and never meet the null operations.
        c.release();
        SetScriptingLookupOps(nullptr);
        FakeManagedSide::lookups.clear();
        LogCapture log;
        EXPECT_FALSE(c.firstEntryFound());
        EXPECT_EQ(log.Count(), 0u);

        SetScriptingLookupOps(&kFakeOps);
        EXPECT_TRUE(c.firstEntryFound()) << "built now, not left as the nulls of the first ask";
        // The list was emptied before the first ask, which had no operations to call, so these
        // lookups belong to the second one.
        EXPECT_FALSE(FakeManagedSide::lookups.empty());
        c.release();
        SetScriptingLookupOps(nullptr);
    }
}
