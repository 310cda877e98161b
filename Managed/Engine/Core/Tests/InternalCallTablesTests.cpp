// The natives behind the core module's internal calls, reached by their registered names as the managed
// wrappers reach them: their results, their refusals and what a refusal leaves untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/Touch.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Random.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/TouchInput.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

// Spelled out here: the jumbo unit brings the managed MonoBehaviour into scope beside the native one.
class MonoBehaviour;
// Returns null when the start is refused; the reason then goes to the log, not into an exception.
ScriptingObjectPtr StartCoroutineManaged(::MonoBehaviour& behaviour, ScriptingObjectPtr enumerator);
#include "Managed/Engine/Core/Tests/RaisedException.h"

namespace
{
// Finds a native by its registered name and gives it the signature F. EXPECT is used because
// ASSERT cannot appear in a function that returns a value; an unknown name is therefore reported
// here with its text, and the null still goes back to the caller.
template<class F>
mr::TypedInternalCall<F> Bound(const char* name)
{
    auto f = mr::InternalCallAs<F>(mr::FindInternalCall(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

ScriptingStringPtr Str(const char* text) { return ScriptingStringFromUtf8(text); }
// Null becomes a visible text, so a test that expects "" also proves that the native returned an
// empty string and not null.
std::string Utf8(ScriptingStringPtr s) { return s ? s->ToUtf8() : std::string("<null>"); }

// The component list ends at the null entry, so names must be added before it.
const char* const kTransformOnly[] = {"Transform", nullptr};

struct Hierarchy
{
    GameObject* root = CreateGameObjectWithComponents("Root", kTransformOnly);
    GameObject* child = CreateGameObjectWithComponents("Child", kTransformOnly);
    // Runs after the member initialisers, so both objects exist by the time they are linked.
    Hierarchy() { TransformSetParent(*Transform_(child), Transform_(root), kWorldPositionStays); }
    ~Hierarchy()
    {
        // The lookup goes by the saved id because a test may already have destroyed the root, in
        // which case the pointer must not be touched.
        if (FindRegisteredObject(rootID))
            DestroyObjectChecked(root, true);
    }
    static Transform* Transform_(GameObject* go) { return go->QueryComponent<Transform>(); }
    // Must stay below root: members are initialised in the order they are declared, and this one
    // reads root.
    int32_t rootID = root->GetInstanceID();
};

TEST(InternalCallTables, ResolutionNamesFallBackToTheRegisteredName)
{
    // Managed code asks with the parameter list in the name. When that full form is not
    // registered, the part before the parenthesis is tried, so both spellings give the same
    // function.
    EXPECT_EQ(mr::FindInternalCall("OrvixEngine.Random::RandomRangeInt(System.Int32,System.Int32)"), mr::FindInternalCall("OrvixEngine.Random::RandomRangeInt"));
    EXPECT_NE(mr::FindInternalCall("OrvixEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)"), nullptr);
    // The fallback does not hide an unknown call: when neither form is registered the result is
    // null.
    EXPECT_EQ(mr::FindInternalCall("OrvixEngine.GameObject::NoSuchCall()"), nullptr);
}

// Follows one wrapper through its life: an empty managed object is attached to a new native one,
// used, and then kept after the native object has been destroyed.
TEST(InternalCallTables, GameObjectCallsAndTheirRefusals)
{
    // Declared before the calls so that their log lines are captured.
    LogCapture log;
    auto create = Bound<void (*)(ScriptingObjectPtr, ScriptingStringPtr)>("OrvixEngine.GameObject::Internal_CreateGameObject");
    auto getName = Bound<ScriptingStringPtr (*)(ScriptingObjectPtr)>("OrvixEngine.Object::get_name");
    auto setLayer = Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.GameObject::set_layer");
    auto getLayer = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvixEngine.GameObject::get_layer");
    auto getTag = Bound<ScriptingStringPtr (*)(ScriptingObjectPtr)>("OrvixEngine.GameObject::get_tag");
    auto toString = Bound<ScriptingStringPtr (*)(ScriptingObjectPtr)>("OrvixEngine.Object::ToString");

    // This creates only the managed half; the native object exists once create has run and stored
    // its pointer in the wrapper.
    ScriptingObjectPtr managed = mr::New<OrvixEngine::GameObject>().Get();
    // A null name is accepted and gives the default name checked below.
    create(managed, nullptr);
    GameObject* go = static_cast<GameObject*>(ScriptingObjectCachedPtr(managed));
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(Utf8(getName(managed)), "New Game Object");
    // The transform comes with the object, although none was asked for.
    ASSERT_EQ(go->GetComponentCount(), 1u);
    EXPECT_NE(dynamic_object_cast<Transform>(go->GetComponentAtIndex(0)), nullptr);
    EXPECT_EQ(Utf8(toString(managed)), "New Game Object (OrvixEngine.GameObject)");

    // The refused 32 logs a line and returns normally, so the layer set before it has to survive.
    setLayer(managed, 5);
    setLayer(managed, 32);
    EXPECT_EQ(getLayer(managed), 5);
    EXPECT_TRUE(log.Has("A game object can only be in one layer. The layer needs to be in the range [0...31]"));

    // Tag 0 has no text without a tag manager.
    EXPECT_EQ(RaisedBy([&] { getTag(managed); }).message, "GameObject has undefined tag!");

    // The managed wrapper outlives the native object. ToString tolerates that and answers "null",
    // while the name and layer calls raise a NullReferenceException with an empty message.
    DestroyObjectChecked(go, true);
    EXPECT_EQ(Utf8(toString(managed)), "null");
    const RaisedException destroyed = RaisedBy([&] { getName(managed); });
    EXPECT_EQ(destroyed.type, "System.NullReferenceException");
    EXPECT_EQ(destroyed.message, "");
    EXPECT_EQ(RaisedBy([&] { setLayer(managed, 3); }).type, "System.NullReferenceException");
}

TEST(InternalCallTables, FastComponentQueriesWriteTheirResultBeforeTheCallersAddress)
{
    Hierarchy h;
    // The last argument is not where the result goes but the address one word past it, so the
    // native steps back one pointer before it writes.
    auto fast = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingSystemTypeObjectPtr, void*)>("OrvixEngine.GameObject::GetComponentFastPath");
    auto get = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingSystemTypeObjectPtr)>("OrvixEngine.GameObject::GetComponent");
    auto inChildren = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingSystemTypeObjectPtr, bool)>("OrvixEngine.GameObject::GetComponentInChildren");
    ScriptingObjectPtr root = ScriptingObjectForNative(h.root);
    // The natives take the managed type object, not the class, so it is fetched from the class
    // here.
    ScriptingSystemTypeObjectPtr transformType = OrvixEngine::Transform::StaticClass()->GetTypeObject();

    // The component comes back as the result and in the word before the address; the word at it is not touched.
    void* slots[2] = {reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0x5678)};
    // The markers 0x1234 and 0x5678 differ, so a write to the wrong word shows up in the checks
    // that follow.
    ScriptingObjectPtr found = fast(root, transformType, &slots[1]);
    EXPECT_EQ(ScriptingObjectCachedPtr(found), Hierarchy::Transform_(h.root));
    EXPECT_EQ(slots[0], static_cast<void*>(found));
    EXPECT_EQ(slots[1], reinterpret_cast<void*>(0x5678));
    // A missing game object writes null before it raises.
    slots[0] = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(RaisedBy([&] { fast(nullptr, transformType, &slots[1]); }).type, "System.NullReferenceException");
    // The marker has turned to null although the call raised, so a caller that catches the
    // exception does not find a stale component in its slot.
    EXPECT_EQ(slots[0], nullptr);

    EXPECT_EQ(ScriptingObjectCachedPtr(get(root, transformType)), Hierarchy::Transform_(h.root));
    // The ordinary query raises for a null type instead of answering that nothing was found.
    EXPECT_EQ(RaisedBy([&] { get(root, nullptr); }).message, "Type cannot be null.");
    // Root and child both have a Transform, so this checks only that one is found, not which.
    EXPECT_NE(inChildren(root, transformType, false), nullptr);
}

TEST(InternalCallTables, TransformsAndScenes)
{
    Hierarchy h;
    // Objects and integers are passed directly, while vectors cross by pointer; getters write
    // their result through the last argument.
    auto getChild = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.Transform::GetChild");
    auto isChildOf = Bound<bool (*)(ScriptingObjectPtr, ScriptingObjectPtr)>("OrvixEngine.Transform::IsChildOf");
    auto setParent = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr, bool)>("OrvixEngine.Transform::SetParent");
    auto setPosition = Bound<void (*)(ScriptingObjectPtr, const Vector3f*)>("OrvixEngine.Transform::INTERNAL_set_position");
    auto getLocal = Bound<void (*)(ScriptingObjectPtr, Vector3f*)>("OrvixEngine.Transform::INTERNAL_get_localPosition");
    auto getPosition = Bound<void (*)(ScriptingObjectPtr, Vector3f*)>("OrvixEngine.Transform::INTERNAL_get_position");
    ScriptingObjectPtr root = ScriptingObjectForNative(Hierarchy::Transform_(h.root));
    ScriptingObjectPtr child = ScriptingObjectForNative(Hierarchy::Transform_(h.child));

    // The same managed object must come back for the same native transform, so the pointers
    // themselves are compared.
    EXPECT_EQ(getChild(root, 0), child);
    // With one child, 0 is the sole valid index; -1 and 1 are its nearest neighbours on either
    // side.
    for (int32_t index : {-1, 1})
        EXPECT_EQ(RaisedBy([&] { getChild(root, index); }).message, "Transform child out of bounds") << index;
    EXPECT_TRUE(isChildOf(child, root));
    // A transform counts as a child of itself, but the relation does not run from parent to child.
    EXPECT_TRUE(isChildOf(root, root));
    EXPECT_FALSE(isChildOf(root, child));

    // The root is placed first, because moving it afterwards would carry the child along. The
    // child's local x is then 12 - 10 = 2.
    const Vector3f rootAt(10, 0, 0), childAt(12, 0, 0);
    setPosition(root, &rootAt);
    setPosition(child, &childAt);
    Vector3f local, world;
    // Re-parented keeping its local values: it moves with its new parent's place.
    setParent(child, nullptr, false);
    // The local value is still 2, and without a parent it is also the world position, so the child
    // has moved from 12 to 2.
    getLocal(child, &local);
    EXPECT_EQ(local, Vector3f(2, 0, 0));
    // With true the world position is what stays: the child remains at 2 although the root is at
    // 10.
    setParent(child, root, true);
    getPosition(child, &world);
    EXPECT_EQ(world, Vector3f(2, 0, 0));

    // A refused call leaves the caller's value untouched.
    Vector3f untouched(7, 7, 7);
    // The receiver is checked before the output is written, so the sevens must still be there.
    EXPECT_EQ(RaisedBy([&] { getPosition(nullptr, &untouched); }).type, "System.NullReferenceException");
    EXPECT_EQ(untouched, Vector3f(7, 7, 7));

    auto isValid = Bound<bool (*)(int32_t)>("OrvixEngine.SceneManagement.Scene::IsValidInternal");
    auto buildIndex = Bound<int32_t (*)(int32_t)>("OrvixEngine.SceneManagement.Scene::GetBuildIndexInternal");
    auto sceneAt = Bound<void (*)(int32_t, int32_t*)>("OrvixEngine.SceneManagement.SceneManager::INTERNAL_CALL_GetSceneAt");
    // Handle 0 never names a valid scene, and asking for the build index of an unknown handle
    // gives -1 instead of raising.
    EXPECT_FALSE(isValid(0));
    EXPECT_EQ(buildIndex(987654), -1);
    // The starting value 5 shows that the refused index wrote no handle.
    int32_t scene = 5;
    const RaisedException outOfRange = RaisedBy([&] { sceneAt(-1, &scene); });
    EXPECT_EQ(outOfRange.type, "System.IndexOutOfRangeException");
    EXPECT_EQ(outOfRange.message, "Scene index \"-1\" is out of range.");
    EXPECT_EQ(scene, 5);
}

// These checks work on the one global generator, so they seed it, force its state where an exact
// draw is needed, and seed it again at the end.
TEST(InternalCallTables, RandomNumbersFollowTheGlobalGenerator)
{
    auto rangeInt = Bound<int32_t (*)(int32_t, int32_t)>("OrvixEngine.Random::RandomRangeInt");
    auto value = Bound<float (*)()>("OrvixEngine.Random::get_value");
    SeedGlobalRandom(1234);
    // This is a copy; GetGlobalRandom returns the live state, which the comparison below reads
    // again.
    const RandomState before = GetGlobalRandom();
    // An empty range returns its bound without drawing, so the generator state must be the same
    // byte for byte.
    EXPECT_EQ(rangeInt(5, 5), 5);
    EXPECT_EQ(memcmp(&before, &GetGlobalRandom(), sizeof(RandomState)), 0);
    for (int i = 0; i < 200; ++i)
    {
        // The first argument is included and the second excluded in either direction: (10, 0)
        // gives 1 to 10, and (0, 10) gives 0 to 9.
        const int32_t down = rangeInt(10, 0), up = rangeInt(0, 10);
        EXPECT_TRUE(down >= 1 && down <= 10) << down;
        EXPECT_TRUE(up >= 0 && up <= 9) << up;
    }
    // The full range does not overflow the span.
    rangeInt(INT32_MIN, INT32_MAX);

    // The draw's low 23 bits all set give exactly 1, all clear exactly 0. With x = 0 the draw is
    // w ^ (w >> 19), which w = d ^ (d >> 19) turns into d.
    for (const auto& c : {std::pair<uint32_t, float>{0x007FFFFFu, 1.0f}, {0xFF800000u, 0.0f}})
    {
        // A draw moves the state on, so the whole state is set again for each case.
        RandomState& state = GetGlobalRandom();
        state.x = state.y = state.z = 0;
        // For the draw 0x007FFFFF, d >> 19 is 0xF and w becomes 0x007FFFF0. The generator then
        // computes 0x007FFFF0 ^ 0xF, which is 0x007FFFFF again.
        state.w = c.first ^ (c.first >> 19);
        EXPECT_EQ(value(), c.second);
    }
    // Range weighs min by the drawn fraction: a fraction of 1 gives min, 0 gives max.
    auto range = Bound<float (*)(float, float)>("OrvixEngine.Random::Range");
    // The result is min * f + max * (1 - f), so f = 1 gives 2 and f = 0 gives 5. This is the
    // reverse of the usual interpolation, and swapping the weights would change the numbers
    // scripts get from a given seed.
    for (const auto& c : {std::pair<uint32_t, float>{0x007FFFFFu, 2.0f}, {0xFF800000u, 5.0f}})
    {
        RandomState& state = GetGlobalRandom();
        state.x = state.y = state.z = 0;
        state.w = c.first ^ (c.first >> 19);
        EXPECT_EQ(range(2.0f, 5.0f), c.second);
    }
    // Leaves a normal state behind, so that later draws do not start from the forced one with
    // three zero words.
    SeedGlobalRandom(1234);
}

TEST(InternalCallTables, ColourSpaceAndQuaternionHelpers)
{
    auto toLinear = Bound<float (*)(float)>("OrvixEngine.Mathf::GammaToLinearSpace");
    auto toGamma = Bound<float (*)(float)>("OrvixEngine.Mathf::LinearToGammaSpace");
    // The rows sit where the formula changes. 0.04045 still belongs to the straight part, value /
    // 12.92; above 1 both directions use a plain power, 2.2 or its inverse 0.45454547; zero and
    // negative input to toGamma gives 0.
    const struct
    {
        mr::TypedInternalCall<float (*)(float)> f;
        float in, out;
    } cases[] = {
        {toLinear, 1.0f, 1.0f}, {toLinear, 0.04045f, 0.04045f / 12.92f}, {toLinear, 2.0f, std::pow(2.0f, 2.2f)},
        {toGamma, 0.0f, 0.0f}, {toGamma, -1.0f, 0.0f}, {toGamma, 1.0f, 1.0f}, {toGamma, 2.0f, std::pow(2.0f, 0.45454547f)},
    };
    // The comparison is exact, so the expected values are computed in float with the same
    // operations.
    for (const auto& c : cases)
        EXPECT_EQ(c.f(c.in), c.out) << c.in;

    auto inverse = Bound<void (*)(const Quaternionf*, Quaternionf*)>("OrvixEngine.Quaternion::INTERNAL_CALL_Inverse");
    const Quaternionf identity(0, 0, 0, 1);
    Quaternionf result;
    inverse(&identity, &result);
    // The inverse negates x, y and z, which turns the identity's zeros into negative zeros. Since
    // -0 equals 0 in a comparison, the sign bit is what is checked.
    EXPECT_TRUE(std::signbit(result.x) && std::signbit(result.y) && std::signbit(result.z));
    EXPECT_EQ(result.w, 1.0f);

    // Euler angles compose as the Y rotation, then X, then Z: qY * qX * qZ.
    auto fromEuler = Bound<void (*)(const Vector3f*, Quaternionf*)>("OrvixEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad");
    // Three different angles, because equal or zero ones could let a wrong rotation order pass.
    const Vector3f angles(0.3f, 0.5f, 0.7f);
    // A quaternion holds the sine and cosine of half the angle: 0.3 radians about x uses 0.15.
    const Quaternionf qx(std::sin(0.15f), 0, 0, std::cos(0.15f)), qy(0, std::sin(0.25f), 0, std::cos(0.25f)), qz(0, 0, std::sin(0.35f), std::cos(0.35f));
    const Quaternionf expected = (qy * qx) * qz;
    Quaternionf rotation;
    fromEuler(&angles, &rotation);
    // The native may round in a different order than the product above, so a small tolerance is
    // allowed.
    EXPECT_NEAR(rotation.x, expected.x, 1e-6f);
    EXPECT_NEAR(rotation.y, expected.y, 1e-6f);
    EXPECT_NEAR(rotation.z, expected.z, 1e-6f);
    EXPECT_NEAR(rotation.w, expected.w, 1e-6f);

    auto hash = Bound<ScriptingStringPtr (*)(uint32_t, uint32_t, uint32_t, uint32_t)>("OrvixEngine.Hash128::Internal_Hash128ToString");
    // Within each word the low byte comes first: 0x04030201 prints as 01020304 and 0xFF000000 as
    // 000000ff.
    EXPECT_EQ(Utf8(hash(0x04030201u, 0, 0, 0xFF000000u)), "01020304" "00000000" "00000000" "000000ff");
}

// Wrappers whose first field holds a native record.
struct RecordWrapper
{
    // A plain Object is enough for the three kinds of wrapper below, because the natives are
    // called directly and keep their record in the word that follows the object header.
    ScriptingObjectPtr object = mr::New<OrvixEngine::Object>().Get();
};
// Every record is an engine allocation aligned to 16 bytes.
bool HoldsAlignedRecord(const RecordWrapper& wrapper)
{
    // The first field starts 16 bytes into the object, after the header, and holds the pointer to
    // the record.
    void* record = *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper.object) + 16);
    return record != nullptr && reinterpret_cast<uintptr_t>(record) % 16 == 0;
}

// Runs the same cycle for the three kinds of record: Init fills the wrapper's pointer, calls work
// through it, and Cleanup frees the record and clears the pointer.
TEST(InternalCallTables, RecordsBehindGradientsCurvesAndRectOffsets)
{
    auto offsetInit = Bound<void (*)(ScriptingObjectPtr)>("OrvixEngine.RectOffset::Init");
    auto offsetCleanup = Bound<void (*)(ScriptingObjectPtr)>("OrvixEngine.RectOffset::Cleanup");
    auto setLeft = Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.RectOffset::set_left");
    auto setRight = Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.RectOffset::set_right");
    auto setTop = Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.RectOffset::set_top");
    auto setBottom = Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.RectOffset::set_bottom");
    auto horizontal = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvixEngine.RectOffset::get_horizontal");
    auto remove = Bound<void (*)(ScriptingObjectPtr, const float*, float*)>("OrvixEngine.RectOffset::INTERNAL_CALL_Remove");
    RecordWrapper offset;
    // Before Init the pointer is null, and the call must raise instead of reading through it.
    const RaisedException missing = RaisedBy([&] { horizontal(offset.object); });
    EXPECT_EQ(missing.type, "System.NullReferenceException");
    EXPECT_EQ(missing.message, "GetRef");
    offsetInit(offset.object);
    EXPECT_TRUE(HoldsAlignedRecord(offset));
    // Four different values, so that a setter or getter bound to the wrong side gives a wrong
    // number.
    setLeft(offset.object, 1);
    setRight(offset.object, 2);
    setTop(offset.object, 3);
    setBottom(offset.object, 4);
    // Left 1 and right 2 make 3.
    EXPECT_EQ(horizontal(offset.object), 3);
    // Each side reads back from its own field, and the vertical sum takes top and bottom.
    const struct
    {
        const char* name;
        int32_t value;
    } sides[] = {{"get_left", 1}, {"get_right", 2}, {"get_top", 3}, {"get_bottom", 4}, {"get_vertical", 7}};
    // The registered name is put together for each side, and the temporary string lives until the
    // whole expression, lookup included, has finished.
    for (const auto& side : sides)
        EXPECT_EQ(Bound<int32_t (*)(ScriptingObjectPtr)>((std::string("OrvixEngine.RectOffset::") + side.name).c_str())(offset.object), side.value)
            << side.name;
    // The rectangle is x, y, width, height. Left 1 and top 3 move the corner to (1, 3); the width
    // becomes 10 - 1 - 2 = 7 and the height 10 - 3 - 4 = 3.
    const float rect[4] = {0, 0, 10, 10};
    float removed[4] = {};
    remove(offset.object, rect, removed);
    EXPECT_EQ(std::vector<float>(removed, removed + 4), (std::vector<float>{1, 3, 7, 3}));
    offsetCleanup(offset.object);

    auto gradientInit = Bound<void (*)(ScriptingObjectPtr)>("OrvixEngine.Gradient::Init");
    auto gradientCleanup = Bound<void (*)(ScriptingObjectPtr)>("OrvixEngine.Gradient::Cleanup");
    auto evaluate = Bound<void (*)(ScriptingObjectPtr, float, float*)>("OrvixEngine.Gradient::INTERNAL_CALL_Evaluate");
    RecordWrapper gradient;
    // The nines are markers: the failed call below must leave them in place.
    float colour[4] = {9, 9, 9, 9};
    EXPECT_EQ(RaisedBy([&] { evaluate(gradient.object, 0.5f, colour); }).message, "GetRef");
    EXPECT_EQ(colour[0], 9.0f);
    gradientInit(gradient.object);
    EXPECT_TRUE(HoldsAlignedRecord(gradient));
    // A blend from red to blue; times outside 0..1 give the ends.
    Gradient& record = **reinterpret_cast<Gradient**>(reinterpret_cast<char*>(gradient.object) + 16);
    const GradientColorKey redToBlue[] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 0, 1, 1), 1.0f}};
    // The keys are set on the native record itself, which the evaluate call then reaches through
    // the wrapper.
    GradientSetColorKeys(record, redToBlue, 2);
    const struct
    {
        float time;
        std::vector<float> rgba;
    } samples[] = {{0.5f, {0.5f, 0, 0.5f, 1}}, {-1.0f, {1, 0, 0, 1}}, {1.5f, {0, 0, 1, 1}}};
    // colour is reused between samples, so each call has to write all four components.
    for (const auto& sample : samples)
    {
        evaluate(gradient.object, sample.time, colour);
        EXPECT_EQ(std::vector<float>(colour, colour + 4), sample.rgba) << sample.time;
    }
    gradientCleanup(gradient.object);

    auto curveInit = Bound<void (*)(ScriptingObjectPtr, ScriptingArrayPtr)>("OrvixEngine.AnimationCurve::Init");
    auto curveCleanup = Bound<void (*)(ScriptingObjectPtr)>("OrvixEngine.AnimationCurve::Cleanup");
    RecordWrapper curve;
    // The array is made of 16-byte elements, one for each key, with the key's time in the first
    // float. The class passed here is only float, so the element size has to be given explicitly,
    // here and when an element's address is taken.
    ScriptingArrayPtr keys = ScriptingArrayCreate(mr::ClassOf<float>::Get(), 16, 3);
    // Deliberately out of order: Init has to sort the keys by time, as the checks on the first and
    // last key show.
    const float times[] = {3, 1, 2};
    for (int32_t i = 0; i < 3; ++i)
        static_cast<float*>(ScriptingArrayElementPtr(keys, i, 16))[0] = times[i];
    curveInit(curve.object, keys);
    EXPECT_TRUE(HoldsAlignedRecord(curve));
    // Init stores its own record in the wrapper, so the keys are read back from there and not from
    // the array.
    const AnimationCurve* stored = *reinterpret_cast<AnimationCurve**>(reinterpret_cast<char*>(curve.object) + 16);
    ASSERT_EQ(stored->m_Curve.size(), 3u);
    EXPECT_EQ(stored->m_Curve[0].time, 1.0f);
    EXPECT_EQ(stored->m_Curve[2].time, 3.0f);
    // The label says which allocator owns the key storage; it has to match the one the storage is
    // later freed with.
    EXPECT_EQ(stored->m_Curve.get_label(), kMemDynamicArray);
    // None of these settings was passed to Init; they are what a new curve starts with.
    EXPECT_EQ(stored->m_PreInfinity, 2);
    EXPECT_EQ(stored->m_PostInfinity, 2);
    EXPECT_EQ(stored->m_RotationOrder, 4);
    curveCleanup(curve.object);

    // A clean-up leaves no pointer to the freed record behind: a second one frees nothing, a call raises.
    for (RecordWrapper* wrapper : {&offset, &gradient, &curve})
        EXPECT_EQ(*reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper->object) + 16), nullptr);
    // With the pointers already null, the second round must return quietly.
    offsetCleanup(offset.object);
    gradientCleanup(gradient.object);
    curveCleanup(curve.object);
    EXPECT_EQ(RaisedBy([&] { horizontal(offset.object); }).message, "GetRef");
}

TEST(InternalCallTables, InputRangeChecksComeFirst)
{
    // The input calls read the manager from its global slot, so one is installed for this test and
    // taken out again at the end.
    InputManager* input = ObjectProduce<InputManager>();
    SetGameManager(kInputManagerSlot, input);
    auto keyDown = Bound<bool (*)(int32_t)>("OrvixEngine.Input::GetKeyDownInt");
    auto mouse = Bound<bool (*)(int32_t)>("OrvixEngine.Input::GetMouseButton");
    auto mousePosition = Bound<void (*)(float*)>("OrvixEngine.Input::INTERNAL_get_mousePosition");
    auto touch = Bound<void (*)(int32_t, void*)>("OrvixEngine.Input::INTERNAL_CALL_GetTouch");
    auto touchCount = Bound<int32_t (*)()>("OrvixEngine.Input::get_touchCount");

    // 0 and 669 are the ends of the accepted range, so they answer false instead of raising; -1
    // and 670 are the first values refused.
    EXPECT_FALSE(keyDown(0));
    EXPECT_FALSE(keyDown(669));
    // The highest code is a key like any other; code 0 never reads as down.
    input->SetKeyState(669, true);
    // The state for code 0 is really set here, so the false below comes from the query and not
    // from a key that is up.
    input->SetKeyState(0, true);
    EXPECT_TRUE(keyDown(669));
    EXPECT_FALSE(keyDown(0));
    for (int32_t key : {-1, 670})
        EXPECT_EQ(RaisedBy([&] { keyDown(key); }).message, "Invalid KeyCode enum.") << key;
    // Seven buttons, 0 to 6, are accepted. The three calls are tried separately so that none of
    // them can lose its own range check.
    for (const char* name : {"OrvixEngine.Input::GetMouseButton", "OrvixEngine.Input::GetMouseButtonDown", "OrvixEngine.Input::GetMouseButtonUp"})
    {
        auto button = Bound<bool (*)(int32_t)>(name);
        for (int32_t index : {-1, 7})
            EXPECT_EQ(RaisedBy([&] { button(index); }).message, "Invalid mouse button index.") << name << " " << index;
    }

    // A press and release within one frame still reads as held for that frame.
    input->SetKeyState(kMouseButtonKeyCode0, true);
    // No frame is ended between press and release, so the press must still be seen by the query.
    input->SetKeyState(kMouseButtonKeyCode0, false);
    EXPECT_TRUE(mouse(0));

    input->SetMousePosition(3, 4);
    // The third component is written too: it changes from 9 to 0 although the mouse has only two
    // coordinates.
    float position[3] = {9, 9, 9};
    mousePosition(position);
    EXPECT_EQ(std::vector<float>(position, position + 3), (std::vector<float>{3, 4, 0}));
    // A refused index writes nothing into the caller's record.
    char record[68];
    // A recognisable fill, so that a single changed byte shows. The buffer must be at least as
    // large as Touch, because the later copy and the memcmp both use that full size.
    memset(record, 0x5a, sizeof(record));
    // touchCount() is the first index past the end, whatever the number of touches at this point.
    for (int32_t index : {-1, touchCount()})
        EXPECT_EQ(RaisedBy([&] { touch(index, record); }).message, "Index out of bounds.") << index;
    EXPECT_TRUE(std::all_of(record, record + sizeof(record), [](char c) { return c == 0x5a; }));
    // A published touch reaches scripts byte for byte; one that cannot be copied out is refused, not zeroed.
    const host::TouchSet finger{std::make_shared<host::Touch>()};
    ProcessTouchEvents(finger, finger);
    // The frame is ended before the count is read, so that the touch handed in above is the one
    // scripts see.
    EndTouchFrame();
    ASSERT_EQ(touchCount(), 1);
    // The expected bytes come straight from the touch table, so the comparison covers the whole
    // record, including fields that this test does not name.
    Touch published;
    ASSERT_TRUE(TouchTableCopyRecord(0, &published));
    touch(0, record);
    EXPECT_EQ(memcmp(record, &published, sizeof(Touch)), 0);
    EXPECT_EQ(RaisedBy([&] { touch(0, nullptr); }).Text(), "OrvixEngine.OrvixException: Internal error.");
    // The touch slots are global, so the finger must not stay behind for other tests.
    ClearTouchSlots();
    // The slot is cleared first, so that it does not point at a manager that has been freed.
    SetGameManager(kInputManagerSlot, nullptr);
    DestroyObjectAndFree(input);
}

// The shell writes a display's size only for a screen it has a surface for; the rest stays the caller's.
TEST(InternalCallTables, DisplaySizesKeepWhatTheShellDoesNotWrite)
{
    ShellCallbacks& shell = GetShellCallbacks();
    // A full copy of the callback table, put back at the end because the table is shared by the
    // whole process.
    const ShellCallbacks saved = shell;
    // Static so that the lambda can use it without a capture; a lambda with captures would not
    // convert to the plain function pointer of the callback. Its address serves as the display
    // handle.
    static int known = 0;
    const auto sizeOfKnown = [](const void* display, int32_t* w, int32_t* h) {
        if (display == &known)
        {
            *w = 640;
            *h = 360;
        }
        // True is returned even when nothing was written, so the caller cannot rely on the result
        // to know whether the sizes were set.
        return true;
    };
    shell.displayRenderingSize = sizeOfKnown;
    shell.displaySystemSize = sizeOfKnown;
    int unknown = 0;
    for (const char* name : {"OrvixEngine.Display::GetRenderingExtImpl", "OrvixEngine.Display::GetSystemExtImpl"})
    {
        auto size = Bound<void (*)(void*, int32_t*, int32_t*)>(name);
        // Declared inside the loop so that the second call also starts from 7 and 9.
        int32_t w = 7, h = 9;
        size(nullptr, &w, &h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(7, 9)) << name << ": a null display";
        size(&unknown, &w, &h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(7, 9)) << name << ": a display without a connection";
        size(&known, &w, &h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(640, 360)) << name;
    }
    shell = saved;
}

TEST(InternalCallTables, LoggingAndTheManagedLogForwarder)
{
    // Log calls behave differently off the main thread, so this thread has to be registered as the
    // main one before the worker is compared with it.
    SetMainThreadId();
    auto log = Bound<void (*)(int32_t, ScriptingStringPtr, ScriptingObjectPtr)>("OrvixEngine.DebugLogHandler::Internal_Log");
    GameObject* go = CreateGameObjectWithComponents("Context", kTransformOnly);
    ScriptingObjectPtr context = ScriptingObjectForNative(go);
    {
        // The inner scope ends the capture before the log callback list is counted further down.
        LogCapture capture;
        // The modes are the exact flag words the logger must receive; types 1 and 7 share one.
        const struct
        {
            int32_t type;
            uint32_t mode;
        } cases[] = {{0, 0x4100}, {1, 0x204000}, {2, 0x4200}, {3, 0x4400}, {4, 0x24000}, {7, 0x204000}};
        for (const auto& c : cases)
            log(c.type, Str("text"), context);
        // A null text is logged as an empty message, not dropped.
        log(3, nullptr, nullptr);
        // From a worker the line is still logged but its context object is left out, so the
        // instance id recorded is 0.
        std::thread worker([&] { log(3, Str("from a worker"), context); });
        // Joined before counting, so the worker's entry is last and the indexes below are fixed.
        worker.join();
        // Six entries from the table, one with null text and one from the worker make 8.
        ASSERT_EQ(capture.Count(), 8u);
        for (size_t i = 0; i < 6; ++i)
        {
            EXPECT_EQ(capture.Entries()[i].mode, cases[i].mode) << cases[i].type;
            EXPECT_EQ(capture.Entries()[i].instanceID, go->GetInstanceID());
        }
        EXPECT_EQ(capture.Entries()[6].message, "");
        EXPECT_EQ(capture.Entries()[7].instanceID, 0);
    }
    DestroyObjectChecked(go, true);

    auto define = Bound<void (*)(bool)>("OrvixEngine.Application::SetLogCallbackDefined");
    LogCallbackList& list = GetEngineCallbacks().logCallbacks;
    // Other callbacks may already be in the list, so the counts are compared with this one and not
    // with fixed numbers.
    const int32_t before = static_cast<int32_t>(list.GetCount());
    define(true);
    // A repeated define must not add a second callback; otherwise the single define(false) would
    // leave one behind and messages would be forwarded twice.
    define(true);
    EXPECT_EQ(static_cast<int32_t>(list.GetCount()), before + 1);
    define(false);
    EXPECT_EQ(static_cast<int32_t>(list.GetCount()), before);
}

TEST(InternalCallTables, ApplicationFactsAndPreferences)
{
    SetMainThreadId();
    EXPECT_EQ(Bound<int32_t (*)()>("OrvixEngine.Application::get_platform")(), 8);
    EXPECT_EQ(Bound<int32_t (*)()>("OrvixEngine.SystemInfo::get_deviceType")(), 1);
    // The family and the device kind reach scripts as the engine's enumerations, not bare integers.
    EXPECT_EQ(OrvixEngine::SystemInfo::get_deviceType(), OrvixEngine::DeviceType::Handheld);
    EXPECT_EQ(OrvixEngine::SystemInfo::get_operatingSystemFamily(), OrvixEngine::OperatingSystemFamily::Other);
    // A test on the value alone would pass if the method were declared to return int, so the
    // declared return type is looked up in the class description as well.
    const struct
    {
        const char* method;
        mr::Class* result;
    } answers[] = {
        {"get_deviceType", mr::ClassOf<OrvixEngine::DeviceType>::Get()},
        {"get_operatingSystemFamily", mr::ClassOf<OrvixEngine::OperatingSystemFamily>::Get()},
    };
    for (const auto& answer : answers)
    {
        const mr::Method* method = OrvixEngine::SystemInfo::StaticClass()->FindMethod(answer.method);
        // Must stop here on null, since the next line reads the method.
        ASSERT_NE(method, nullptr) << answer.method;
        EXPECT_EQ(method->returnType, answer.result) << answer.method;
        EXPECT_TRUE(answer.result->IsEnum()) << answer.method;
    }
    EXPECT_FALSE(Bound<bool (*)()>("OrvixEngine.Application::get_isEditor")());
    // Each device text scripts read is the shell's answer for that fact: the unique identifier is the
    // vendor's, never the advertising one.
    ResetDeviceIdentity();
    host::Device& device = host::Device::Current();
    // Each row pairs the answer given to scripts with the value read from the device itself.
    const struct
    {
        const char* fact;
        std::string answer, expected;
    } texts[] = {
        {"deviceModel", OrvixEngine::SystemInfo::get_deviceModel()->ToUtf8(), device.Profile().model},
        {"deviceName", OrvixEngine::SystemInfo::get_deviceName()->ToUtf8(), device.Profile().name},
        {"deviceUniqueIdentifier", OrvixEngine::SystemInfo::get_deviceUniqueIdentifier()->ToUtf8(), device.IdentifierForVendor()},
    };
    for (const auto& text : texts)
        EXPECT_EQ(text.answer, text.expected) << text.fact;
    // The engine's version as a version number (year, minor, patch, release letter, build), without the
    // revision that the start-up line adds.
    const std::string version = OrvixEngine::Application::get_orvixVersion()->ToUtf8();
    EXPECT_TRUE(std::regex_match(version, std::regex("20[0-9]{2}\\.[0-9]+\\.[0-9]+[abfpx][0-9]+"))) << version;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // long text begins with the version followed by " (".
    EXPECT_EQ(std::string(GetEngineVersion()).rfind(version + " (", 0), 0u) << GetEngineVersion();

    // Render-texture support answers the device's table and refuses formats outside it first.
    GraphicsCaps& caps = GetGraphicsCaps();
    // The table is shared by the process, so both entries are kept and written back after the
    // checks.
    const uint8_t keptFirst = caps.renderTextureFormatSupport[0], keptLast = caps.renderTextureFormatSupport[27];
    // The two ends of the table get opposite answers, so a reply that ignores the format fails one
    // of the checks.
    caps.renderTextureFormatSupport[0] = 0;
    caps.renderTextureFormatSupport[27] = 1;
    EXPECT_FALSE(OrvixEngine::SystemInfo::SupportsRenderTextureFormat(OrvixEngine::RenderTextureFormat::ARGB32));
    EXPECT_TRUE(OrvixEngine::SystemInfo::SupportsRenderTextureFormat(static_cast<OrvixEngine::RenderTextureFormat>(27)));
    // 28 and -1 lie just outside the table's indexes 0 to 27; the call has to raise before it
    // reads an entry.
    for (int32_t format : {28, -1})
        EXPECT_EQ(RaisedBy([&] { OrvixEngine::SystemInfo::SupportsRenderTextureFormat(static_cast<OrvixEngine::RenderTextureFormat>(format)); }).Text(),
                  "System.ArgumentException: Failed SupportsRenderTextureFormat; format is not a valid RenderTextureFormat")
            << format;
    caps.renderTextureFormatSupport[0] = keptFirst;
    caps.renderTextureFormatSupport[27] = keptLast;

    auto getString = Bound<ScriptingStringPtr (*)(ScriptingStringPtr, ScriptingStringPtr)>("OrvixEngine.PlayerPrefs::GetString");
    auto setString = Bound<bool (*)(ScriptingStringPtr, ScriptingStringPtr)>("OrvixEngine.PlayerPrefs::TrySetSetString");
    auto deleteKey = Bound<void (*)(ScriptingStringPtr)>("OrvixEngine.PlayerPrefs::DeleteKey");
    // An absent key returns the caller's default, and a null default becomes an empty string
    // instead of null.
    EXPECT_EQ(Utf8(getString(Str("InternalCallTables.missing"), Str("x"))), "x");
    EXPECT_EQ(Utf8(getString(Str("InternalCallTables.missing"), nullptr)), "");
    EXPECT_TRUE(setString(Str("InternalCallTables.kept"), Str("value")));
    EXPECT_EQ(Utf8(getString(Str("InternalCallTables.kept"), nullptr)), "value");
    // Preferences may outlast the test, so the key is removed again.
    deleteKey(Str("InternalCallTables.kept"));

    // The unhandled-exception handler does nothing off the main thread; on it, it records the texts and then
    // the shell ends the process at once (here a child that exits with what was recorded).
    auto unhandled = Bound<void (*)(ScriptingStringPtr, ScriptingStringPtr, ScriptingStringPtr)>(
        "OrvixEngine.UnhandledExceptionHandler::NativeUnhandledExceptionHandler");
    std::thread worker([&] { unhandled(Str("T"), Str("ignored"), Str("")); });
    // The worker must have finished before the record is read; otherwise the check could pass
    // simply because the handler had not run yet.
    worker.join();
    EXPECT_FALSE(GetUnhandledExceptionRecord().occurred);
    // In this style the child starts the test program afresh instead of forking in the middle of
    // the test, which matters because this process has already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GetShellCallbacks().crashImmediately = [] {
                // The callback is replaced in the child alone, so nothing has to be restored in
                // the parent. It ends the process with 0 after printing the record; if the handler
                // were to return, the exit with 1 would fail the test.
                const UnhandledExceptionRecord& r = GetUnhandledExceptionRecord();
                fprintf(stderr, "kept %d: '%s' '%s' '%s'\n", r.occurred ? 1 : 0, r.type.c_str(), r.message.c_str(), r.stackTrace.c_str());
                _exit(0);
            };
            unhandled(Str("System.Exception"), Str("boom"), Str("at Game.Run"));
            _exit(1);
        },
        ::testing::ExitedWithCode(0), "kept 1: 'System.Exception' 'boom' 'at Game.Run'");
    // Drops what this test has left in the application record.
    ResetApplicationInfo();
}

TEST(ApplicationInfo, SystemLanguageTable)
{
    // A region does not matter for pt-BR or en-GB, but for Chinese the script does: Hant gives 41,
    // Hans 40 and a bare zh 6. "iw" is the old code for Hebrew. An unknown code and a null pointer
    // share 42, as does "yue".
    const struct
    {
        const char* language;
        int32_t value;
    } cases[] = {{"pt-BR", 28}, {"zh-Hant-HK", 41}, {"zh-Hans", 40}, {"zh", 6}, {"yue", 42}, {"iw", 17}, {"en-GB", 10}, {"x", 42}, {nullptr, 42}};
    for (const auto& c : cases)
        EXPECT_EQ(SystemLanguageFromString(c.language), c.value) << (c.language ? c.language : "null");
}

// Reachability is asked of the system on every read, and a network that needs a connection made first
// counts only when it is the carrier's.
TEST(ApplicationInfo, InternetReachabilityFollowsTheNetworksFlags)
{
    const host::DeviceProfile kept = host::Device::Current().Profile();
    // The numbers do not line up: network 1 is reported as 2, and network 2, the carrier's, as 1.
    // A required connection turns network 1 into 0 but leaves network 2 at 1, and the unknown
    // network -1 counts as none.
    const struct
    {
        int network;
        bool connectionRequired;
        int32_t value;
    } cases[] = {{0, false, 0}, {1, false, 2}, {2, false, 1}, {1, true, 0}, {2, true, 1}, {0, true, 0}, {-1, false, 0}};
    for (const auto& c : cases)
    {
        // Each case starts from the original profile, so no setting carries over from the row
        // before.
        host::DeviceProfile profile = kept;
        profile.reachability = c.network;
        profile.reachabilityConnectionRequired = c.connectionRequired;
        host::Device::Current().SetProfile(profile);
        EXPECT_EQ(Bound<int32_t (*)()>("OrvixEngine.Application::get_internetReachability")(), c.value) << c.network << " " << c.connectionRequired;
    }
    // The device is shared by the whole process, so its profile is put back.
    host::Device::Current().SetProfile(kept);
}

// How the application was installed, from the provisioning profile in the bundle: the property list
// inside the signed envelope, and the mode its keys give.
TEST(ApplicationInfo, InstallModeFollowsTheProvisioningProfile)
{
    namespace fs = std::filesystem;
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path bundle = fs::temp_directory_path() / ("orvix-install-" + std::to_string(getpid()));
    fs::create_directories(bundle);
    // Copied into a string of its own, because the main bundle is about to be replaced.
    const std::string previous = host::Bundle::Main().BundlePath();
    // Without the new bundle path the rest would read the profile of the real bundle, so the test
    // stops here on failure.
    ASSERT_TRUE(host::Bundle::SetMainBundlePath(bundle.string()));
    EXPECT_EQ(GetProvisioningProfile().GetKind(), host::Value::Kind::Null) << "no profile in the bundle";

    // Wraps the given keys in the smallest complete property list.
    const auto plist = [](const char* body) {
        return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>") + body + "</dict></plist>";
    };
    // The first row puts other bytes before and after the list, so the list must be found inside
    // the file. A device list gives development or ad hoc depending on get-task-allow; an empty
    // one counts as no list. A file whose list is cut off or absent falls back to the store mode
    // even if a key could be read from it.
    const struct
    {
        const char* what;
        std::string file;
        int32_t mode;
    } cases[] = {
        {"every device", "\x30\x82signed\xff" + plist("<key>ProvisionsAllDevices</key><true/>") + "\x01\x02trailer", kInstallModeEnterprise},
        {"devices, debuggable", plist("<key>ProvisionedDevices</key><array><string>a</string></array><key>Entitlements</key><dict><key>get-task-allow</key><true/></dict>"),
            kInstallModeDevelopmentRelease},
        {"devices, not debuggable", plist("<key>ProvisionedDevices</key><array><string>a</string></array>"), kInstallModeAdHoc},
        {"an empty device list", plist("<key>ProvisionedDevices</key><array/>"), kInstallModeStore},
        {"no closing tag", "<plist version=\"1.0\"><dict><key>ProvisionsAllDevices</key><true/></dict>", kInstallModeStore},
        {"no list", "junk", kInstallModeStore},
    };
    for (const auto& c : cases)
    {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before it is read. Opening it also discards the previous row's content.
        std::ofstream(bundle / "embedded.mobileprovision", std::ios::binary) << c.file;
        EXPECT_EQ(InstallModeFromProfile(GetProvisioningProfile()), c.mode) << c.what;
    }
    // The old path comes back before the folder is deleted, so the main bundle does not name a
    // missing folder.
    ASSERT_TRUE(host::Bundle::SetMainBundlePath(previous));
    fs::remove_all(bundle);
}

// The record is made by the start-up walk, before anything is asked, and each fact lands in it when first
// asked; a fresh process shows the start-up part.
TEST(ApplicationInfo, RecordIsMadeAtStartUpAndFilledWhenAsked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child prints the mode without asking for it first, so 0 is what the field holds before
    // any query; -1 would mean that there is no record.
    EXPECT_EXIT(
        {
            ExecuteRuntimeInitializations();
            const ApplicationInfo* info = GetApplicationInfo();
            fprintf(stderr, "made %d mode %d\n", info ? 1 : 0, info ? info->installMode : -1);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "made 1 mode 0");

    // The parent needs its own start-up run, because what the child did stays in the child.
    ExecuteRuntimeInitializations();
    // Earlier tests may have filled the record, and the checks for empty fields depend on a blank
    // one.
    ResetApplicationInfo();
    const ApplicationInfo* info = GetApplicationInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->bundleIdentifier.empty() && info->version.empty()) << "empty until first asked";
    // The addresses are compared, not the texts: the getter fills the record's field on the first
    // call and returns a reference to that field, not a copy. It must run before the next line
    // reads the field.
    EXPECT_EQ(&GetBundleIdentifier(), &info->bundleIdentifier);
    EXPECT_EQ(info->bundleIdentifier, host::Bundle::Main().BundleIdentifier().c_str());
    EXPECT_EQ(&GetBundleVersion(), &info->version);
    EXPECT_EQ(GetInstallMode(), info->installMode);
    // The test process has no provisioning profile, which is taken as a store install.
    EXPECT_EQ(info->installMode, kInstallModeStore);
    EXPECT_EQ(&GetInstallerName(), &info->installerName);
    EXPECT_EQ(GetApplicationInfo(), info) << "one record for the process";
}

// The record belongs to the runtime: the clean-up takes it, nothing is answered or kept without it, and the
// next start makes an empty record that fills again when asked.
TEST(ApplicationInfo, RecordIsGoneAtCleanUpAndFilledAgainAfterTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The identifier is copied into a string before the clean-up, because the field it comes from
    // goes away with the record. The fresh flag is read directly from the record, as asking
    // through the getter would already fill it.
    EXPECT_EXIT(
        {
            ExecuteRuntimeInitializations();
            const std::string identifier = GetBundleIdentifier().c_str();
            ExecuteRuntimeCleanups();
            const bool gone = GetApplicationInfo() == nullptr && GetBundleIdentifier().empty();
            ExecuteRuntimeInitializations();
            const bool fresh = GetApplicationInfo() && GetApplicationInfo()->bundleIdentifier.empty();
            const bool refilled = &GetBundleIdentifier() == &GetApplicationInfo()->bundleIdentifier && identifier == GetBundleIdentifier().c_str();
            fprintf(stderr, "gone %d fresh %d refilled %d\n", gone ? 1 : 0, fresh ? 1 : 0, refilled ? 1 : 0);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "gone 1 fresh 1 refilled 1");
}

TEST(ApplicationInfo, DeviceAndProcessFacts)
{
    ResetApplicationInfo();
    EXPECT_TRUE(IsIPhone()) << host::Device::Current().Profile().model;
    EXPECT_GT(SecondsSinceBoot(), 0.0);
    // The executable is looked up separately because it must not appear among the loaded images.
    const CoreString executable = GetExecutablePath();
    const std::vector<CoreString> images = GetLoadedImagePaths();
    ASSERT_FALSE(images.empty());
    bool libc = false;
    for (const CoreString& image : images)
    {
        EXPECT_NE(image, executable);
        // A part of the path is enough, since the folder and any suffix after libc.so vary between
        // systems.
        libc |= strstr(image.c_str(), "libc.so") != nullptr;
    }
    EXPECT_TRUE(libc);
    // Only the values the installer name reads: a store install for the test process, which has no profile.
    EXPECT_EQ(GetInstallMode(), kInstallModeStore);
    EXPECT_EQ(GetInstallerName(), "Apple Store");
}
} // namespace

namespace TableScripts
{
using mr::Ref;

// A script whose coroutine never ends by itself, so if the step count stops growing, it is because
// the routine was stopped or never started.
class Stepper : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Stepper, OrvixEngine::MonoBehaviour)
    static inline int32_t s_Steps = 0;
    // Calling this only creates the enumerator; the body first runs when the routine is started.
    // Each resume adds one step and then yields null, which waits for the next frame.
    Ref<System::Collections::IEnumerator> Run()
    {
        for (;;)
        {
            ++s_Steps;
            co_yield nullptr;
        }
    }
};
// Gives the runtime the class with its constructor and Run, under the assembly and namespace named
// here.
MR_DESCRIBE(Stepper, "TestScripts.dll", "TableScripts")
{
    MR_CTOR();
    MR_METHOD(Run);
}
} // namespace TableScripts

namespace
{
TEST(InternalCallTables, ScriptComponentsAddedFromCodeRunCoroutinesUntilStopped)
{
    LogCapture log;
    // Set for the length of the test and cleared at its end.
    SetWorldPlayingFlag(true);
    // calls stays null when a manager already exists, so the end of the test removes only a
    // manager that was made here.
    DelayedCallManager* calls = GetDelayedCallManager() ? nullptr : ObjectProduce<DelayedCallManager>();
    if (calls)
        SetGameManager(kDelayedCallManagerSlot, calls);
    GameObject* go = CreateGameObjectWithComponents("Scripted", kTransformOnly);
    auto add = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingSystemTypeObjectPtr)>("OrvixEngine.GameObject::Internal_AddComponentWithType");
    auto start = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, void*)>("OrvixEngine.MonoBehaviour::StartCoroutine_Auto_Internal");
    auto stop = Bound<void (*)(ScriptingObjectPtr, void*)>("OrvixEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto");
    ScriptingObjectPtr managedGo = ScriptingObjectForNative(go);

    // MonoBehaviour itself is refused with a log line and a null result, not with an exception;
    // the null type after it is handled the same way.
    EXPECT_EQ(add(managedGo, OrvixEngine::MonoBehaviour::StaticClass()->GetTypeObject()), nullptr);
    EXPECT_TRUE(log.Has("AddComponent with MonoBehaviour is not allowed. Create a class that derives from MonoBehaviour and add it instead."));
    EXPECT_EQ(add(managedGo, nullptr), nullptr);
    EXPECT_TRUE(log.Has("AddComponent asking for invalid type"));
    // A class that is neither a script nor an engine type is named in the warning; nothing is added.
    EXPECT_EQ(add(managedGo, mr::ClassOf<System::String>::Get()->GetTypeObject()), nullptr);
    EXPECT_TRUE(log.Has("AddComponent asking for \"String\" which is not a Orvix engine type."));
    // Still just the transform, so none of the three refusals left a half-made component behind.
    EXPECT_EQ(go->GetComponentCount(), 1u);

    ScriptingObjectPtr script = add(managedGo, TableScripts::Stepper::StaticClass()->GetTypeObject());
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(ScriptingObjectGetClass(script), TableScripts::Stepper::StaticClass());
    EXPECT_EQ(go->GetComponentCount(), 2u);

    EXPECT_EQ(RaisedBy([&] { start(script, nullptr); }).message, "(null)");
    // The receiver here is a transform, yet the message is the same, so the missing routine is
    // noticed before the receiver's type matters.
    EXPECT_EQ(RaisedBy([&] { start(ScriptingObjectForNative(go->GetComponentAtIndex(0)), nullptr); }).message, "(null)");
    TableScripts::Stepper::s_Steps = 0;
    // One enumerator is used for the refused start, the accepted start and the stop; the stop
    // finds the coroutine by this same object.
    mr::Ref<System::Collections::IEnumerator> routine = static_cast<TableScripts::Stepper*>(script)->Run();
    // On an inactive game object the start is refused with a log line and the body does not run.
    go->SetActive(false);
    EXPECT_EQ(start(script, routine.Get()), nullptr);
    EXPECT_TRUE(log.Has("Coroutine couldn't be started because the the game object 'Scripted' is inactive!"));
    EXPECT_EQ(TableScripts::Stepper::s_Steps, 0);
    go->SetActive(true);
    // The refusal did not use up the routine, so the same one can still start.
    EXPECT_NE(start(script, routine.Get()), nullptr);
    EXPECT_EQ(TableScripts::Stepper::s_Steps, 1); // the first step runs inside the start
    // An object without the iteration methods is refused with a log line, not run.
    ::MonoBehaviour& native = *static_cast<::MonoBehaviour*>(ScriptingObjectCachedPtr(script));
    // A string is a valid managed object but cannot be iterated, which makes it reach the check
    // for the iteration methods.
    EXPECT_EQ(StartCoroutineManaged(native, mr::Str("not an enumerator").Get()), nullptr);
    // The text ends in "!", so the line about the inactive object is not counted along with it.
    EXPECT_EQ(log.Count("Coroutine couldn't be started!"), 1u);
    EXPECT_EQ(RaisedBy([&] { stop(managedGo, routine.Get()); }).message, "Coroutines can only be stopped on a MonoBehaviour");
    stop(script, routine.Get());
    // Runs what is due for the next frame. The stopped routine must not be resumed, so the count
    // stays at 1.
    GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
    EXPECT_EQ(TableScripts::Stepper::s_Steps, 1);

    DestroyObjectChecked(go, true);
    // A destroyed receiver is refused as such before its routine is looked at.
    auto stopRecord = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>("OrvixEngine.MonoBehaviour::StopCoroutine_Auto");
    // All three pass a null routine. On a live script that gave "(null)" for the start; the empty
    // message here shows that the destroyed receiver is noticed first.
    const struct
    {
        const char* name;
        std::function<void()> call;
    } onDestroyed[] = {{"start", [&] { start(script, nullptr); }}, {"stop by enumerator", [&] { stop(script, nullptr); }},
        {"stop by record", [&] { stopRecord(script, nullptr); }}};
    for (const auto& c : onDestroyed)
    {
        const RaisedException raised = RaisedBy(c.call);
        EXPECT_EQ(raised.type, "System.NullReferenceException") << c.name;
        EXPECT_EQ(raised.message, "") << c.name;
    }
    if (calls)
    {
        // The slot is emptied before the manager is freed, so later code does not find a dangling
        // pointer there.
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(calls);
    }
    SetWorldPlayingFlag(false);
}
} // namespace
