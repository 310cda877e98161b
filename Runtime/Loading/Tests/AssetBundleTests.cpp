/*
 * Builds small bundle archives in a test folder, loads them and checks what gets registered, what
 * can be found and what is left after the unload. Most tests share one path: WriteBundle
 * serializes objects to a loose file and packs it into an archive, Load or Stream takes that
 * archive through the preload manager, and AssetBundleUnload ends the round. Load and Stream leave
 * the operation's error code in m_LastError. Other tests work on a bundle object made directly,
 * with no archive, to check its lookups, record conversion and type tree. Callbacks report through
 * file-level variables, which outlive a test, so the tests that use them set or clear them first.
 */
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Loading/AssetBundleLoading.h"
#include "Runtime/Loading/AssetBundleStreamLoading.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Loading/Tests/AssetStandIns.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Files/CachingManager.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"
#include "Runtime/Serialization/Archive/Tests/ArchiveTestSupport.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"
#include "Runtime/Serialization/SerializedFile/SerializedFileWriter.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"

namespace
{
// Wraps the write, load and stream steps so that a test body is left with just what it checks.
// GoogleTest makes a new fixture object for each test, so the members below start at their
// defaults every time.
class AssetBundleTest : public LoadingTest
{
protected:
    // Runs in the reverse order of setup: the preload manager and the cache go while the base
    // fixture still stands, and the base class cleans up last.
    void TearDown() override
    {
        DestroyPreloadManager();
        DropTestCache();
        LoadingTest::TearDown();
    }

    // A bundle archive: one serialized file "CAB-<name>" (node flag 4) with the AssetBundle at local
    // identifier 1, two assets and a preload table, packed with LZ4.
    // With a scene path the bundle is a scene bundle whose container also lists that scene. With
    // m_ResourceNodeFirst a resource file "CAB-<name>" (flags 0) comes first and names the folder, and the
    // serialized file is "CAB-<name>.assets". With m_WithGameObject the file also holds a game object
    // (local identifier 4) with its transform (5).
    std::string WriteBundle(const char* name, uint32_t compatibility = 1, const char* scenePath = nullptr, std::vector<const char*> dependencies = {})
    {
        // For the name "items" the plain layout gives folder CAB-items, node CAB-items and the
        // path archive:/CAB-items/CAB-items. With m_ResourceNodeFirst the node becomes
        // CAB-items.assets while the folder stays CAB-items.
        const std::string folder = std::string("CAB-") + name;
        const std::string node = m_ResourceNodeFirst ? folder + ".assets" : folder;
        // The writer is given the path the file will have once its archive is mounted, while its
        // bytes first go to the loose path in the test folder.
        const std::string pathName = "archive:/" + folder + "/" + node;
        const std::string loose = Path(node);
        {
            // The writer has a scope of its own, so it is gone before DestroyEverything and
            // RestartManager run below.
            ObjectFileWriter file(*m_Manager, pathName.c_str());
            AssetBundle* bundle = file.CreateObject<AssetBundle>(1);
            TestReferrer* first = file.CreateObject<TestReferrer>(2);
            TestReferrer* second = file.CreateObject<TestReferrer>(3);
            first->m_Number = 11;
            // The reference from first to second is what a test follows to see that links between
            // objects survive the trip through the archive.
            first->m_Target = PPtr<Object>(second->GetInstanceID());
            bundle->m_AssetBundleName.Assign(name, kMemDefault);
            for (const char* dependency : dependencies)
                bundle->m_Dependencies.emplace_back(dependency, kMemDefault);
            bundle->m_RuntimeCompatibility = compatibility;
            // The table holds second alone. The entry for first covers the range from index 0 with
            // size 1 and so preloads second; the entry for second has size 0 and preloads nothing.
            bundle->m_PreloadTable.push_back(PPtr<Object>(second->GetInstanceID()));
            AssetInfo info;
            info.asset = PPtr<Object>(first->GetInstanceID());
            info.preloadIndex = 0;
            info.preloadSize = 1;
            bundle->m_Container.Insert(CoreString("assets/items/first.asset"), info);
            info.asset = PPtr<Object>(second->GetInstanceID());
            info.preloadSize = 0;
            bundle->m_Container.Insert(CoreString("assets/items/second.asset"), info);
            // info is reused as it stands here, so the main asset is second with an empty preload
            // range.
            bundle->m_MainAsset = info;
            bundle->SetName(name);
            if (m_WithGameObject)
                MakeGameObject(file, "Holder", 4, 5);
            if (scenePath)
            {
                bundle->m_IsStreamedSceneAssetBundle = true;
                // The scene entry also reuses info: a scene bundle ends with three container
                // entries, and the scene path carries the reference to second.
                bundle->m_Container.Insert(CoreString(scenePath), info);
            }
            EXPECT_TRUE(file.Write(loose.c_str()));
        }
        // With the written objects destroyed and the manager restarted, whatever a later load
        // finds has to come from the archive and not from memory.
        DestroyEverything();
        RestartManager();
        const CoreString looseName(loose.c_str());
        // The string is sized from the file first, because the read fills its buffer in place.
        std::string bytes(GetFileLength(looseName), '\0');
        EXPECT_TRUE(ReadFileRange(looseName, bytes.data(), 0, bytes.size()));
        ArchiveBuildSettings settings;
        settings.blocksAtEnd = true;
        ArchiveStorageWriter writer(settings);
        if (m_ResourceNodeFirst)
            writer.AddFile(folder.c_str(), "texels", 6, 0);
        writer.AddFile(node.c_str(), bytes.data(), bytes.size(), kNodeFlagSerializedFile);
        const std::string archive = Path(std::string(name) + ".bundle");
        EXPECT_TRUE(writer.WriteToFile(archive.c_str()));
        return archive;
    }

    // Computes the CRC-32 of the stream the reader yields, not of the archive file's own bytes.
    // This is the number the loader compares with the expected one, so a test passes it for a good
    // load and flips a bit of it for a bad one.
    static uint32_t CrcOfStream(const std::string& archive)
    {
        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        EXPECT_EQ(reader->ReadHeader(archive.c_str()), 0);
        std::string stream(reader->GetStreamLength(), '\0');
        uint64_t read = 0;
        reader->Read(0, stream.size(), stream.data(), &read);
        // The file is closed explicitly before the reference is given up, so the archive is free
        // again for the load that follows.
        reader->ReleaseFile();
        reader->Release();
        return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stream.data()), static_cast<uInt>(stream.size())));
    }

    // Starts the load and drives the preload manager until the operation is integrated. Null comes
    // back in two cases: no operation was made at all, or the operation ended without a bundle.
    // The default crc of 0 asks for no check, as the plain loads in these tests show.
    AssetBundle* Load(const std::string& archive, uint32_t crc = 0, uint64_t offset = 0)
    {
        AssetBundleLoadFromAsyncOperation* op = AssetBundleLoadFromFile(archive.c_str(), crc, offset);
        if (!op)
            return nullptr;
        PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
        // The code and the bundle are read before Release, since that may drop the last reference
        // and free the operation.
        m_LastError = op->GetErrorCode();
        AssetBundle* bundle = op->GetBundle();
        op->Release();
        return bundle;
    }
    void WriteFile(const char* name, const char* text)
    {
        // fputs leaves out the terminating zero, so "precious" becomes eight bytes and ReadFile
        // gives the same eight back.
        FILE* f = fopen(Path(name).c_str(), "wb");
        // An ASSERT macro returns from the function it stands in, which must therefore return
        // void. A failed open ends this helper, and the calling test carries on.
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
    std::string ReadFile(const char* name)
    {
        std::string out(GetFileLength(CoreString(Path(name).c_str())), '\0');
        ReadFileRange(CoreString(Path(name).c_str()), out.data(), 0, out.size());
        return out;
    }
    // Feeds a bundle archive in pieces to a stream operation and finishes it; the loaded bundle, or null
    // with the error code kept.
    AssetBundle* Stream(AssetBundleLoadFromStreamAsyncOperation& op, const std::string& archive, size_t piece)
    {
        // ReadFile puts the test folder in front by itself, so the folder and its slash are cut
        // off here: with the root /t/x, /t/x/items.bundle becomes items.bundle.
        const std::string bytes = ReadFile(archive.substr(m_Root.size() + 1).c_str());
        bool ok = true;
        // The last piece is cut to what remains: 10000 bytes with a piece of 4096 go in as 4096,
        // 4096 and 1808. The first refused chunk ends the loop.
        for (size_t at = 0; ok && at < bytes.size(); at += piece)
            ok = op.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        // Finish is reached only when no chunk was refused.
        ok = ok && op.Finish();
        // Kept before the early return, so a failure while feeding or finishing is visible to the
        // test. It is read once more after the integration, because the load that follows the last
        // chunk can set a code of its own.
        m_LastError = op.GetErrorCode();
        if (!ok)
            return nullptr;
        PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
        m_LastError = op.GetErrorCode();
        // The operation stays with the caller, who still reads its error text, progress and data
        // path and must release it.
        return op.GetBundle();
    }
    // The cache lives under this test's folder.
    void UseTestCache()
    {
        // The folders are set for the file system as a whole, not for this fixture, so they would
        // carry over into the next test if TearDown did not set them again.
        LocalFileSystemSetPlatformFolders(Path("App.app").c_str(), Path("Library").c_str(), Path("Library/Caches").c_str());
        m_UsesCache = true;
    }
    void DropTestCache()
    {
        // Tests that never called UseTestCache leave the caching manager and the platform folders
        // alone.
        if (!m_UsesCache)
            return;
        CachingManagerResetForTests();
        LocalFileSystemSetPlatformFolders("", "", "");
    }
    // Load writes it once an operation exists, so a load refused before that leaves the former
    // value in place.
    int32_t m_LastError = 0;
    bool m_UsesCache = false;
    // WriteBundle reads this flag and the next one at the moment of the call, so a test sets them
    // before it writes its bundle.
    bool m_ResourceNodeFirst = false;
    bool m_WithGameObject = false;
};
} // namespace

TEST_F(AssetBundleTest, ALoadedBundleIsRegisteredAndItsAssetsLoadThroughArchivePaths)
{
    const std::string archive = WriteBundle("items");
    LogCapture log;
    // Passing the matching CRC takes the load through the check as well; with any other nonzero
    // value it would be refused.
    AssetBundle* bundle = Load(archive, CrcOfStream(archive));
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(AssetBundleManagerBundleCount(), 1u);
    EXPECT_TRUE(GetAssetBundleFileSystem()->IsRegistered());
    EXPECT_TRUE(PathIsExistingFile(CoreString("archive:/CAB-items/CAB-items")));
    EXPECT_EQ(bundle->m_Container.entries.size(), 2u);
    // The container key is assets/items/first.asset. The name lookup drops the folder and the
    // extension, and the file name lookup drops the folder only, so "first" and "first.asset" lead
    // to the same entry.
    const AssetInfo* first = bundle->FindByName("first");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(bundle->FindByFileName("first.asset"), nullptr);
    EXPECT_EQ(bundle->FindByFileName("first.asset")->asset.GetInstanceID(), first->asset.GetInstanceID());
    // The type is asked for before the test has loaded the asset itself.
    EXPECT_EQ(bundle->GetAssetType(first->asset.GetInstanceID()), TypeOf(TestReferrer));
    dynamic_array<int32_t> preload(kMemTempAlloc);
    ASSERT_TRUE(bundle->AppendPreloadIDs(first->asset.GetInstanceID(), preload));
    // The range of first is one entry long and names second, the same object that m_Target must
    // point to after the load below.
    ASSERT_EQ(preload.size(), 1u);
    TestReferrer* asset = dynamic_object_cast<TestReferrer>(m_Manager->LoadObjectDirect(first->asset.GetInstanceID()));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->m_Number, 11);
    EXPECT_EQ(asset->m_Target.GetInstanceID(), preload[0]);

    // The same files again are refused; the unload takes the objects and the mount away.
    LogCapture again;
    EXPECT_EQ(Load(archive), nullptr);
    EXPECT_EQ(m_LastError, kAssetBundleAlreadyLoaded);
    EXPECT_TRUE(again.Has("The AssetBundle '" + archive + "' can't be loaded because another AssetBundle with the same files is already loaded."));
    // The identifier is copied out because the asset pointer is dead once the unload has destroyed
    // the objects.
    const int32_t assetID = asset->GetInstanceID();
    AssetBundleUnload(bundle, true);
    EXPECT_EQ(FindRegisteredObject(assetID), nullptr);
    EXPECT_EQ(AssetBundleManagerBundleCount(), 0u);
    // This was the one mounted bundle, so the file system that serves the archive paths goes with
    // it.
    EXPECT_FALSE(GetAssetBundleFileSystem()->IsRegistered());
    EXPECT_FALSE(PathIsExistingFile(CoreString("archive:/CAB-items/CAB-items")));
    // Loadable again once unloaded.
    AssetBundle* reloaded = Load(archive);
    ASSERT_NE(reloaded, nullptr);
    AssetBundleUnload(reloaded, false);
}

TEST_F(AssetBundleTest, ABundleWithoutItsArchiveOnlyReportsThatItIsUnloaded)
{
    // Made directly and not by a load, so the bundle has no archive behind it.
    AssetBundle* bundle = ObjectProduce<AssetBundle>(kMemBaseObject);
    const int32_t id = bundle->GetInstanceID();
    LogCapture log;
    AssetBundleUnload(bundle, true);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Entries()[0].message, "Resource file has already been unloaded.");
    // Nothing else was taken down: the object is still there.
    EXPECT_EQ(FindRegisteredObject(id), bundle);
    // The refused unload left the object alive, so the test has to free it itself.
    DestroyObjectAndFree(bundle);
}

TEST_F(AssetBundleTest, SceneReferencesResolveByNameOrByCompletedPath)
{
    // Both bundles list the same scene path but have different names. Their files lie in
    // CAB-scenes and CAB-copies and do not clash, which leaves the scene as the one thing in
    // conflict.
    const std::string firstArchive = WriteBundle("scenes", 1, "Assets/Levels/A.orvix");
    const std::string secondArchive = WriteBundle("copies", 1, "Assets/Levels/A.orvix");
    AssetBundle* first = Load(firstArchive);
    ASSERT_NE(first, nullptr);
    // A reference without a slash is looked up as a scene name. One with a slash is a path that
    // may lack its start or its extension: "Levels/A.orvix" and "Assets/Levels/A" both complete to
    // Assets/Levels/A.orvix.
    const struct
    {
        const char* reference;
        bool found;
    } cases[] = {
        {"A", true},
        {"a", false}, // names are looked up exactly
        {"A.orvix", false}, // without a slash it is always a name
        {"Assets/Levels/A.orvix", true},
        {"Assets/Levels/A", true},
        {"Levels/A.orvix", true},
        {"assets/levels/a.orvix", false}, // complete ignoring case, so used as given
    };
    // A bundle scene's realtime GI data lies beside its path in the bundle; a loose scene keeps its own.
    EXPECT_EQ(std::string(GetScenePathForGI(RuntimeScene("Assets/Levels/A.orvix", -1)).c_str()), "archive:/CAB-scenes/BuildPlayer-A");
    EXPECT_EQ(std::string(GetScenePathForGI(RuntimeScene("Assets/Levels/B.orvix", -1)).c_str()), "Assets/Levels/B.orvix");
    for (const auto& c : cases)
    {
        // Declared inside the loop, so a result left by an earlier case cannot satisfy a later
        // one.
        CoreString scenePath, sceneFilePath;
        EXPECT_EQ(AssetBundleManagerResolveScene(c.reference, scenePath, sceneFilePath), c.found) << c.reference;
        if (c.found)
        {
            EXPECT_EQ(std::string(scenePath.c_str()), "Assets/Levels/A.orvix") << c.reference;
            EXPECT_EQ(std::string(sceneFilePath.c_str()), "archive:/CAB-scenes/BuildPlayer-A") << c.reference;
        }
    }

    // A second bundle with the same scene is refused that scene; only the first one's unload removes it.
    LogCapture log;
    AssetBundle* second = Load(secondArchive);
    // A scene clash costs the second bundle just that scene; the bundle itself still loads.
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(log.Has("Scene 'Assets/Levels/A.orvix' from AssetBundle 'copies' is already registered with another AssetBundle 'scenes'."));
    CoreString scenePath, sceneFilePath;
    // The refused bundle goes first. Its container lists the scene too, so this shows that an
    // unload leaves an entry alone when another bundle owns it.
    AssetBundleUnload(second, false);
    EXPECT_TRUE(AssetBundleManagerResolveScene("A", scenePath, sceneFilePath));
    EXPECT_EQ(std::string(sceneFilePath.c_str()), "archive:/CAB-scenes/BuildPlayer-A");
    AssetBundleUnload(first, false);
    // The name and the path are separate ways in, and both have to be gone with the owner.
    EXPECT_FALSE(AssetBundleManagerResolveScene("A", scenePath, sceneFilePath));
    EXPECT_FALSE(AssetBundleManagerResolveScene("Assets/Levels/A.orvix", scenePath, sceneFilePath));
    // A null bundle is accepted and must simply return.
    AssetBundleManagerUnregisterBundle(nullptr);
}

// The registries' empty key marks a free bucket: a scene whose name is empty is reachable by its path only.
TEST_F(AssetBundleTest, ASceneWithAnEmptyNameIsRegisteredByPathOnly)
{
    // Taking the folder and the extension off this path leaves no characters for a name.
    AssetBundle* bundle = Load(WriteBundle("unnamed", 1, "Assets/Levels/.orvix"));
    ASSERT_NE(bundle, nullptr);
    CoreString scenePath, sceneFilePath;
    EXPECT_FALSE(AssetBundleManagerResolveScene("", scenePath, sceneFilePath));
    EXPECT_TRUE(AssetBundleManagerResolveScene("Assets/Levels/.orvix", scenePath, sceneFilePath));
    EXPECT_EQ(std::string(scenePath.c_str()), "Assets/Levels/.orvix");
    AssetBundleUnload(bundle, false);
    // The unload removes the path entry even though there is no name entry beside it.
    EXPECT_FALSE(AssetBundleManagerResolveScene("Assets/Levels/.orvix", scenePath, sceneFilePath));
}

TEST_F(AssetBundleTest, PreloadCollectionFollowsTheBundlesNamedAsDependencies)
{
    // Neither dependency is loaded here. They are stored as plain names, and the bundle loads
    // without them.
    AssetBundle* bundle = Load(WriteBundle("items", 1, nullptr, {"base", "shared/textures-of-the-tower"}));
    ASSERT_NE(bundle, nullptr);
    ASSERT_EQ(bundle->m_Dependencies.size(), 2u);
    EXPECT_STREQ(bundle->m_Dependencies[0].c_str(), "base");
    EXPECT_STREQ(bundle->m_Dependencies[1].c_str(), "shared/textures-of-the-tower");
    EXPECT_EQ(AssetBundleManagerFindBundleByName("items"), bundle);
    // The whole name has to match; a leading part of it is not enough.
    EXPECT_EQ(AssetBundleManagerFindBundleByName("item"), nullptr);
    const int32_t firstID = bundle->FindByName("first")->asset.GetInstanceID();
    const int32_t secondID = bundle->FindByName("second")->asset.GetInstanceID();
    dynamic_array<CoreString> dependencies(kMemTempAlloc);
    dynamic_array<int32_t> ids(kMemTempAlloc);

    // No bundle given and no names: nothing answers, the list stays as it was, a null entry included
    // (the loader skips it).
    ids.push_back(firstID);
    ids.push_back(0);
    AssetBundleManagerCollectPreloadData(nullptr, dependencies, ids, false, false);
    // The two went in as firstID, 0 and come back as 0, firstID: the list is put in order even
    // when nothing is added to it.
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()), (std::vector<int32_t>{0, firstID}));
    ids.clear();
    ids.push_back(firstID);

    // The named bundle answers with the asset's preload list; the result is in local-identifier order.
    dependencies.push_back(CoreString("missing"));
    dependencies.push_back(CoreString("items"));
    // "missing" names no loaded bundle and is passed over. "items" does know firstID and adds the
    // one identifier in its preload range, secondID. The local identifiers 2 and 3 then give the
    // order.
    AssetBundleManagerCollectPreloadData(nullptr, dependencies, ids, false, false);
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()), (std::vector<int32_t>{firstID, secondID}));

    // Scripts only keeps none of them.
    AssetBundleManagerCollectPreloadData(bundle, dependencies, ids, true, false);
    // Both identifiers name TestReferrer objects, which the filter does not count as scripts, so
    // even the asset that was asked for drops out.
    EXPECT_TRUE(ids.empty());

    // Nothing is in flight, so the unused-asset collection is given nothing more.
    dynamic_array<int32_t> inFlight(kMemTempAlloc);
    AssetBundleManagerCollectInFlightPreloadIDs(inFlight);
    EXPECT_TRUE(inFlight.empty());
    AssetBundleUnload(bundle, false);
    // The name entry must go with the bundle, or a later search would hand out a dead pointer.
    EXPECT_EQ(AssetBundleManagerFindBundleByName("items"), nullptr);
}

TEST_F(AssetBundleTest, ARemappedBundleFindsItsAssetsUnderTheNewIdentifiers)
{
    AssetBundle* bundle = Load(WriteBundle("items"));
    ASSERT_NE(bundle, nullptr);
    const int32_t firstID = bundle->FindByName("first")->asset.GetInstanceID();
    // Moves each identifier up by 1000 and keeps 0, the null reference, at 0, so an empty
    // reference does not turn into one that points somewhere.
    struct Shift : GenerateIDFunctor
    {
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override { return id == 0 ? 0 : id + 1000; }
    } shift;
    PPtrRemapper remapper(0, true);
    remapper.SetGenerateIDFunctor(&shift);
    TransferObjectRemapPPtrs(*bundle, remapper);
    dynamic_array<int32_t> preload(kMemTempAlloc);
    // The asset lookup is keyed by instance identifier. Had it not been rebuilt after the
    // remapping, the old key would still hit and the new one would miss.
    EXPECT_FALSE(bundle->AppendPreloadIDs(firstID, preload));
    ASSERT_TRUE(bundle->AppendPreloadIDs(firstID + 1000, preload));
    ASSERT_EQ(preload.size(), 1u);
    // The preload table and the container were both shifted, so both sides now hold the old
    // identifier of second plus 1000.
    EXPECT_EQ(preload[0], bundle->FindByName("second")->asset.GetInstanceID());
    AssetBundleUnload(bundle, false);
}

TEST_F(AssetBundleTest, ABundleStoredInsideAnotherFileLoadsFromItsOffset)
{
    const std::string archive = WriteBundle("inner");
    const std::string bundleBytes = ReadFile(archive.substr(m_Root.size() + 1).c_str());
    const std::string outer = Path("outer.bin");
    FILE* f = fopen(outer.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A filler of 1000 bytes puts the first byte of the archive at offset 1000.
    const std::string head(1000, 'x');
    fwrite(head.data(), 1, head.size(), f);
    fwrite(bundleBytes.data(), 1, bundleBytes.size(), f);
    fclose(f);
    // The CRC is taken from the inner archive alone; the filler in front of it does not count.
    AssetBundle* bundle = Load(outer, CrcOfStream(archive), head.size());
    ASSERT_NE(bundle, nullptr) << m_LastError;
    const AssetInfo* info = bundle->FindByName("first");
    ASSERT_NE(info, nullptr);
    TestReferrer* first = dynamic_object_cast<TestReferrer>(m_Manager->LoadObjectDirect(info->asset.GetInstanceID()));
    ASSERT_NE(first, nullptr);
    // Loading an object shows that later reads are moved by the offset too, not just the read of
    // the header.
    EXPECT_EQ(first->m_Number, 11);
    AssetBundleUnload(bundle, true);
    LogCapture log;
    // At 999 the first byte read is the last filler character, one short of the archive's start.
    EXPECT_EQ(Load(outer, 0, 999), nullptr) << "the wrong offset finds no archive";
    EXPECT_EQ(Load(outer, 0, 1u << 30), nullptr) << "an offset past the end";
}

TEST_F(AssetBundleTest, AWrongCrcOrAnOutdatedBundleIsRefused)
{
    const std::string archive = WriteBundle("items");
    const uint32_t right = CrcOfStream(archive);
    {
        LogCapture log;
        // Flipping the lowest bit is enough for a mismatch. The call is made directly because Load
        // gives null for a missing operation and for a missing bundle alike, and here no operation
        // may come back at all.
        EXPECT_EQ(AssetBundleLoadFromFile(archive.c_str(), right ^ 1), nullptr);
        char expected[256];
        snprintf(expected, sizeof(expected), "CRC Mismatch. Provided %x, calculated %x from data. Will not load AssetBundle '%s'", right ^ 1, right,
            archive.c_str());
        EXPECT_TRUE(log.Has(expected));
        EXPECT_EQ(AssetBundleManagerBundleCount(), 0u);
    }
    // Compatibility 0 instead of the usual 1. The value is stored in the bundle object, so the
    // refusal comes from a running operation that has an error code, unlike the CRC case above.
    const std::string old = WriteBundle("old", 0);
    LogCapture log;
    EXPECT_EQ(Load(old), nullptr);
    EXPECT_EQ(m_LastError, kAssetBundleIncompatible);
    EXPECT_TRUE(log.Has("The AssetBundle '" + old +
                        "' could not be loaded because it is not compatible with this newer version of the Orvix runtime. Rebuild the AssetBundle to "
                        "fix this error."));
    // Nothing may stay mounted or counted after the refusal.
    EXPECT_FALSE(GetAssetBundleFileSystem()->IsRegistered());
    EXPECT_EQ(AssetBundleManagerBundleCount(), 0u);
}

TEST_F(AssetBundleTest, NotABundleAndPreloadRangesOutsideTheTable)
{
    WriteFile("junk", "this is no archive at all");
    LogCapture log;
    EXPECT_EQ(AssetBundleLoadFromFile(Path("junk").c_str()), nullptr);
    EXPECT_TRUE(log.Has("The '" + Path("junk") + "' file is not a valid AssetBundle."));

    AssetBundle* bundle = ObjectProduce<AssetBundle>();
    EXPECT_TRUE(bundle->IsWithoutReferenceScan());
    AssetInfo info;
    // No object has this identifier. The lookup works on identifiers alone and does not need the
    // asset to be loaded.
    info.asset = PPtr<Object>(12345);
    // The range would run from 3 to 1002, while the preload table is empty.
    info.preloadIndex = 3;
    info.preloadSize = 1000;
    bundle->m_Container.Insert(CoreString("a/b/icon.png"), info);
    // A second insert under the same key does not replace the first: entry 0 still names 12345 at
    // the end.
    bundle->m_Container.Insert(CoreString("a/b/icon.png"), AssetInfo());
    // With the value 1 the asset is found as "icon" but not as "icon.png". The conversion test
    // below ends with 3 and finds its assets both ways.
    bundle->m_PathFlags = 1;
    // Changes made straight to the container reach the lookups only through this call.
    bundle->RebuildLookups();
    dynamic_array<int32_t> out(kMemTempAlloc);
    // The asset is known, so the answer is true although its range adds nothing; an unknown asset
    // gives false.
    EXPECT_TRUE(bundle->AppendPreloadIDs(12345, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(bundle->AppendPreloadIDs(777, out));
    EXPECT_NE(bundle->FindByName("icon"), nullptr);
    EXPECT_EQ(bundle->FindByFileName("icon.png"), nullptr);
    EXPECT_EQ(bundle->m_Container.entries[0].second.asset.GetInstanceID(), 12345);
    DestroyObjectAndFree(bundle);
}

namespace
{
// Bundle records of the first two stored layouts. 1: paths straight to their assets and a bare main asset
// reference; 2: the preload table and asset records, but no runtime compatibility.
struct BundleRecordV1
{
    CoreString m_Name;
    AssetBundleContainerV1 m_Container;
    PPtr<Object> m_MainAsset;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Marks the stored record with its layout number, which the reading side needs in order to
        // pick the matching conversion.
        transfer.SetVersion(1);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Container, "m_Container");
        transfer.Transfer(m_MainAsset, "m_MainAsset");
    }
};
struct BundleRecordV2
{
    CoreString m_Name;
    dynamic_array<PPtr<Object>> m_PreloadTable{kMemTempAlloc};
    AssetBundleContainer m_Container;
    AssetInfo m_MainAsset;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_PreloadTable, "m_PreloadTable");
        // The current layout also aligns after the preload table. The padding is part of the
        // stored bytes, so without it the fields that follow would be found at the wrong place.
        transfer.Align();
        transfer.Transfer(m_Container, "m_Container");
        transfer.Transfer(m_MainAsset, "m_MainAsset");
    }
};
} // namespace

TEST_F(AssetBundleTest, RecordsOfTheOlderStoredVersionsConvert)
{
    BundleRecordV1 v1;
    v1.m_Name = "old";
    // The entries are pushed directly, with b before a, so that the order checked below has to
    // come from the conversion.
    v1.m_Container.entries.push_back({CoreString("assets/b.asset"), PPtr<Object>(22)});
    v1.m_Container.entries.push_back({CoreString("assets/a.asset"), PPtr<Object>(11)});
    v1.m_MainAsset = PPtr<Object>(11);
    StoredRecord stored = StoreRecord(v1, "AssetBundle");
    AssetBundle* bundle = ObjectProduce<AssetBundle>();
    // Both fields get values that must not survive. If the conversion left them alone, the checks
    // for 0 and 3 below would fail.
    bundle->m_RuntimeCompatibility = 7;
    bundle->m_PathFlags = 1;
    ASSERT_TRUE(ConvertRecord(*bundle, "AssetBundle", stored));
    EXPECT_STREQ(bundle->GetName(), "old");
    ASSERT_EQ(bundle->m_Container.entries.size(), 2u);
    EXPECT_STREQ(bundle->m_Container.entries[0].first.c_str(), "assets/a.asset"); // sorted as a map
    EXPECT_EQ(bundle->m_Container.entries[0].second.asset.GetInstanceID(), 11);
    // The first layout has no preload ranges, so every converted entry gets an empty one.
    EXPECT_EQ(bundle->m_Container.entries[1].second.preloadSize, 0);
    EXPECT_EQ(bundle->m_MainAsset.asset.GetInstanceID(), 11);
    EXPECT_EQ(bundle->m_RuntimeCompatibility, 0u);
    EXPECT_EQ(bundle->m_PathFlags, 3);
    ASSERT_NE(bundle->FindByName("b"), nullptr); // the lookups are rebuilt by name and by file name
    EXPECT_EQ(bundle->FindByName("b")->asset.GetInstanceID(), 22);
    EXPECT_NE(bundle->FindByFileName("a.asset"), nullptr);

    // The same bundle object is converted a second time. Its container must then hold one entry
    // and not three, so old contents are replaced and not added to.
    BundleRecordV2 v2;
    v2.m_PreloadTable.push_back(PPtr<Object>(33));
    AssetInfo info;
    info.asset = PPtr<Object>(44);
    info.preloadSize = 1;
    v2.m_Container.Insert(CoreString("assets/c.asset"), info);
    v2.m_MainAsset = info;
    stored = StoreRecord(v2, "AssetBundle");
    // Set again because the first conversion brought it to 0, which would make the check below
    // pass by itself.
    bundle->m_RuntimeCompatibility = 7;
    ASSERT_TRUE(ConvertRecord(*bundle, "AssetBundle", stored));
    ASSERT_EQ(bundle->m_PreloadTable.size(), 1u);
    EXPECT_EQ(bundle->m_PreloadTable[0].GetInstanceID(), 33);
    ASSERT_EQ(bundle->m_Container.entries.size(), 1u);
    EXPECT_EQ(bundle->m_Container.entries[0].second.preloadSize, 1);
    EXPECT_EQ(bundle->m_MainAsset.asset.GetInstanceID(), 44);
    EXPECT_EQ(bundle->m_RuntimeCompatibility, 0u); // not stored before version 3
    dynamic_array<int32_t> preload(kMemTempAlloc);
    // Asset 44 has a range of one entry at the start of the table, and that entry is 33.
    EXPECT_TRUE(bundle->AppendPreloadIDs(44, preload));
    ASSERT_EQ(preload.size(), 1u);
    EXPECT_EQ(preload[0], 33);
    DestroyObjectAndFree(bundle);
}

// The upload system is asked to close every file of the unloaded archive while the archive is still mounted,
// after the serialized file was unloaded; with the objects going, the bundle object, one of them, is gone too.
std::vector<std::string> s_ClosedUploadFiles;
// The hook is a plain function pointer that receives nothing but a path, so the identifier it has
// to look for is passed through this variable.
int32_t s_UnloadedBundleID = 0;
// Builds one line per call from three checks made at the moment of the call. The words for a
// missing mount and a missing bundle appear only when they apply, as in
// "archive:/CAB-uploads/CAB-uploads closed without its bundle".
bool RecordClosedUploadFile(const CoreString& path)
{
    const bool open = GetPathNamePersistentManager()->IsStreamLoaded(path.c_str());
    const bool bundleLives = FindRegisteredObject(s_UnloadedBundleID) != nullptr;
    const bool mounted = PathIsExistingFile(path);
    s_ClosedUploadFiles.push_back(std::string(path.c_str()) + (open ? " open" : " closed") + (mounted ? "" : " unmounted") + (bundleLives ? "" : " without its bundle"));
    return true;
}

TEST_F(AssetBundleTest, AnUnloadClosesEachArchiveFileForTheUploads)
{
    const std::string archive = WriteBundle("uploads");
    // Both rounds use the same archive. The second can load it only because the first one's unload
    // released its files.
    for (bool destroyObjects : {true, false})
    {
        AssetBundle* bundle = Load(archive);
        ASSERT_NE(bundle, nullptr);
        PreloadManagerServices& services = GetPreloadManagerServices();
        // The services are shared with code outside this test, so the former hook is kept and put
        // back right after the unload, ahead of any check.
        bool (*const previous)(const CoreString&) = services.closeUploadFile;
        services.closeUploadFile = &RecordClosedUploadFile;
        s_ClosedUploadFiles.clear();
        // Taken before the unload, because the bundle pointer must not be used after it.
        s_UnloadedBundleID = bundle->GetInstanceID();
        AssetBundleUnload(bundle, destroyObjects);
        services.closeUploadFile = previous;
        // Without destroying the objects, the bundle is still registered while the hook runs and
        // disappears later in the same unload, as the last check of the round shows.
        EXPECT_EQ(s_ClosedUploadFiles,
            (std::vector<std::string>{destroyObjects ? "archive:/CAB-uploads/CAB-uploads closed without its bundle" : "archive:/CAB-uploads/CAB-uploads closed"}));
        EXPECT_FALSE(GetPathNamePersistentManager()->IsStreamLoaded("archive:/CAB-uploads/CAB-uploads"));
        EXPECT_EQ(FindRegisteredObject(s_UnloadedBundleID), nullptr);
    }
}

// Set by the test to the identifier of an asset in the serialized file, so the hook can tell on
// which side of that asset's destruction it was called.
int32_t s_WatchedAssetID = 0;
bool RecordUploadCloseAgainstAsset(const CoreString& path)
{
    s_ClosedUploadFiles.push_back(std::string(path.c_str()) + (FindRegisteredObject(s_WatchedAssetID) ? " with its assets" : " after its assets"));
    return true;
}

TEST_F(AssetBundleTest, AnUnloadTakesTheArchiveFilesDownOneAfterTheOther)
{
    // The resource file comes first: its uploads end before the serialized file's objects are destroyed.
    m_ResourceNodeFirst = true;
    AssetBundle* bundle = Load(WriteBundle("mixed"));
    ASSERT_NE(bundle, nullptr);
    const AssetInfo* first = bundle->FindByName("first");
    ASSERT_NE(first, nullptr);
    // The asset has to be in memory before the unload. Otherwise the hook would report "after its
    // assets" for both files and the order would prove nothing.
    ASSERT_NE(m_Manager->LoadObjectDirect(first->asset.GetInstanceID()), nullptr);
    s_WatchedAssetID = first->asset.GetInstanceID();
    PreloadManagerServices& services = GetPreloadManagerServices();
    bool (*const previous)(const CoreString&) = services.closeUploadFile;
    services.closeUploadFile = &RecordUploadCloseAgainstAsset;
    s_ClosedUploadFiles.clear();
    AssetBundleUnload(bundle, true);
    services.closeUploadFile = previous;
    // For the resource file the close comes while the asset still lives. The unload then moves on
    // to CAB-mixed.assets, destroys its objects and closes that file last.
    EXPECT_EQ(s_ClosedUploadFiles,
        (std::vector<std::string>{"archive:/CAB-mixed/CAB-mixed with its assets", "archive:/CAB-mixed/CAB-mixed.assets after its assets"}));
    EXPECT_EQ(FindRegisteredObject(s_WatchedAssetID), nullptr);
    EXPECT_FALSE(GetPathNamePersistentManager()->IsStreamLoaded("archive:/CAB-mixed/CAB-mixed.assets"));
}

// What the run-time component saw of its game object when it was destroyed.
std::vector<std::string> s_DestroyedSightings;
// Holds identifiers and not pointers, so the callback can ask whether an object still exists
// without touching one that has been freed.
struct Sighting
{
    int32_t gameObject, transform;
};
// Adds two lines for each destruction it sees: one for the game object with its component count,
// one for the transform.
void RecordRunTimeComponentDestroyed(void* userData, Object*, int32_t eventCode)
{
    // The listener is called for other events of the component too, and they must not add
    // sightings.
    if (eventCode != kWillDestroyEvent)
        return;
    const Sighting& sighting = *static_cast<const Sighting*>(userData);
    GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(sighting.gameObject));
    s_DestroyedSightings.push_back(go ? "game object with " + std::to_string(go->GetComponentCount()) + " components" : "no game object");
    s_DestroyedSightings.push_back(FindRegisteredObject(sighting.transform) ? "transform" : "no transform");
}

// With the objects going, a component added at run time is taken off its game object and destroyed before the
// file's own objects; without, what was loaded stays usable, no longer named by the file.
TEST_F(AssetBundleTest, AnUnloadTakesRunTimeComponentsFirstOrLeavesTheLoadedObjectsDetached)
{
    m_WithGameObject = true;
    const std::string archive = WriteBundle("holder");
    const char* path = "archive:/CAB-holder/CAB-holder";
    for (bool destroyObjects : {true, false})
    {
        AssetBundle* bundle = Load(archive);
        ASSERT_NE(bundle, nullptr);
        // The game object was stored under local identifier 4, which the manager turns into an
        // instance identifier by way of the file's path.
        GameObject* go = dynamic_object_cast<GameObject>(m_Manager->LoadObjectDirect(m_Manager->GetInstanceID(path, 4)));
        ASSERT_NE(go, nullptr);
        // At this point the transform is the one component.
        ASSERT_EQ(go->GetComponentCount(), 1u);
        Transform* transform = go->QueryComponent<Transform>();
        ASSERT_NE(transform, nullptr);
        TestReferrer* asset = dynamic_object_cast<TestReferrer>(m_Manager->LoadObjectDirect(bundle->FindByName("first")->asset.GetInstanceID()));
        ASSERT_NE(asset, nullptr);
        // Made at run time, so no file lists it. Its game object is its one link to the bundle,
        // and an unload that walked just the file's own objects would miss it.
        MeshRenderer* added = ObjectProduce<MeshRenderer>();
        go->AddComponentNoAwake(added);
        const Sighting sighting{go->GetInstanceID(), transform->GetInstanceID()};
        // The listener keeps the address of the local sighting, so it must have run or been
        // removed before this round of the loop ends.
        ObjectEventListAdd(added->GetEventListHead(), &RecordRunTimeComponentDestroyed, const_cast<Sighting*>(&sighting));
        // Collected before the unload, since afterwards the pointers may be dead and the
        // identifiers are all that can be checked.
        const int32_t ids[] = {sighting.gameObject, sighting.transform, asset->GetInstanceID(), added->GetInstanceID()};
        s_DestroyedSightings.clear();

        AssetBundleUnload(bundle, destroyObjects);
        SerializedObjectIdentifier identifier;
        if (destroyObjects)
        {
            // The count is 1 and not 2 because the component had already been taken off its game
            // object when the event came. The game object and the transform were still there.
            EXPECT_EQ(s_DestroyedSightings, (std::vector<std::string>{"game object with 1 components", "transform"}));
            for (int32_t id : ids)
                EXPECT_EQ(FindRegisteredObject(id), nullptr) << id;
        }
        else
        {
            // Nothing was destroyed, so the callback has not run.
            EXPECT_TRUE(s_DestroyedSightings.empty());
            EXPECT_EQ(FindRegisteredObject(ids[2]), asset);
            EXPECT_EQ(asset->m_Number, 11);
            EXPECT_EQ(go->GetComponentCount(), 2u);
            // The objects live on, but the manager no longer connects them with a file. The added
            // component never had such a connection and gives the same answer.
            for (int32_t id : ids)
                EXPECT_FALSE(m_Manager->InstanceIDToIdentifier(id, identifier)) << id;
            // DestroyEverything would otherwise set off the callback and leave sightings behind.
            ObjectEventListRemove(added->GetEventListHead(), &RecordRunTimeComponentDestroyed, const_cast<Sighting*>(&sighting));
            DestroyEverything();
        }
        EXPECT_FALSE(m_Manager->IsStreamLoaded(path));
    }
}

TEST_F(AssetBundleTest, AnUnloadDeletesOnlyAMemoryFolderTheLoaderMade)
{
    WriteFile("keep", "precious");
    LogCapture log;
    {
        AssetBundleLoadFromAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromAsyncOperation>(kMemDefault);
        // The path names a regular file that the test wrote, so it must not be taken for a folder
        // the operation may delete.
        op->SetDataPath(Path("keep").c_str(), false);
        // Drops the one reference to the operation, and the clean-up being tested runs as it goes.
        op->Release();
    }
    EXPECT_EQ(ReadFile("keep"), "precious");
    EXPECT_TRUE(log.Has("The asset bundle data path '" + Path("keep") + "' is not a folder the loader made; it is left in place."));
}

TEST_F(AssetBundleTest, AStreamedBundleLoadsFromAMemoryFolderInAnyChunkSplit)
{
    const std::string archive = WriteBundle("streamed");
    // Six rounds: conversion with and without a thread, each with three piece sizes. Pieces of 13
    // bytes cut through the header and the block data, while 1 << 20 takes the whole small archive
    // at once.
    for (bool threaded : {false, true})
        for (size_t piece : {size_t(13), size_t(4096), size_t(1) << 20})
        {
            AssetBundleLoadFromStreamAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromStreamAsyncOperation>(kMemDefault);
            op->SetThreadedConversion(threaded);
            // The expected value does not depend on the pieces, so the CRC has to be carried on
            // from chunk to chunk.
            op->SetExpectedCRC(CrcOfStream(archive));
            LogCapture log;
            AssetBundle* bundle = Stream(*op, archive, piece);
            ASSERT_NE(bundle, nullptr) << threaded << " " << piece << " " << op->GetError().c_str();
            EXPECT_EQ(log.Count(), 0u);
            EXPECT_FLOAT_EQ(op->GetProgress(), 1.0f);
            // Copied, because the bundle that owns the path is gone when the folder is looked for
            // at the end of the round.
            const CoreString folder = bundle->m_DataPath;
            // Compares just the 17 characters of "mem:/CAB-streamed", so the folder name may go on
            // after them.
            EXPECT_EQ(strncmp(folder.c_str(), "mem:/CAB-streamed", 17), 0) << folder.c_str();
            EXPECT_TRUE(PathIsExistingFile(CoreString((std::string(folder.c_str()) + "/__data").c_str())));
            EXPECT_FALSE(PathExists(CoreString((std::string(folder.c_str()) + "/__lock").c_str()))) << "held only while the data is written";
            // Released ahead of the unload: the loaded bundle and its folder do not depend on the
            // operation.
            op->Release();
            AssetBundleUnload(bundle, true);
            EXPECT_FALSE(PathExists(folder)) << "the memory folder goes with the bundle";
        }
    // The written copy is recompressed with LZ4 only while the caching manager asks for it.
    UseTestCache();
    for (bool compressed : {true, false})
    {
        GetCachingManager().compressionEnabled = compressed;
        AssetBundleLoadFromStreamAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromStreamAsyncOperation>(kMemDefault);
        AssetBundle* bundle = Stream(*op, archive, 4096);
        ASSERT_NE(bundle, nullptr);
        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        ASSERT_EQ(reader->ReadHeader((std::string(bundle->m_DataPath.c_str()) + "/__data").c_str()), 0);
        // The low six bits of the block flags give the compression kind, and the mask keeps the
        // other flags out of the comparison.
        for (const ArchiveBlockInfo& block : reader->GetBlocks())
            EXPECT_EQ(block.flags & 0x3F, compressed ? kCompressionLz4 : kCompressionNone) << compressed;
        reader->ReleaseFile();
        reader->Release();
        op->Release();
        AssetBundleUnload(bundle, true);
    }
    // The setting belongs to the caching manager, so it is turned back on before the cases below.
    GetCachingManager().compressionEnabled = true;
    // A wrong CRC, or a stream with no serialized file, fails with its code and loads nothing.
    AssetBundleLoadFromStreamAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromStreamAsyncOperation>(kMemDefault);
    op->SetExpectedCRC(CrcOfStream(archive) ^ 1);
    EXPECT_EQ(Stream(*op, archive, 999), nullptr);
    EXPECT_EQ(m_LastError, kAssetBundleInvalidCRC);
    // A failed operation holds no file either: its last reference may come after the file system has gone.
    const auto holdsNoLock = [](const AssetBundleLoadFromStreamAsyncOperation& failed) {
        // Looks for the lock file in the operation's own folder, while the operation is still
        // alive.
        return !PathExists(CoreString((std::string(failed.GetDataPath().c_str()) + "/__lock").c_str()));
    };
    // Without this check, an empty path would make the next line look for /__lock, find nothing
    // and pass for the wrong reason.
    EXPECT_FALSE(op->GetDataPath().empty());
    EXPECT_TRUE(holdsNoLock(*op));
    op->Release();
    ArchiveBuildSettings settings;
    ArchiveStorageWriter writer(settings);
    // The archive itself is well formed, but its one file has flags 0. The failure is therefore
    // "not a bundle" and not an unreadable archive.
    writer.AddFile("notes.txt", "plain text", 10, 0);
    ASSERT_TRUE(writer.WriteToFile(Path("plain.bundle").c_str()));
    op = CreateAsyncOperation<AssetBundleLoadFromStreamAsyncOperation>(kMemDefault);
    EXPECT_EQ(Stream(*op, Path("plain.bundle"), 999), nullptr);
    EXPECT_EQ(m_LastError, kAssetBundleNotABundle);
    EXPECT_FALSE(op->GetDataPath().empty());
    EXPECT_TRUE(holdsNoLock(*op));
    op->Release();
    EXPECT_EQ(AssetBundleManagerBundleCount(), 0u);
}

TEST_F(AssetBundleTest, ACachedBundleIsWrittenOnceAndLoadedFromTheCacheNextTime)
{
    UseTestCache();
    const std::string archive = WriteBundle("cached");
    const Hash128Words version{{7, 0, 0, 0}};
    const char* url = "http://example.invalid/bundles/cached.bundle?v=1";
    std::string entry;
    // Round 0 misses the cache and streams the archive into it; round 1 uses a new operation with
    // the same request and feeds no data.
    for (int round = 0; round < 2; ++round)
    {
        AssetBundleLoadFromCacheAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromCacheAsyncOperation>(kMemDefault, url);
        op->SetVersionHash(version);
        ASSERT_TRUE(op->UseCacheEntryFromRequest());
        // The name comes from the last part of the request, cached.bundle?v=1, without its
        // extension and query. The folder below it is the version as hex, low byte first, so the
        // first word 7 gives 07000000.
        EXPECT_STREQ(op->GetCacheEntryPath().c_str(), "cached/07000000000000000000000000000000");
        AssetBundle* bundle = nullptr;
        if (round == 0)
        {
            // A miss is not a failure: the same operation goes on to take the archive in chunks.
            EXPECT_FALSE(op->TryLoadFromCache());
            bundle = Stream(*op, archive, 5000);
        }
        else
        {
            ASSERT_TRUE(op->TryLoadFromCache()) << "the second request finds the entry";
            PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
            bundle = op->GetBundle();
        }
        ASSERT_NE(bundle, nullptr) << round << " " << op->GetError().c_str();
        // Kept as a copy outside the loop, because the entry is checked after the unload and once
        // more after the CRC failure below.
        entry = bundle->m_DataPath.c_str();
        EXPECT_EQ(entry, Path("Library/OrvixCache/Shared/cached/07000000000000000000000000000000"));
        EXPECT_TRUE(PathIsExistingFile(CoreString((entry + "/__data").c_str())));
        dynamic_array<CoreString> names(kMemTest);
        // The entry must also be readable by the cache itself, not merely hold the data file.
        EXPECT_TRUE(CachingReadEntryInfo(CoreString(entry.c_str()), nullptr, &names));
        EXPECT_FALSE(PathExists(CoreString((entry + "/__lock").c_str())));
        op->Release();
        AssetBundleUnload(bundle, true);
        EXPECT_TRUE(PathIsExistingDirectory(CoreString(entry.c_str()))) << "a cache entry stays after the unload";
    }
    // A cached copy whose CRC differs is deleted and the request fails with the CRC code.
    AssetBundleLoadFromCacheAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromCacheAsyncOperation>(kMemDefault, url);
    op->SetVersionHash(version);
    // The cached copy has a different CRC. Its data is compared again on a hit, although it was
    // accepted when it was written.
    op->SetExpectedCRC(1);
    ASSERT_TRUE(op->UseCacheEntryFromRequest());
    LogCapture log;
    EXPECT_FALSE(op->TryLoadFromCache());
    EXPECT_EQ(op->GetErrorCode(), kAssetBundleInvalidCRC);
    // The bad entry is removed, so the next request misses and can download a new copy.
    EXPECT_FALSE(PathExists(CoreString(entry.c_str())));
    EXPECT_FALSE(op->Feed("x", 1)) << "a failed operation takes no more chunks";
    op->Release();

    // A download that fails its CRC keeps its work folder in the cache's temporary area locked until the
    // operation goes, so that no other process cleans it away in between.
    op = CreateAsyncOperation<AssetBundleLoadFromCacheAsyncOperation>(kMemDefault, url);
    op->SetVersionHash(version);
    op->SetExpectedCRC(CrcOfStream(archive) ^ 1);
    ASSERT_TRUE(op->UseCacheEntryFromRequest());
    // The entry was deleted just above, so this request misses and has to stream.
    EXPECT_FALSE(op->TryLoadFromCache());
    EXPECT_EQ(Stream(*op, archive, 5000), nullptr);
    EXPECT_EQ(m_LastError, kAssetBundleInvalidCRC);
    ASSERT_TRUE(op->IsDataPathCached());
    // Copied out of the operation, since the lock is tested once more after the release. A failed
    // load into a memory folder differs: there the lock is gone while the operation still lives.
    const CoreString lock((std::string(op->GetDataPath().c_str()) + "/__lock").c_str());
    EXPECT_TRUE(PathIsInUse(lock));
    op->Release();
    EXPECT_FALSE(PathIsInUse(lock));
}

TEST_F(AssetBundleTest, ACacheNameLeadingOutOfTheCacheTouchesNothing)
{
    UseTestCache();
    const std::string archive = WriteBundle("escape");
    // A folder beside the cache with a file in it, which has to be unchanged after every round.
    ASSERT_TRUE(CreateDirectoryRecursive(CoreString(Path("Library/victim").c_str())));
    WriteFile("Library/victim/keep", "precious");
    // Counted from Library/OrvixCache/Shared, "../../victim" is the folder made above and
    // "../victim/x" lies in OrvixCache, still outside Shared. The third name is an absolute path.
    for (const char* name : {"../../victim", "../victim/x", "/tmp/elsewhere"})
    {
        AssetBundleLoadFromCacheAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromCacheAsyncOperation>(kMemDefault, "http://h/escape.bundle");
        // A name set here takes the place of the one from the request, which would have been
        // acceptable.
        op->SetCacheName(name);
        LogCapture log;
        EXPECT_FALSE(op->UseCacheEntryFromRequest()) << name;
        EXPECT_TRUE(op->GetCacheEntryPath().empty());
        // The entry path can also be set directly, so the same rule has to hold there and not just
        // for names.
        EXPECT_FALSE(op->SetCacheEntryPath(CoreString((std::string(name) + "/00").c_str()))) << name;
        EXPECT_FALSE(op->TryLoadFromCache());
        AssetBundle* bundle = Stream(*op, archive, 4096);
        ASSERT_NE(bundle, nullptr) << "loaded without caching";
        // With no cache entry set, the stream goes to a memory folder and the bundle still loads.
        EXPECT_EQ(strncmp(bundle->m_DataPath.c_str(), "mem:/", 5), 0);
        op->Release();
        AssetBundleUnload(bundle, true);
        EXPECT_EQ(ReadFile("Library/victim/keep"), "precious") << name;
    }
}

namespace
{
// A bundle file without type trees: a plain class and a script component whose script identifier is 7s.
class TypelessBundleTest : public LoadingTest
{
protected:
    void SetUp() override
    {
        LoadingTest::SetUp();
        // All sixteen bytes are 7; the script type in the file and the entry in the build settings
        // must carry the same identifier to be matched.
        memset(scriptID.bytes, 7, 16);
        SerializedFileWriter writer;
        writer.SetTypeTreesPresent(false);
        const uint8_t zeros[4] = {};
        // The object data is four zero bytes for both objects. The test never loads them and looks
        // only at the types the file lists.
        writer.AddObject(1, writer.AddType(TypeOf(TestReferrer)->classID, nullptr), zeros, sizeof(zeros));
        writer.AddObject(2, writer.AddType(TypeOf(MonoBehaviour)->classID, nullptr, 0, scriptID.bytes), zeros, sizeof(zeros));
        ASSERT_TRUE(writer.WriteToFile(Path("typeless").c_str()));
        // Registers the file under the name "typeless", by which the test fetches it again.
        ASSERT_TRUE(m_Manager->LoadStream("typeless", Path("typeless").c_str(), 0, 0, -1));
        settings = ObjectProduce<BuildSettings>();
        // The check takes no settings argument, so the settings have to be in the manager slot
        // before it runs.
        SetGameManager(kBuildSettingsSlot, settings);
    }
    void TearDown() override
    {
        // The slot is cleared before the object is freed, so it never holds a dead pointer.
        SetGameManager(kBuildSettingsSlot, nullptr);
        DestroyObjectAndFree(settings);
        LoadingTest::TearDown();
    }
    BuildSettings* settings = nullptr;
    Hash128Value scriptID;
};
} // namespace

TEST_F(TypelessBundleTest, StoredTypeHashesMustMatchTheBuildSettings)
{
    // Differs from the hashes stored in the file, so any type listed with it must be reported.
    Hash128Value changed;
    changed.bytes[0] = 1;
    struct Case
    {
        bool classHash, scriptHash;
        const char* message;
    };
    // In the first row both lists in the settings are empty and the file passes: a type the
    // settings do not list is not held against the bundle. The other rows list one type each and
    // expect the message for its kind.
    const Case cases[] = {
        {false, false, ""},
        {true, false, "The AssetBundle 'items' could not be loaded because it contains run-time classes of incompatible version. Rebuild the AssetBundle "
                      "to fix this error."},
        {false, true, "The AssetBundle 'items' could not be loaded because it references scripts that are not compatible with the currently loaded "
                      "ones. Rebuild the AssetBundle to fix this error."},
    };
    for (const Case& c : cases)
    {
        // The settings object is shared by all the cases, so an entry from the previous one has to
        // be removed.
        settings->m_RuntimeClassHashes.clear();
        settings->m_ScriptHashes.clear();
        if (c.classHash)
            settings->m_RuntimeClassHashes.push_back(std::make_pair(TypeOf(TestReferrer), changed));
        if (c.scriptHash)
            settings->m_ScriptHashes.push_back(std::make_pair(scriptID, changed));
        CoreString message;
        // The check has to succeed exactly in the case whose expected message is empty.
        EXPECT_EQ(AssetBundleCheckFileTypes(m_Manager->GetSerializedFile("typeless"), "items", message), c.message[0] == '\0') << c.message;
        EXPECT_STREQ(message.c_str(), c.message);
    }
}

TEST_F(AssetBundleTest, TheTypeTreeDescribesTheStoredLayout)
{
    AssetBundle* bundle = ObjectProduce<AssetBundle>();
    TypeTree tree(kMemTempAlloc);
    BuildObjectTypeTree(*bundle, tree, 0);
    const TypeTreeIterator root(&tree, 0);
    // One above the two older layouts that the conversion test stores.
    EXPECT_EQ(root.Version(), 3);
    // Only the preload table and the scene flag are followed by an alignment of their own.
    const struct
    {
        const char* name;
        const char* type;
        int32_t byteSize;
        bool aligned;
    } fields[] = {
        {"m_Name", "string", -1, false},
        {"m_PreloadTable", "vector", -1, true},
        {"m_Container", "map", -1, false},
        {"m_MainAsset", "AssetInfo", -1, false},
        {"m_RuntimeCompatibility", "unsigned int", 4, false},
        {"m_AssetBundleName", "string", -1, false},
        {"m_Dependencies", "vector", -1, false},
        {"m_IsStreamedSceneAssetBundle", "bool", 1, true},
        {"m_PathFlags", "int", 4, false},
    };
    // The fields are siblings and are walked in stored order, so a moved field fails here just
    // like a renamed one.
    TypeTreeIterator field = root.FirstChild();
    for (const auto& f : fields)
    {
        ASSERT_FALSE(field.IsNull()) << f.name;
        EXPECT_STREQ(field.Name(), f.name);
        EXPECT_STREQ(field.Type(), f.type) << f.name;
        // A size of -1 in the table marks a type of varying length, whose size is not compared.
        if (f.byteSize > 0)
        {
            EXPECT_EQ(field.ByteSize(), f.byteSize) << f.name;
        }
        EXPECT_EQ((field.MetaFlags() & kAlignBytesFlag) != 0, f.aligned) << f.name;
        field = field.Next();
    }
    // After the nine fields there must be none left, so a field added to the layout has to be
    // added to the table too.
    EXPECT_TRUE(field.IsNull());
    DestroyObjectAndFree(bundle);
}

// The lookups follow the table of contents after every transfer, the writing and describing kinds included.
TEST_F(AssetBundleTest, EveryTransferLeavesTheLookupsRebuilt)
{
    AssetBundle* bundle = ObjectProduce<AssetBundle>();
    // Neither of these two reads anything into the bundle: one writes it to a buffer that is
    // thrown away, the other only describes its layout.
    const std::function<void(AssetBundle&)> transfers[] = {
        [](AssetBundle& b) {
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            MemoryCacheWriter cache(bytes);
            BinaryStreamWriter transfer(kReadWriteFromSerializedFile);
            transfer.SetCachedWriter(cache);
            TransferObjectWrite(b, transfer);
            transfer.CompleteWriting();
        },
        [](AssetBundle& b) {
            TypeTree tree(kMemTempAlloc);
            BuildObjectTypeTree(b, tree, 0);
        },
    };
    int32_t id = 100;
    for (const auto& transfer : transfers)
    {
        AssetInfo info;
        // The first round uses 102 and the second 104, so each one looks for an identifier the
        // lookups have not seen.
        info.asset = PPtr<Object>(id += 2);
        bundle->m_Container.Insert(CoreString(("assets/" + std::to_string(id) + ".asset").c_str()), info);
        dynamic_array<int32_t> out(kMemTempAlloc);
        // The insert alone does not update the lookups. If it did, the check after the transfer
        // would prove nothing.
        EXPECT_FALSE(bundle->AppendPreloadIDs(id, out));
        transfer(*bundle);
        EXPECT_TRUE(bundle->AppendPreloadIDs(id, out)) << id;
        EXPECT_NE(bundle->FindByName(std::to_string(id).c_str()), nullptr) << id;
    }
    DestroyObjectAndFree(bundle);
}

TEST_F(AssetBundleTest, TheAssetLookupKeepsTheFirstEntryOfEveryAssetAndGrowsByDoubling)
{
    AssetBundle* bundle = ObjectProduce<AssetBundle>();
    // Works as a marker: -40 shows up in the result only if an entry with a preload range is the
    // one found.
    bundle->m_PreloadTable.push_back(PPtr<Object>(-40));
    AssetInfo info;
    for (int32_t i = 1; i <= 100; ++i)
    {
        // The identifiers are the even numbers from 2 to 200, which leaves 3 free as a key that
        // must be missing.
        info.asset = PPtr<Object>(i * 2);
        bundle->m_Container.Insert(CoreString(("assets/" + std::to_string(i) + ".asset").c_str()), info);
    }
    // Listed again later in container order: the first entry stays the asset's.
    info.asset = PPtr<Object>(2);
    info.preloadSize = 1;
    // "zz/" sorts after "assets/", so this second entry for asset 2 comes later in the container
    // than the first.
    bundle->m_Container.Insert(CoreString("zz/again.asset"), info);
    // A missing asset: the empty-bucket key never enters the table.
    bundle->m_Container.Insert(CoreString("zz/missing.asset"), info);
    // The key just inserted sorts last, so back() is that entry. Its reference is cleared only
    // afterwards, which leaves a key with no asset.
    bundle->m_Container.entries.back().second.asset = PPtr<Object>();
    bundle->RebuildLookups();
    dynamic_array<int32_t> out(kMemTempAlloc);
    for (int32_t i = 1; i <= 100; ++i)
        EXPECT_TRUE(bundle->AppendPreloadIDs(i * 2, out)) << i;
    // Asset 2 is listed first with size 0 and later with size 1. Had the later entry won, the list
    // would hold -40.
    EXPECT_TRUE(out.empty()) << "the later entry with a preload list is not the one found";
    EXPECT_FALSE(bundle->AppendPreloadIDs(0, out));
    EXPECT_FALSE(bundle->AppendPreloadIDs(3, out));
    // 100 keys at most half full: 32 buckets doubled to 256.
    EXPECT_EQ(bundle->GetAssetLookupBucketCount(), 256u);
    DestroyObjectAndFree(bundle);
}

TEST_F(AssetBundleTest, TheArchivePathsStayServedWhileAnyBundleIsMounted)
{
    AssetBundleFileSystem* fs = GetAssetBundleFileSystem();
    // A relative path gets the archive:/ prefix, and a path that already has it comes back
    // unchanged.
    EXPECT_STREQ(fs->ToAbsolutePath("CAB-a/CAB-a").c_str(), "archive:/CAB-a/CAB-a");
    EXPECT_STREQ(fs->ToAbsolutePath("archive:/CAB-a/CAB-a").c_str(), "archive:/CAB-a/CAB-a");
    EXPECT_FALSE(PathIsExistingFile(CoreString("archive:/CAB-one/CAB-one"))) << "not listed before a bundle is mounted";
    const std::string one = WriteBundle("one"), two = WriteBundle("two");
    AssetBundle* first = Load(one);
    AssetBundle* second = Load(two);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    FileEntry root("archive:/");
    FileEntryInfoArray listing(kMemTempAlloc);
    // The root cannot be listed even with two bundles mounted, and the refused call adds nothing
    // to the list.
    EXPECT_FALSE(fs->Enumerate(root, listing, true, nullptr, 0));
    EXPECT_TRUE(listing.empty());
    AssetBundleUnload(first, true);
    // One bundle is still mounted, so the file system stays registered and only the first one's
    // paths disappear.
    EXPECT_TRUE(fs->IsRegistered());
    EXPECT_FALSE(PathIsExistingFile(CoreString("archive:/CAB-one/CAB-one")));
    EXPECT_TRUE(PathIsExistingFile(CoreString("archive:/CAB-two/CAB-two")));
    AssetBundleUnload(second, true);
    EXPECT_FALSE(fs->IsRegistered());
    EXPECT_FALSE(PathIsExistingFile(CoreString("archive:/CAB-two/CAB-two")));
}

// A bundle of the older single-stream kind keeps its directory inside its one LZMA stream: it loads
// through the stream conversion, which learns the directory from the data as it passes.
TEST_F(AssetBundleTest, AnOlderSingleStreamBundleLoadsThroughTheStreamConversion)
{
    // The conversion asks the caching manager whether to compress; the one it makes goes with the test.
    UseTestCache();
    const std::string archive = WriteBundle("webbed");
    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    ASSERT_EQ(reader->ReadHeader(archive.c_str()), 0);
    // The archive holds a single file, so the whole stream is that file's content and can be
    // repacked as it is.
    std::string body(reader->GetStreamLength(), '\0');
    uint64_t read = 0;
    ASSERT_TRUE(reader->Read(0, body.size(), body.data(), &read));
    // Copied into a string, because the node list belongs to the reader that is released next.
    const std::string node = reader->GetNodes()[0].path.c_str();
    reader->ReleaseFile();
    reader->Release();
    // The stream starts with its own directory: the number of files, then the name, offset and
    // size of the one file. The file's bytes follow directly.
    archive_test::Bytes stream;
    archive_test::U32(stream, 1);
    archive_test::Str(stream, node.c_str());
    // The offset is the length of the directory itself: 4 for the count, the name with its closing
    // zero, and 4 each for offset and size. For CAB-webbed that is 4 + 10 + 1 + 8 = 23.
    archive_test::U32(stream, static_cast<uint32_t>(4 + node.size() + 1 + 8));
    archive_test::U32(stream, static_cast<uint32_t>(body.size()));
    stream.insert(stream.end(), body.begin(), body.end());
    const archive_test::Bytes web = archive_test::WebArchive(stream);
    FILE* f = fopen(Path("web.bundle").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(web.data(), 1, web.size(), f);
    fclose(f);
    // With pieces of 13 bytes even the directory inside the compressed stream arrives in parts, so
    // the conversion has to wait for the rest of it.
    for (bool threaded : {false, true})
        for (size_t piece : {size_t(13), size_t(1) << 20})
        {
            AssetBundleLoadFromStreamAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromStreamAsyncOperation>(kMemDefault);
            op->SetThreadedConversion(threaded);
            AssetBundle* bundle = Stream(*op, Path("web.bundle"), piece);
            ASSERT_NE(bundle, nullptr) << threaded << " " << piece << " " << op->GetError().c_str();
            // The loaded bundle holds an archive reader, as it is served from the converted copy.
            EXPECT_NE(bundle->m_ArchiveReader, nullptr);
            op->Release();
            AssetBundleUnload(bundle, true);
        }
}
