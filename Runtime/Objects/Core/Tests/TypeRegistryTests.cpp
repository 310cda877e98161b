/*
 * Checks the type registry, first the shared one with the engine's and the test-only classes, then
 * small registries built by hand. Numbering walks a class tree from the base down, taking siblings
 * by name, so a class and its descendants occupy one run of indices and descendantCount is the
 * length of that run. Lookups, placeholders for unknown IDs, attributes and class callbacks are
 * covered as well. LocalRegistry lets a test register in odd orders or with clashing IDs and leave
 * the shared registry as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/Tests/CoreTestClasses.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

namespace
{
// Returns the base first and then its descendants in the order the search gives them, abstract
// classes included because the last argument is false.
std::vector<std::string> NamesInRange(const Type* base)
{
    dynamic_array<const Type*> types;
    FindAllDerivedTypes(base, types, false);
    std::vector<std::string> names;
    for (const Type* t : types)
        names.push_back(t->name);
    return names;
}
} // namespace

TEST(TypeRegistry, ObjectIsTheRootOfEveryNativeClass)
{
    const Type* object = FindTypeByClassID(0);
    ASSERT_EQ(object, TypeOf(Object));
    EXPECT_EQ(object->runtimeTypeIndex, 0u);
    EXPECT_TRUE(object->isAbstract);
    // Itself, the 91 classes of the table and the test-only classes.
    EXPECT_EQ(object->descendantCount, 92 + kCoreTestClassCount);
    // With the 12 non-object types, each a root of its own.
    EXPECT_EQ(GetTypeRegistry()->GetRuntimeTypeCount(), 104u + kCoreTestClassCount);
    // Slot and stored index must agree, so that an index leads back to its own type.
    for (uint32_t i = 0; i < GetTypeRegistry()->GetRuntimeTypeCount(); ++i)
        EXPECT_EQ(GetTypeRegistry()->GetRuntimeType(i)->runtimeTypeIndex, i);
}

TEST(TypeRegistry, TableClassesHaveTheirIdentifiersBasesAndFlags)
{
    struct Case
    {
        const char* name;
        int32_t classID;
        const char* base;
        bool isAbstract;
        bool isSealed;
        const char* nameSpace;
    };
    const Case cases[] = {
        {"EditorExtension", 18, "Object", true, false, ""},
        {"GameManager", 9, "Object", true, false, ""},
        {"LevelGameManager", 3, "GameManager", true, false, ""},
        {"GameObject", 1, "EditorExtension", false, false, ""},
        {"Component", 2, "EditorExtension", false, false, "Orvix"},
        {"TagManager", 78, "GlobalGameManager", false, true, ""},
        {"Behaviour", 8, "Component", true, false, ""},
        {"LowerResBlitTexture", 1480428607, "Texture", false, false, ""},
        {"RectTransform", 224, "Transform", false, true, "UI"},
        {"Transform", 4, "Component", false, false, ""},
        {"Font", 128, "NamedObject", false, false, "TextRendering"},
        {"MonoScript", 115, "TextAsset", false, false, ""},
        {"AnimationClip", 74, "Motion", false, false, ""},
        {"VideoPlayer", 328, "Behaviour", false, false, ""},
        {"VideoClip", 329, "NamedObject", false, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Type* t = FindTypeByClassID(c.classID);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(FindTypeByName(c.name), t);
        EXPECT_STREQ(t->name, c.name);
        ASSERT_NE(t->base, nullptr);
        EXPECT_STREQ(t->base->name, c.base);
        EXPECT_EQ(t->isAbstract, c.isAbstract);
        EXPECT_EQ(t->isSealed, c.isSealed);
        EXPECT_STREQ(t->nameSpace, c.nameSpace);
        // Derivation runs up the chain, to the direct base and on to Object, and not back down
        // from a base to its child.
        EXPECT_TRUE(t->IsDerivedFrom(TypeOf(Object)));
        EXPECT_TRUE(t->IsDerivedFrom(t->base));
        EXPECT_FALSE(t->base->IsDerivedFrom(t));
    }
}

TEST(TypeRegistry, SubtreesAreContiguousAndOrderedByName)
{
    EXPECT_EQ(NamesInRange(TypeOf(GameObject)), std::vector<std::string>{"GameObject"});
    // CustomRenderTexture follows RenderTexture and Cubemap follows Texture2D as children of those
    // classes; as direct children of Texture both would sort before LowerResBlitTexture.
    EXPECT_EQ(NamesInRange(TypeOf(Texture)),
        (std::vector<std::string>{"Texture", "CubemapArray", "LowerResBlitTexture", "ProceduralTexture", "RenderTexture", "CustomRenderTexture", "Texture2D", "Cubemap",
            "Texture2DArray", "Texture3D"}));
    EXPECT_EQ(NamesInRange(TypeOf(LevelGameManager)), (std::vector<std::string>{"LevelGameManager", "LightmapSettings", "RenderSettings"}));

    // With true, abstract classes are left out, so Renderer itself is missing from the result.
    dynamic_array<const Type*> concrete;
    FindAllDerivedTypes(TypeOf(Renderer), concrete, true);
    std::vector<std::string> names;
    for (const Type* t : concrete)
        names.push_back(t->name);
    EXPECT_EQ(names, (std::vector<std::string>{"MeshRenderer", "ParticleSystemRenderer", "SpriteRenderer", "TrailRenderer"}));
    EXPECT_FALSE(TypeOf(Transform)->IsDerivedFrom(TypeOf(RectTransform)));
    EXPECT_TRUE(TypeOf(RectTransform)->IsDerivedFrom(TypeOf(Component)));
}

TEST(TypeRegistry, NonObjectTypesAreRegisteredOutsideObject)
{
    const struct
    {
        const char* name;
        int32_t classID;
    } cases[] = {{"int", 100000}, {"bool", 100001}, {"float", 100002}, {"MonoObject", 100003}, {"Collision", 100004},
        {"Vector3f", 100005}, {"RootMotionData", 100006}, {"Collision2D", 100007}, {"AudioMixerLiveUpdateFloat", 100008},
        {"AudioMixerLiveUpdateBool", 100009}, {"Polygon2D", 100010}, {"void", 100011}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Type* t = FindTypeByClassID(c.classID);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(FindTypeByName(c.name), t);
        // A root without children: it counts itself, so descendantCount is 1, and it has no
        // factory to create an instance.
        EXPECT_EQ(t->base, nullptr);
        EXPECT_EQ(t->factory, nullptr);
        EXPECT_EQ(t->descendantCount, 1);
        EXPECT_FALSE(t->IsDerivedFrom(TypeOf(Object)));
    }
}

TEST(TypeRegistry, LookUpByNameAndPlaceholders)
{
    EXPECT_EQ(FindTypeByName("gameobject", false), nullptr);
    EXPECT_EQ(FindTypeByName("gameobject", true), TypeOf(GameObject));
    EXPECT_EQ(FindTypeByName("NoSuchClass", true), nullptr);
    EXPECT_EQ(FindTypeByClassID(12345), nullptr);
    EXPECT_EQ(FindTypeByClassID(-1), nullptr);

    // An unknown ID gets a record that later calls return again, so pointers can be compared. It
    // stays out of the registry: the lookup by ID at the end still finds nothing.
    const Type* placeholder = GetUnregisteredType(12345);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(GetUnregisteredType(12345), placeholder);
    EXPECT_STREQ(placeholder->name, "[UNREGISTERED]");
    EXPECT_EQ(placeholder->classID, 12345);
    EXPECT_EQ(placeholder->size, -1);
    EXPECT_EQ(placeholder->runtimeTypeIndex, kTypeIndexUnassigned);
    EXPECT_EQ(placeholder->factory, nullptr);
    EXPECT_EQ(FindTypeByClassID(12345), nullptr);
}

TEST(TypeRegistry, PlaceholdersAreSharedAcrossThreads)
{
    const int kThreads = 8;
    // Sized for 8 * 64 = 512 results up front. Thread t writes slots t * 64 to t * 64 + 63 and no
    // other, so the vector needs no lock.
    std::vector<const Type*> seen(kThreads * 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 64; ++i)
                seen[t * 64 + i] = GetUnregisteredType(70000 + i);
        });
    for (std::thread& thread : threads)
        thread.join();
    // The threads asked for the same 64 IDs, so matching a later lookup shows that they were all
    // handed one record per ID.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(seen[t * 64 + i], GetUnregisteredType(70000 + i));
}

TEST(TypeRegistry, NoReferenceScanClassesCarryTheAttribute)
{
    const char* marked[] = {"TagManager", "Texture", "Texture2D", "Cubemap", "CubemapArray", "Texture2DArray", "Texture3D", "RenderTexture",
        "LowerResBlitTexture", "Mesh", "ResourceManager", "NetworkManager", "PreloadData", "AssetBundle", "MonoScript"};
    // Counting over the whole registry as well as checking the names shows that no other class is
    // marked. ProceduralTexture is absent from the list though Texture is on it, so the attribute
    // does not pass to derived classes.
    size_t count = 0;
    for (uint32_t i = 0; i < GetTypeRegistry()->GetRuntimeTypeCount(); ++i)
        if (GetTypeRegistry()->GetRuntimeType(i)->HasAttribute(&g_NoReferenceScanAttributeType))
            ++count;
    EXPECT_EQ(count, sizeof(marked) / sizeof(marked[0]));
    for (const char* name : marked)
        EXPECT_TRUE(FindTypeByName(name)->HasAttribute(&g_NoReferenceScanAttributeType)) << name;
    // Nor does it pass upwards: MonoScript is marked and its base TextAsset is not.
    EXPECT_FALSE(TypeOf(TextAsset)->HasAttribute(&g_NoReferenceScanAttributeType));
}

namespace
{
// A registry of its own, with records that no other test sees.
struct LocalRegistry
{
    TypeRegistry registry;
    // Slots 0 to 7. The records exist before they are registered, so a class can name a base whose
    // own registration comes later.
    Type records[8] = {};

    void Register(int slot, const char* name, int32_t classID, const Type* base, TypeCallback init = nullptr, TypeCallback cleanup = nullptr)
    {
        TypeRegistrationDesc desc = {};
        // Starts from the values of an unregistered type and replaces the three that these tests
        // vary; a null callback means none.
        desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
        desc.init.name = name;
        desc.init.classID = classID;
        desc.init.base = base;
        desc.type = &records[slot];
        desc.initCallback = init;
        desc.cleanupCallback = cleanup;
        registry.RegisterClassType(desc);
    }
};

// The callbacks capture nothing, so they report through this string, which a test clears before
// use.
std::string s_CallbackOrder;
} // namespace

TEST(TypeRegistry, SiblingsAreNumberedByNameWhateverTheRegistrationOrder)
{
    LocalRegistry local;
    local.Register(0, "Root", 0, nullptr);
    // Registered before their base, and in reverse name order.
    local.Register(1, "B", 11, &local.records[3]);
    local.Register(2, "A", 12, &local.records[0]);
    local.Register(3, "AB", 10, &local.records[0]);
    // Numbering waits until the whole tree is known. Root gets 0, A gets 1, AB gets 2 and its
    // child B gets 3, so Root covers 4 indices and AB covers 2.
    local.registry.InitializeRuntimeTypes();
    EXPECT_EQ(local.records[0].runtimeTypeIndex, 0u);
    EXPECT_EQ(local.records[0].descendantCount, 4);
    EXPECT_EQ(local.records[2].runtimeTypeIndex, 1u); // "A"
    EXPECT_EQ(local.records[3].runtimeTypeIndex, 2u); // "AB"
    EXPECT_EQ(local.records[1].runtimeTypeIndex, 3u); // "B", child of "AB"
    EXPECT_EQ(local.records[3].descendantCount, 2);
    EXPECT_TRUE(local.records[1].IsDerivedFrom(&local.records[3]));
    // Index 1 lies outside the run 2 to 3 that belongs to AB; the shared first letter of the names
    // plays no part.
    EXPECT_FALSE(local.records[2].IsDerivedFrom(&local.records[3]));
}

TEST(TypeRegistry, DuplicateClassIDIsReportedAndTheNewerWins)
{
    LocalRegistry local;
    local.Register(0, "Transform", 4, nullptr);
    // Started after the first registration, so the one message counted comes from the clash.
    LogCapture log;
    local.Register(1, "Impostor", 4, nullptr);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "ClassID 4 (Impostor) conflicts with that of another class (Transform). Please resolve the conflict.");
    EXPECT_EQ(log.Messages()[0].mode, 0x8011u);
    // The ID now leads to the newer record, while the older one can still be found by its name.
    EXPECT_EQ(local.registry.FindTypeByClassID(4), &local.records[1]);
    EXPECT_EQ(local.registry.FindTypeByName("Transform", false), &local.records[0]);
}

TEST(TypeRegistry, ClassCallbacksRunByClassID)
{
    LocalRegistry local;
    local.Register(0, "C", 30, nullptr, [] { s_CallbackOrder += "i30 "; }, [] { s_CallbackOrder += "c30 "; });
    local.Register(1, "A", 10, nullptr, [] { s_CallbackOrder += "i10 "; }, [] { s_CallbackOrder += "c10 "; });
    local.Register(2, "B", 20, nullptr, nullptr, [] { s_CallbackOrder += "c20 "; });
    s_CallbackOrder.clear();
    local.registry.CallClassInitializers();
    local.registry.CallClassPostInitializers();
    local.registry.CallClassCleanups();
    // Initialisers run by rising ID and cleanups by falling ID. B has no initialiser and is passed
    // over, and no post-initialisers are registered, so that call adds nothing.
    EXPECT_EQ(s_CallbackOrder, "i10 i30 c30 c20 c10 ");
}
