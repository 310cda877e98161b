#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>


#include "Host/GI/GI.h"
#include "Host/Platform/HostClock.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/GfxDevice/gi/GIInputs.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Loading/UnloadUnusedAssets.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Lighting/RealtimeGIDebug.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture2DPixels.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/MemoryFileSystem.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Testing/TestFixtures.h"
#include "Testing/HexFixture.h"

namespace
{
std::string& Console()
{
    static std::string text;
    return text;
}
// Workers print from their own threads.
std::mutex s_ConsoleMutex;
bool KeepConsole(int32_t, const char* format, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(s_ConsoleMutex);
    Console() += line;
    return false;
}

Hash128Value MakeHash(uint8_t first, uint8_t last)
{
    Hash128Value h;
    h.bytes[0] = first;
    h.bytes[15] = last;
    return h;
}

// The identifier the kit knows a system by: its hash's bytes.
Geo::GeoGuid GuidOfHash(const Hash128Value& hash)
{
    Geo::GeoGuid guid;
    memcpy(&guid.a, hash.bytes, 8);
    memcpy(&guid.b, hash.bytes + 8, 8);
    return guid;
}

// A GI folder of its own per test, with the kit blocks and the engine files of systems and probe sets.
class GIFolder
{
public:
    GIFolder()
    {
        char pattern[] = "/tmp/orvix-gi-XXXXXX";
        root = mkdtemp(pattern);
        ownsFileSystem = GetFileSystem() == nullptr;
        if (ownsFileSystem)
            CreateFileSystem();
    }
    ~GIFolder()
    {
        if (ownsFileSystem)
            DestroyFileSystem();
        nftw(root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
    }
    CoreString Folder() const { return CoreString(root.c_str(), kMemString); }
    void Write(const Hash128Value& hash, const char* extension, const std::vector<uint8_t>& bytes) const
    {
        const CoreString name = GIFileName(hash, extension);
        const std::string path = root + "/" + name.c_str();
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    template<class F>
    void WriteBlock(const Hash128Value& hash, const char* extension, F&& write) const
    {
        Geo::MemoryStream stream;
        ASSERT_TRUE(write(stream));
        Write(hash, extension, stream.GetData());
    }
    // rgbTexel: every texel of the system's 2 x 2 RGB picture.
    void WriteSystem(const Hash128Value& hash, int32_t width, int32_t height, bool withEcm = true, uint32_t rgbTexel = 0) const
    {
        Enlighten::InputWorkspace input;
        memcpy(&input.guid, hash.bytes, 16);
        float points[6] = {0, 0, 0, 1, 1, 1};
        input.pointCount = 2;
        input.points = points;
        WriteBlock(hash, "iws.neo", [&](Geo::IGeoStream& s) { return Enlighten::WriteInputWorkspace(s, input); });
        Enlighten::PrecomputedVisibilityData visibility;
        WriteBlock(hash, "vis", [&](Geo::IGeoStream& s) { return Enlighten::WritePrecomputedVisibilityData(s, visibility); });
        Enlighten::RadSystemCore core;
        memcpy(&core.guid, hash.bytes, 16);
        core.width = width;
        core.height = height;
        WriteBlock(hash, "rsc.neo", [&](Geo::IGeoStream& s) { return Enlighten::WriteRadSystemCore(s, core); });
        uint8_t material[3] = {1, 2, 3};
        Enlighten::ClusterAlbedoWorkspaceMaterialData caw;
        caw.size = 3;
        caw.data = material;
        WriteBlock(hash, "caw", [&](Geo::IGeoStream& s) { return Enlighten::WriteClusterAlbedoWorkspaceMaterialData(s, caw); });
        Geo::GeoRGBXTexture* rgb = Geo::GeoRGBXTexture::Create(2, 2);
        std::fill(rgb->GetTexels(), rgb->GetTexels() + 4, rgbTexel);
        WriteBlock(hash, "rgb", [&](Geo::IGeoStream& s) { return rgb->Write(s); });
        rgb->Release();
        if (withEcm)
            Write(hash, "ecm", Ecm(width, height, static_cast<size_t>(width) * static_cast<size_t>(height)));
    }
    static std::vector<uint8_t> Ecm(int32_t width, int32_t height, size_t texels)
    {
        std::vector<uint8_t> bytes(8 + texels * 4, 0xAB);
        memcpy(bytes.data(), &width, 4);
        memcpy(bytes.data() + 4, &height, 4);
        return bytes;
    }
    static std::vector<uint8_t> Positions(uint32_t count, size_t records)
    {
        std::vector<uint8_t> bytes(4 + records * 16, 0);
        memcpy(bytes.data(), &count, 4);
        return bytes;
    }
    std::string root;
    bool ownsFileSystem = false;
};
} // namespace

TEST(RealtimeGIWorkers, CountFollowsTheTierCpuUsage)
{
    struct Case
    {
        int32_t processors, usage, expected;
    };
    const Case cases[] = {{4, 0, 1}, {4, -20, 1}, {8, 100, 8}, {8, 250, 8}, {4, 50, 2}, {6, 25, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(GetRealtimeGIWorkerCount(c.processors, c.usage), c.expected) << c.processors << " at " << c.usage << "%";
}

// The kit's multithreaded manager starts the group when made, runs one task per thread on every pass and
// stops it when released; each worker announces itself once. Workers of other groups may announce
// themselves meanwhile: only this group's lines are counted.
TEST(RealtimeGIWorkers, ConcurrentGroupRunsEveryPassOnItsThreads)
{
    Console().clear();
    const ConsoleHook previous = GetConsoleHook();
    SetConsoleHook(&KeepConsole);
    std::vector<std::string> announcements;
    {
        void* memory = ORVIX_MALLOC(kMemGI, sizeof(HLRTThreadGroup));
        Enlighten::UpdateManagerProperties properties;
        HLRTThreadGroup* group = new (memory) HLRTThreadGroup(3);
        properties.threadGroup = group;
        void* managerMemory = Geo::GeoAlloc(sizeof(HLRTManager), "test");
        HLRTManager* manager = new (managerMemory) HLRTManager(properties);
        for (int i = 0; i < 5; ++i)
            manager->Update();
        EXPECT_EQ(manager->GetUpdatePasses(), 5u);
        for (int32_t i = 0; i < 3; ++i)
        {
            const Thread* thread = group->GetThread(i);
            ASSERT_NE(thread, nullptr);
            char line[96];
            snprintf(line, sizeof(line), "  Thread -> id: %llx -> priority: 1 \n", static_cast<unsigned long long>(thread->m_Handle));
            announcements.push_back(line);
        }
        manager->Release();
    }
    SetConsoleHook(previous);
    const std::string& text = Console();
    EXPECT_NE(text.find("Setting up 3 worker threads for Enlighten.\n"), std::string::npos);
    for (const std::string& line : announcements)
    {
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line;
    }

    // A group never started has nothing to stop.
    HLRTThreadGroup* idle = new (ORVIX_MALLOC(kMemGI, sizeof(HLRTThreadGroup))) HLRTThreadGroup(2);
    EXPECT_EQ(idle->GetThread(0), nullptr);
    idle->Stop();
    idle->Release();
}

// Execute hands task i to thread i and returns only once every task has run to its end, or to where its
// stop object asked it to stop; the stop object is asked on the worker's own thread.
TEST(RealtimeGIWorkers, ConcurrentExecuteRunsEachTaskOnItsThreadUntilItEndsOrIsStopped)
{
    struct StopAfter final : Enlighten::IThreadStopObject
    {
        explicit StopAfter(int32_t n) : after(n) {}
        bool ShouldStop() const override
        {
            thread = pthread_self();
            return ++asked >= after;
        }
        int32_t after;
        mutable int32_t asked = 0;
        mutable pthread_t thread{};
    };
    const ConsoleHook previous = GetConsoleHook();
    SetConsoleHook(&KeepConsole);
    for (const int32_t count : {1, 3})
    {
        HLRTThreadGroup* group = new (ORVIX_MALLOC(kMemGI, sizeof(HLRTThreadGroup))) HLRTThreadGroup(count);
        group->Start();
        std::vector<Enlighten::WorkerContext> contexts(static_cast<size_t>(count));
        std::vector<StopAfter> stops;
        for (int32_t i = 0; i < count; ++i)
            stops.emplace_back(100);
        std::vector<Enlighten::ThreadTask> tasks;
        for (int32_t i = 0; i < count; ++i)
        {
            contexts[static_cast<size_t>(i)].remaining = 40 + i;
            tasks.push_back({&contexts[static_cast<size_t>(i)], &stops[static_cast<size_t>(i)], nullptr});
        }
        group->Execute(tasks.data());
        for (int32_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(contexts[static_cast<size_t>(i)].taken.load(), 40 + i) << count << " threads, task " << i;
            EXPECT_TRUE(pthread_equal(stops[static_cast<size_t>(i)].thread, group->GetThread(i)->m_Handle)) << count << " threads, task " << i;
        }
        // A stop object that asks on its second question ends the work there; a second execution reuses
        // the threads.
        for (int32_t i = 0; i < count; ++i)
        {
            contexts[static_cast<size_t>(i)].remaining = 40;
            contexts[static_cast<size_t>(i)].taken = 0;
            stops[static_cast<size_t>(i)].after = stops[static_cast<size_t>(i)].asked + 2;
        }
        group->Execute(tasks.data());
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(contexts[static_cast<size_t>(i)].taken.load(), 2) << count << " threads, task " << i;
        group->Release();
    }
    SetConsoleHook(previous);
}

TEST(RealtimeGIFiles, NamesAndFolders)
{
    EXPECT_STREQ(GIFileName(MakeHash(0x00, 0xff), "ecm").c_str(), "00/000000000000000000000000000000ff.ecm");
    EXPECT_STREQ(GIFileName(MakeHash(0xab, 0x01), "iws.neo").c_str(), "ab/ab000000000000000000000000000001.iws.neo");
    struct Case
    {
        const char* scene;
        const char* folder;
    };
    const Case cases[] = {
        {"Assets/Scenes/Tower.scene", "Assets/Scenes/GI/Tower"},
        {"Tower.scene", "GI/Tower"},
        {"Assets/a..b/Tower.scene", "Assets/a..b/GI/Tower"},
        {"/etc/Tower.scene", ""},           // absolute
        {"Assets/../../Tower.scene", ""},   // climbs out
        {"Assets/..", ""},
        {"http://x/Tower.scene", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetGIDataFolder(c.scene).c_str(), c.folder) << c.scene;
}

TEST(RealtimeGIFiles, AFileMissingFromABundleFolderIsReportedAtTheLastPathTried)
{
    GIFolder dir;
    {
        // A bundle whose scene folder lacks the file holds it in its "Lightmaps" folder two levels up.
        MemoryFileSystem* bundle = OrvixNew<MemoryFileSystem>(kMemFile, "archive:/");
        ASSERT_TRUE(FileSystemMountHandler(bundle));
        for (const char* folder : {"archive:/CAB-y", "archive:/CAB-y/Lightmaps", "archive:/CAB-y/Lightmaps/ab"})
        {
            FileEntry entry(folder);
            EXPECT_TRUE(FileEntryCreateDirectory(entry)) << folder;
        }
        {
            // The accessors go before the file system they opened through.
            FileAccessor writer;
            uint64_t written = 0;
            EXPECT_TRUE(writer.Open("archive:/CAB-y/Lightmaps/ab/cd.ecm", kFileOpenWrite));
            EXPECT_TRUE(writer.Write(4, "ecm!", &written));
            writer.Close();
            LogCapture log;
            FileAccessor reader;
            EXPECT_TRUE(OpenGIFile(reader, CoreString("archive:/CAB-y/GI/Tower"), CoreString("ab/cd.ecm"), false));
            char text[5] = {};
            uint64_t read = 0;
            EXPECT_TRUE(reader.ReadAt(0, 4, text, &read));
            EXPECT_STREQ(text, "ecm!");
            reader.Close();
            EXPECT_EQ(log.Count(), 0u);
        }
        FileSystemUnmountHandler(bundle);
        OrvixDelete(bundle, kMemFile);
    }
    FileAccessor accessor;
    LogCapture log;
    EXPECT_FALSE(OpenGIFile(accessor, CoreString("archive:/CAB-x/GI/Tower"), CoreString("ab/cd.ecm"), false));
    EXPECT_TRUE(log.Has("Failed opening GI file at relative path: 'ab/cd.ecm'. Absolute path: 'archive:/CAB-x/Lightmaps/ab/cd.ecm'.\n"));
    LogCapture quiet;
    EXPECT_FALSE(OpenGIFile(accessor, CoreString("archive:/CAB-x/GI/Tower"), CoreString("ab/cd.ecm"), true));
    EXPECT_EQ(quiet.Count(), 0u);
}

// Small reads come from the 4096-byte page window, a read past the page goes straight to the file and
// leaves the window as it was; the file is changed underneath to tell the two apart.
TEST(RealtimeGIFiles, TheStreamServesSmallReadsFromItsPageAndLargeOnesFromTheFile)
{
    GIFolder dir;
    const std::string path = dir.root + "/data";
    std::vector<uint8_t> bytes(12000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    const auto overwrite = [&](uint8_t value) {
        FILE* f = fopen(path.c_str(), "wb");
        std::vector<uint8_t> same(bytes.size(), value);
        fwrite(value ? same.data() : bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    overwrite(0);
    FileAccessor accessor;
    ASSERT_TRUE(accessor.Open(path.c_str(), kFileOpenRead));
    {
        OrvixGeoStream stream(accessor);
        uint8_t small[16] = {};
        EXPECT_EQ(stream.Read(small, 4, 4), 4u);
        EXPECT_EQ(memcmp(small, bytes.data(), 16), 0);
        EXPECT_FALSE(stream.IsEof());
        overwrite(0xEE);
        std::vector<uint8_t> large(5000);
        EXPECT_TRUE(stream.Seek(100));
        EXPECT_EQ(stream.Read(large.data(), 1, large.size()), large.size());
        EXPECT_EQ(large[0], 0xEE);
        EXPECT_TRUE(stream.IsEof());
        EXPECT_EQ(stream.Position(), 5100u);
        // The first page still serves what fits in it.
        stream.Seek(200);
        EXPECT_EQ(stream.Read(small, 1, 16), 16u);
        EXPECT_EQ(memcmp(small, bytes.data() + 200, 16), 0);
        // A read inside a new page refills the window from that page's start.
        stream.Seek(8190);
        EXPECT_EQ(stream.Read(small, 2, 1), 1u);
        EXPECT_EQ(small[0], 0xEE);
        EXPECT_EQ(stream.Read(small, 0, 3), 0u);
        EXPECT_TRUE(stream.IsOk());
        // Past the end nothing is read and the stream is no longer ok.
        stream.Seek(bytes.size() - 2);
        EXPECT_EQ(stream.Read(small, 4, 1), 0u);
        EXPECT_FALSE(stream.IsOk());
    }
    accessor.Close();
}

// Counts in the engine's files are checked against the file before anything is allocated.
TEST(RealtimeGIFiles, TruncatedAndOverflowingCountsAreRefused)
{
    GIFolder dir;
    RadiosityDataManager store;
    const Hash128Value probes = MakeHash(0x10, 1);
    dir.WriteBlock(probes, "rpc.neo", [&](Geo::IGeoStream& s) {
        Enlighten::RadProbeSetCore core;
        core.probeCount = 4;
        return Enlighten::WriteRadProbeSetCore(s, core);
    });
    dir.Write(probes, "pos", GIFolder::Positions(5, 4)); // promises one record more than it holds
    LogCapture log;
    EXPECT_GE(store.LoadProbeSets(dir.Folder(), {probes}, 1000), 0);
    EXPECT_EQ(store.FindProbeSet(probes), nullptr);
    const std::string relative = std::string("Failed reading from: '") + GIFileName(probes, "pos").c_str() + "'.\n";
    EXPECT_TRUE(log.Has(relative));

    dir.Write(probes, "pos", GIFolder::Positions(4, 4));
    RadiosityDataManager fresh;
    fresh.LoadProbeSets(dir.Folder(), {probes}, 1000);
    fresh.Commit();
    ASSERT_NE(fresh.FindProbeSet(probes), nullptr);
    EXPECT_EQ(fresh.FindProbeSet(probes)->positions->records.size(), 4u);
    EXPECT_EQ(fresh.GetLoadedProbeSets().size(), 1u);

    // An image whose sides multiply past 32 bits, and one shorter than its sides.
    const struct
    {
        int32_t width, height;
        size_t texels;
    } images[] = {{65536, 65537, 4}, {0x7fffffff, 0x7fffffff, 1}, {4, 4, 15}};
    for (const auto& image : images)
    {
        const Hash128Value system = MakeHash(0x20, static_cast<uint8_t>(image.texels));
        dir.WriteSystem(system, 4, 4, false);
        dir.Write(system, "ecm", GIFolder::Ecm(image.width, image.height, image.texels));
        LogCapture systemLog;
        RadiosityDataManager s;
        s.LoadSystems(dir.Folder(), {system}, 100000);
        // The failed image removes the system; the material data comes back as a partial record.
        SystemCoreData* record = s.FindSystem(system);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->systemCore, nullptr);
        EXPECT_NE(record->materialData, nullptr);
        s.Commit();
        EXPECT_TRUE(s.GetLoadedSystems().empty());
        EXPECT_EQ(systemLog.Count("Failed loading Enlighten system data for hash: 0x" + std::string(GIFileName(system, "x").c_str()).substr(3, 32)), 1u);
    }
}

// On a clock that stands still a budget of 0 is spent by the first entry: a call still loads one system or
// probe set, says nothing of a failed system (the budget ran out at it), and no record is loaded twice.
// Within the budget the failure is reported and the call returns what the clock left of it.
TEST(RealtimeGIFiles, ASpentBudgetStillLoadsOneEntryPerCall)
{
    GIFolder dir;
    const Hash128Value broken = MakeHash(0x80, 1), whole = MakeHash(0x81, 1), first = MakeHash(0x90, 1), second = MakeHash(0x91, 1);
    dir.WriteSystem(broken, 2, 2);
    dir.WriteSystem(whole, 2, 2);
    ASSERT_EQ(remove((dir.root + "/" + GIFileName(broken, "vis").c_str()).c_str()), 0);
    for (const Hash128Value& hash : {first, second})
    {
        dir.WriteBlock(hash, "rpc.neo", [&](Geo::IGeoStream& s) { return Enlighten::WriteRadProbeSetCore(s, Enlighten::RadProbeSetCore()); });
        dir.Write(hash, "pos", GIFolder::Positions(1, 1));
    }
    host::HostClock& clock = host::HostClock::Get();
    const host::ClockMode mode = clock.Mode();
    clock.SetMode(host::ClockMode::Virtual);
    const std::string failed = "Failed loading Enlighten system data for hash: 0x" + std::string(GIHashText(broken).c_str());
    RadiosityDataManager store;
    {
        LogCapture log;
        EXPECT_EQ(store.LoadSystems(dir.Folder(), {broken, whole}, 0), -1);
        ASSERT_NE(store.FindSystem(broken), nullptr);
        EXPECT_EQ(store.FindSystem(broken)->visibility, nullptr);
        EXPECT_EQ(store.FindSystem(whole), nullptr);
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].message.rfind(std::string("Failed opening GI file at relative path: '") + GIFileName(broken, "vis").c_str() + "'", 0), 0u);
    }
    EXPECT_EQ(store.LoadSystems(dir.Folder(), {broken, whole}, 0), -1);
    EXPECT_NE(store.FindSystem(whole), nullptr);
    {
        LogCapture log;
        EXPECT_EQ(store.LoadSystems(dir.Folder(), {broken, whole}, 0), 0);
        EXPECT_EQ(store.LoadSystems(dir.Folder(), {broken, whole}, 7), 7);
        EXPECT_EQ(log.Count(), 0u);
    }
    {
        LogCapture log;
        RadiosityDataManager fresh;
        EXPECT_EQ(fresh.LoadSystems(dir.Folder(), {broken}, 7), 7);
        EXPECT_EQ(log.Count(failed), 1u);
    }
    EXPECT_EQ(store.LoadProbeSets(dir.Folder(), {first, second}, 0), -1);
    EXPECT_NE(store.FindProbeSet(first), nullptr);
    EXPECT_EQ(store.FindProbeSet(second), nullptr);
    EXPECT_EQ(store.LoadProbeSets(dir.Folder(), {first, second}, 3), 3);
    EXPECT_NE(store.FindProbeSet(second), nullptr);
    store.Commit();
    EXPECT_EQ(store.GetLoadedProbeSets().size(), 2u);
    clock.SetMode(mode);
}

// Every block of the store is kit memory: the working images of exactly their texel sizes, the positions
// object beside its records; nothing stays once the store is emptied.
TEST(RealtimeGIFiles, StoreBlocksAreKitMemoryOfTheirSizes)
{
    struct Sizes : Geo::AnsiAllocator
    {
        void* Allocate(size_t size, size_t alignment, const char* what) override
        {
            sizes.emplace_back(what, size);
            return Geo::AnsiAllocator::Allocate(size, alignment, what);
        }
        size_t Count(const char* what, size_t size) const
        {
            return static_cast<size_t>(std::count(sizes.begin(), sizes.end(), std::make_pair(std::string(what), size)));
        }
        std::vector<std::pair<std::string, size_t>> sizes;
    } allocator;
    GIFolder dir;
    const Hash128Value system = MakeHash(0x50, 1), probes = MakeHash(0x51, 2);
    dir.WriteSystem(system, 8, 4);
    dir.WriteBlock(probes, "rpc.neo", [&](Geo::IGeoStream& s) {
        Enlighten::RadProbeSetCore core;
        core.probeCount = 2;
        return Enlighten::WriteRadProbeSetCore(s, core);
    });
    dir.Write(probes, "pos", GIFolder::Positions(2, 2));
    Geo::IGeoMemoryAllocator* previous = &Geo::GeoGetMemoryAllocator();
    Geo::GeoSetMemoryAllocator(&allocator);
    {
        RadiosityDataManager store;
        store.LoadSystems(dir.Folder(), {system}, 100000);
        store.LoadProbeSets(dir.Folder(), {probes}, 100000);
        ASSERT_NE(store.FindSystem(system), nullptr);
        ASSERT_NE(store.FindProbeSet(probes), nullptr);
        EXPECT_TRUE(store.EnsureRadiosityData(*store.FindSystem(system)));
        EXPECT_EQ(allocator.Count("RadiosityData", 8 * 4 * 4), 1u);
        EXPECT_EQ(allocator.Count("RadiosityData", 8 * 4 * 8), 1u);
        EXPECT_EQ(allocator.Count("ProbeSetPositions", sizeof(ProbeSetPositions)), 1u);
        store.RemoveAll();
        EXPECT_EQ(allocator.GetLiveAllocations(), 0);
    }
    Geo::GeoSetMemoryAllocator(previous);
}

// At shutdown the store keeps only systems the update manager holds under their registered identifiers.
TEST(RealtimeGIFiles, SystemsTheUpdateManagerLacksAreDropped)
{
    GIFolder dir;
    const Hash128Value held = MakeHash(0x60, 1), lost = MakeHash(0x61, 2), unregistered = MakeHash(0x62, 3);
    for (const Hash128Value& hash : {held, lost, unregistered})
        dir.WriteSystem(hash, 2, 2);
    RadiosityDataManager store;
    store.LoadSystems(dir.Folder(), {held, lost, unregistered}, 100000);
    store.Commit();
    ASSERT_EQ(store.GetLoadedSystems().size(), 3u);
    void* memory = Geo::GeoAlloc(sizeof(Enlighten::CpuUpdateManager), "test");
    Enlighten::CpuUpdateManager* manager = new (memory) Enlighten::CpuUpdateManager(Enlighten::UpdateManagerProperties());
    Enlighten::BaseSystem* kept = manager->AllocateSystem(store.FindSystem(held)->inputWorkspace, store.FindSystem(held)->visibility, 1);
    manager->AddSystem(kept);
    SortedHashSet<Geo::GeoGuid> registered;
    registered.Add({held, kept->guid});
    registered.Add({lost, store.FindSystem(lost)->systemCore->guid}); // never added to the manager
    store.DropSystemsMissingFrom(registered, manager);
    EXPECT_NE(store.FindSystem(held), nullptr);
    EXPECT_EQ(store.FindSystem(lost), nullptr);
    EXPECT_EQ(store.FindSystem(unregistered), nullptr);
    EXPECT_EQ(store.GetLoadedSystems().size(), 1u);
    EXPECT_TRUE(store.GetLoadedSystems().Contains(held));
    // Without an update manager nothing is held.
    store.DropSystemsMissingFrom(registered, nullptr);
    EXPECT_EQ(store.FindSystem(held), nullptr);
    manager->Release();
}

// A scene's mapping names one system and one probe set: the runtime loads both, registers the system
// (the probe set has no light probes to write into), and each frame's pass writes the system's output.
int s_MetaPassCalls = 0;
bool s_MetaPassFails = false;
// Albedo mid-grey, emission one in every channel (half floats).
bool FillSurfaces(const GIMetaPassRenderer*, int32_t, int32_t width, int32_t height, bool emission, void* out, const GIEcmImage*)
{
    ++s_MetaPassCalls;
    if (s_MetaPassFails)
        return false;
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (emission)
    {
        uint16_t* h = static_cast<uint16_t*>(out);
        std::fill(h, h + texels * 4, uint16_t(0x3C00));
    }
    else
        memset(out, 0x80, texels * 4);
    return true;
}

struct OutputListener final : IGIOutputChangedListener
{
    void OnGIOutputChanged() override { ++changes; }
    int changes = 0;
};

// A trace device and a meta pass that paints every surface, so that systems get their surfaces.
class RealtimeGIRuntimeTest : public LightmapSettingsWorld
{
protected:
    void SetUp() override
    {
        LightmapSettingsWorld::SetUp();
        SetGfxDevice(&device);
        SetGIMetaPassRenderFunction(&FillSurfaces);
        s_MetaPassCalls = 0;
        s_MetaPassFails = false;
    }
    void TearDown() override
    {
        SetGIMetaPassRenderFunction(nullptr);
        SetGfxDevice(nullptr);
        LightmapSettingsWorld::TearDown();
    }
    DrawingTraceDevice device;
};

TEST_F(RealtimeGIRuntimeTest, LoadsRegistersAndUpdatesTheScenesSystems)
{
    GIFolder dir;
    const Hash128Value good = MakeHash(0x31, 1), missing = MakeHash(0x32, 2);
    dir.WriteSystem(good, 8, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    for (const Hash128Value& hash : {good, missing})
    {
        EnlightenSystemInformation system;
        system.inputSystemHash = hash;
        system.radiositySystemHash = hash;
        mapping.m_Systems.push_back(system);
    }
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 16;
    mapping.m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    Console().clear();
    const ConsoleHook previous = GetConsoleHook();
    {
        LogCapture log;
        SetConsoleHook(&KeepConsole);
        runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
        SetConsoleHook(previous);
        EXPECT_TRUE(log.Has("Failed loading Enlighten system data for hash: 0x32000000000000000000000000000002"));
        EXPECT_TRUE(log.Has("Error adding Enlighten system data: 32000000000000000000000000000002. RadiosityData is missing."));
    }
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);
    EXPECT_NE(Console().find("worker threads for Enlighten.\n"), std::string::npos);
    EXPECT_EQ(runtime.GetUpdateManager()->GetSystemCount(), 1u);
    EXPECT_FALSE(runtime.IsOutputComplete());

    // Realtime lightmaps off: no pass runs.
    settings->GetGISettings().m_EnableRealtimeLightmaps = false;
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdatePasses(), 0u);
    settings->GetGISettings().m_EnableRealtimeLightmaps = true;
    OutputListener listener;
    SetGIOutputChangedListener(&listener);
    runtime.Update();
    EXPECT_EQ(listener.changes, 1);
    EXPECT_EQ(runtime.GetOutputUpdateCount(), 1);
    runtime.Update();
    SetGIOutputChangedListener(nullptr);
    // Nothing new was written by the second pass: no upload, so the output count stays.
    EXPECT_EQ(listener.changes, 1);
    EXPECT_EQ(runtime.GetOutputUpdateCount(), 1);
    static_assert(std::is_same_v<decltype(runtime.GetOutputUpdateCount()), int32_t> && std::is_same_v<decltype(runtime.GetAlbedoUpdateCount()), int32_t>,
        "the frame counters are 32-bit signed");
    EXPECT_EQ(runtime.GetUpdatePasses(), 2u);
    EXPECT_TRUE(runtime.IsOutputComplete());
    // The pass reached the atlas: the settings got its irradiance texture as their realtime lightmap.
    Texture2D* irradiance = runtime.GetSystemAtlasTexture(good, 0);
    ASSERT_NE(irradiance, nullptr);
    SharedLightmapData* shared = settings->AcquireSharedLightmapData();
    ASSERT_EQ(shared->realtime.size(), 1u);
    EXPECT_EQ(shared->realtime[0].ids[0], GetTextureIDOrBlack(irradiance));
    shared->Release();

    // Realtime lights reach the solver; a changed light replaces its old self, a disabled one leaves.
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 0, 0), LookDown());
    Manager().UpdateChangedLights();
    runtime.Update();
    EXPECT_EQ(runtime.GetSentLightCount(), 1u);
    EXPECT_EQ(runtime.GetUpdateManager()->GetLightCount(), 1u);
    sun->SetColor(ColorRGBA(1, 0, 0, 1));
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdateManager()->GetLightCount(), 1u);
    sun->SetEnabled(false);
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdateManager()->GetLightCount(), 0u);

    // A replacing load without the system removes it and drops its data.
    mapping.m_Systems.clear();
    {
        LogCapture quiet;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    }
    EXPECT_EQ(runtime.GetUpdateManager()->GetSystemCount(), 0u);
    EXPECT_EQ(runtime.GetDataStore().FindSystem(good), nullptr);
}

// The system's albedo pass places a mesh renderer that keeps its own realtime-lightmap scale-offset
// within the system by that scale-offset.
std::vector<GIMetaPassRenderer> s_MetaPassRenderers;
bool CaptureRenderers(const GIMetaPassRenderer* renderers, int32_t count, int32_t width, int32_t height, bool emission, void* out, const GIEcmImage* ecm)
{
    s_MetaPassRenderers.assign(renderers, renderers + count);
    return FillSurfaces(renderers, count, width, height, emission, out, ecm);
}

TEST_F(RealtimeGIRuntimeTest, TheAlbedoPassPlacesARendererByItsOwnScaleOffset)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x41, 1);
    dir.WriteSystem(hash, 8, 4);
    const char* const classes[] = {"Transform", "MeshRenderer", nullptr};
    GameObject* object = CreateGameObjectWithComponents("streams", classes);
    made.push_back(object);
    MeshRenderer& renderer = *object->QueryComponent<MeshRenderer>();
    Mesh* streams = ObjectProduce<Mesh>();
    renderer.SetAdditionalVertexStreams(streams->GetInstanceID());
    renderer.SetOwnDynamicLightmapST(true, Vector4f(2.0f, 0.5f, 0.25f, 0.5f));

    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    EnlightenRendererInformation info;
    info.renderer.SetInstanceID(renderer.GetInstanceID());
    info.dynamicLightmapSTInSystem = {0.5f, 0.25f, 0.1f, 0.2f};
    mapping.m_Renderers.push_back(info);
    EnlightenSystemInformation system;
    system.rendererSize = 1;
    system.inputSystemHash = system.radiositySystemHash = hash;
    mapping.m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 16;
    mapping.m_SystemAtlases.push_back(atlas);
    mapping.RebuildRendererLookup();

    SetGIMetaPassRenderFunction(&CaptureRenderers);
    s_MetaPassRenderers.clear();
    {
        EnlightenRuntimeManager runtime;
        LogCapture quiet;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
        runtime.Update();
    }
    ASSERT_FALSE(s_MetaPassRenderers.empty());
    EXPECT_EQ(s_MetaPassRenderers[0].instanceID, renderer.GetInstanceID());
    EXPECT_EQ(s_MetaPassRenderers[0].scaleOffset, Vector4f(0.25f, 0.5f, 0.1f - 0.25f * 0.25f, 0.2f - 0.5f * 0.5f));
    s_MetaPassRenderers.clear();
    mapping.m_Renderers.clear();
    mapping.m_Systems.clear();
    mapping.m_SystemAtlases.clear();
    mapping.RebuildRendererLookup();
    renderer.SetAdditionalVertexStreams(0);
    DestroyObjectAndFree(streams);
}

// A terrain in two chunks side by side: each chunk's albedo pass maps only its half of the terrain's
// coordinates onto its system.
TEST_F(RealtimeGIRuntimeTest, TheAlbedoPassPlacesATerrainChunkWithinItsSystem)
{
    GIFolder dir;
    const Hash128Value chunks[2] = {MakeHash(0x49, 1), MakeHash(0x49, 2)};
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    for (int32_t i = 0; i < 2; ++i)
    {
        dir.WriteSystem(chunks[i], 4, 4);
        EnlightenRendererInformation terrain;
        terrain.renderer.SetInstanceID(2001);
        terrain.dynamicLightmapSTInSystem = {0.5f, 0.25f, 0.1f, 0.2f};
        terrain.systemId = i;
        mapping.m_Renderers.push_back(terrain);
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = chunks[i];
        system.rendererIndex = static_cast<uint32_t>(i);
        system.rendererSize = 1;
        mapping.m_Systems.push_back(system);
    }
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 16;
    mapping.m_SystemAtlases.push_back(atlas);
    mapping.m_TerrainChunks.push_back(EnlightenTerrainChunksInformation{});
    mapping.m_TerrainChunks[0].numChunksInX = 2;
    mapping.m_TerrainChunks[0].numChunksInY = 1;
    mapping.RebuildRendererLookup();

    SetGIMetaPassRenderFunction(&CaptureRenderers);
    {
        EnlightenRuntimeManager runtime;
        LogCapture quiet;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
        const Vector4f expected[2] = {Vector4f(1.0f, 0.25f, 0.1f, 0.2f), Vector4f(1.0f, 0.25f, 0.1f - 0.5f * 1.0f, 0.2f)};
        for (int32_t i = 0; i < 2; ++i)
        {
            s_MetaPassRenderers.clear();
            ASSERT_TRUE(runtime.RenderSystemMaterials(Geo::GeoGuid{chunks[i].Word(0), chunks[i].Word(1)}, mapping, false));
            ASSERT_EQ(s_MetaPassRenderers.size(), 1u);
            EXPECT_EQ(s_MetaPassRenderers[0].instanceID, 2001);
            EXPECT_EQ(s_MetaPassRenderers[0].scaleOffset, expected[i]) << "chunk " << i;
        }
    }
    s_MetaPassRenderers.clear();
    mapping.m_Renderers.clear();
    mapping.m_Systems.clear();
    mapping.m_SystemAtlases.clear();
    mapping.m_TerrainChunks.clear();
    mapping.RebuildRendererLookup();
}

// Systems register, and report what they lack, in the order of their hashes' two 64-bit halves.
// Two input systems sharing one radiosity system: the registered one, named by its core, renders its own
// renderers and writes into its own atlas.
TEST_F(RealtimeGIRuntimeTest, TheAlbedoPassRendersTheInputSystemTheIdentifierNames)
{
    GIFolder dir;
    const Hash128Value shared = MakeHash(0x47, 7), other = MakeHash(0x48, 8);
    dir.WriteSystem(shared, 4, 4); // its core's identifier is its own hash
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    for (int32_t i = 0; i < 2; ++i)
    {
        EnlightenRendererInformation renderer;
        renderer.renderer.SetInstanceID(1000 + i);
        mapping.m_Renderers.push_back(renderer);
        EnlightenSystemInformation system;
        system.inputSystemHash = i == 0 ? other : shared;
        system.radiositySystemHash = shared;
        system.rendererIndex = static_cast<uint32_t>(i);
        system.rendererSize = 1;
        system.atlasIndex = i;
        mapping.m_Systems.push_back(system);
        EnlightenSystemAtlasInformation atlas;
        atlas.atlasSize = 8;
        atlas.atlasHash = MakeHash(0xA7, static_cast<uint8_t>(i));
        atlas.firstSystemId = i;
        mapping.m_SystemAtlases.push_back(atlas);
    }
    mapping.RebuildRendererLookup();
    SetGIMetaPassRenderFunction(&CaptureRenderers);
    s_MetaPassRenderers.clear();
    {
        EnlightenRuntimeManager runtime;
        LogCapture quiet;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
        runtime.Update();
        EXPECT_EQ(runtime.GetAtlasTextures().Find(MakeHash(0xA7, 0)), nullptr);
        EXPECT_NE(runtime.GetAtlasTextures().Find(MakeHash(0xA7, 1)), nullptr);
    }
    ASSERT_EQ(s_MetaPassRenderers.size(), 1u);
    EXPECT_EQ(s_MetaPassRenderers[0].instanceID, 1001);
    mapping.m_Renderers.clear();
    mapping.m_Systems.clear();
    mapping.m_SystemAtlases.clear();
    mapping.RebuildRendererLookup();
}

TEST_F(RealtimeGIRuntimeTest, SystemsRegisterInTheOrderOfTheirHashesHalves)
{
    GIFolder dir;
    Hash128Value low, high;
    low.bytes[0] = 1;  // first half 1
    high.bytes[7] = 1; // first half 2^56, though its bytes sort first
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    for (const Hash128Value& hash : {high, low})
    {
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = hash;
        mapping.m_Systems.push_back(system);
    }
    EnlightenRuntimeManager runtime;
    LogCapture log;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
    std::vector<std::string> missing;
    for (const auto& m : log.Messages())
        if (m.message.find("RadiosityData is missing") != std::string::npos)
            missing.push_back(m.message);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_NE(missing[0].find("01000000000000000000000000000000"), std::string::npos) << missing[0];
    EXPECT_NE(missing[1].find("00000000000000010000000000000000"), std::string::npos) << missing[1];
    mapping.m_Systems.clear();
}

// Systems share their atlas's set, each output holding a reference; the solver writes only inside each
// system's rectangle, the RGB texture holds every system's picture at its place, a system whose
// rectangle leaves the atlas gets no output, and a set nobody uses goes with its textures.
// The solver is sent the environment the render settings describe, converted to linear colour, and only
// when its hash changes; one the GI settings do not light in realtime is cleared. Lights are known by their GI hash: moving a
// directional light sends nothing new, rotating it replaces it.
TEST_F(RealtimeGIRuntimeTest, TheEnvironmentAndTheLightsAreSentByTheirGIHashes)
{
    GIFolder dir;
    const Hash128Value system = MakeHash(0x33, 3);
    dir.WriteSystem(system, 8, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    EnlightenSystemInformation info;
    info.inputSystemHash = info.radiositySystemHash = system;
    mapping.m_Systems.push_back(info);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 16;
    mapping.m_SystemAtlases.push_back(atlas);
    settings->GetGISettings().m_EnableRealtimeLightmaps = true;
    settings->GetGISettings().m_EnvironmentLightingMode = 0;
    RenderSettings* render = ObjectProduce<RenderSettings>();
    render->Reset();
    SetGameManager(kRenderSettingsSlot, render);
    EnlightenRuntimeManager runtime;
    {
        LogCapture quiet;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
    }
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);

    const struct
    {
        int32_t mode;
        ColorRGBA sky, equator, ground;
    } cases[] = {
        {kAmbientTrilight, ColorRGBA(0.5f, 0.25f, 1, 1), ColorRGBA(0.2f, 0.2f, 0.2f, 1), ColorRGBA(0.1f, 0, 0, 1)},
        {kAmbientFlat, ColorRGBA(0.5f, 0.5f, 0.5f, 1), ColorRGBA(0, 0, 0, 1), ColorRGBA(0, 0, 0, 1)},
        {kAmbientFlat, ColorRGBA(0, 0, 0, 1), ColorRGBA(0, 0, 0, 1), ColorRGBA(0, 0, 0, 1)},
    };
    for (const auto& c : cases)
    {
        render->SetAmbient(c.mode, c.sky, c.equator, c.ground);
        runtime.Update();
        GIEnvironmentInput input = {};
        input.ambientMode = c.mode, input.ambientIntensity = 1.0f, input.sky = c.sky, input.equator = c.equator, input.ground = c.ground;
        std::vector<float> cube(8 * 8 * 24);
        ASSERT_TRUE(FillGIEnvironmentColors(input, 8, cube.data()));
        EXPECT_EQ(runtime.GetUpdateManager()->GetEnvironmentHash(), Enlighten::HashBytes(cube.data(), cube.size() * sizeof(float), 8)) << c.mode;
    }
    settings->GetGISettings().m_EnvironmentLightingMode = 1;
    settings->GetGISettings().m_EnableBakedLightmaps = true;
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdateManager()->GetEnvironmentHash(), 0u);

    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 0, 0), LookDown());
    Manager().UpdateChangedLights();
    runtime.Update();
    ASSERT_EQ(runtime.GetUpdateManager()->GetLightCount(), 1u);
    const uint64_t sent = runtime.GetUpdateManager()->GetLightsHash();
    Transform& transform = *sun->GetGameObject().QueryComponent<Transform>();
    TransformSetPositionAndRotation(transform, Vector3f(5, 2, 1), LookDown());
    Manager().UpdateChangedLights();
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdateManager()->GetLightsHash(), sent);
    TransformSetPositionAndRotation(transform, Vector3f(5, 2, 1), Quaternionf::identity);
    Manager().UpdateChangedLights();
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdateManager()->GetLightCount(), 1u);
    EXPECT_NE(runtime.GetUpdateManager()->GetLightsHash(), sent);

    SetGameManager(kRenderSettingsSlot, nullptr);
    DestroyObjectAndFree(render);
}

TEST_F(RealtimeGIRuntimeTest, SystemsWriteIntoTheirRectanglesOfSharedAtlases)
{
    GIFolder dir;
    const Hash128Value left = MakeHash(0x41, 1), right = MakeHash(0x42, 2), outside = MakeHash(0x43, 3);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const struct
    {
        Hash128Value hash;
        int32_t x, y;
    } placed[] = {{left, 0, 0}, {right, 4, 2}, {outside, 6, 0}};
    for (const auto& p : placed)
    {
        dir.WriteSystem(p.hash, 4, 4);
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = p.hash;
        system.atlasOffsetX = p.x;
        system.atlasOffsetY = p.y;
        mapping.m_Systems.push_back(system);
    }
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 8;
    atlas.atlasHash = MakeHash(0xA0, 0);
    mapping.m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    {
        LogCapture log;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
        EXPECT_TRUE(log.Has("Error adding Enlighten system 43000000000000000000000000000003: Failed to allocate system solution space."));
    }
    AtlasTextureSet* set = runtime.GetAtlasTextures().Find(atlas.atlasHash);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->references.load(), 4); // two per placed system
    Texture2D* irradiance = GIAtlasTextures::GetTexture(*set, 0);
    Texture2D* rgb = GIAtlasTextures::GetTexture(*set, 2);
    ASSERT_NE(irradiance, nullptr);
    ASSERT_NE(rgb, nullptr);
    EXPECT_STREQ(irradiance->GetName(), "Orvix GI (8x8) Irradiance RGBM"); // no device samples shared-exponent texels here
    EXPECT_TRUE(set->valid[2]);
    EXPECT_FALSE(set->valid[0]);
    // Made from the table: RGBM, clamped, zero-filled, uploaded, and kept by an unload of unused assets.
    EXPECT_EQ(irradiance->GetHideFlags(), kGISystemTextureHideFlags);
    EXPECT_EQ(irradiance->GetLightmapFormat(), 2);
    EXPECT_EQ(irradiance->GetSettings().m_WrapU, 1);
    EXPECT_TRUE(irradiance->IsUploaded());
    const uint8_t* initial = irradiance->GetTextureData()->GetData();
    EXPECT_TRUE(std::all_of(initial, initial + 8 * 8 * 4, [](uint8_t b) { return b == 0; }));
    // The managers in the per-scene slots stand in for a loaded scene's, which its scene keeps as roots.
    void (*const keepLevelManagers)(GarbageCollectorThreadState&) = [](GarbageCollectorThreadState& state) {
        for (int32_t slot = kGlobalManagerCount; slot < kManagerCount; ++slot)
            if (Object* manager = GetGameManagerByIndex(slot))
                GCMarkInstanceID(manager->GetInstanceID(), state);
    };
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Register(keepLevelManagers);
    UnloadUnusedAssets(false);
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Unregister(keepLevelManagers);
    EXPECT_EQ(GIAtlasTextures::GetTexture(*set, 0), irradiance);
    EXPECT_EQ(GIAtlasTextures::GetTexture(*set, 2), rgb);

    // The surfaces' images exist from their first request, before anything was rendered into them.
    int32_t albedoWidth = 0, albedoHeight = 0;
    EXPECT_TRUE(GetGITextureSize(left, kGITextureAlbedo, albedoWidth, albedoHeight, &runtime));
    EXPECT_EQ(albedoWidth * 100 + albedoHeight, 404);

    // Every texel starts at 0xFF; the pass writes black alpha-less texels in the two rectangles only.
    uint8_t* texels = irradiance->GetTextureData()->GetData();
    memset(texels, 0xFF, 8 * 8 * 4);
    runtime.Update();
    EXPECT_TRUE(set->valid[0]);
    EXPECT_FALSE(set->dirty[0]);
    auto inside = [](int32_t x, int32_t y, int32_t ox, int32_t oy) { return x >= ox && x < ox + 4 && y >= oy && y < oy + 4; };
    int32_t written = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            const bool expected = inside(x, y, 0, 0) || inside(x, y, 4, 2);
            written += expected;
            EXPECT_EQ(texels[(y * 8 + x) * 4] == 0, expected) << x << ", " << y;
        }
    EXPECT_EQ(written, 32);

    // Read back: the system's cut of the atlas, its input points, a hash that moves with the uploads.
    int32_t width = 0, height = 0;
    EXPECT_TRUE(GetGITextureSize(right, kGITextureIrradiance, width, height, &runtime));
    EXPECT_EQ(width * 100 + height, 404);
    EXPECT_TRUE(GetGITextureSize(right, kGITextureInputWorkspace, width, height, &runtime));
    EXPECT_EQ(width * 100 + height, 103); // two points
    // The points are lit by a copy of the system's input lighting, made by the solver's worker; the null
    // solver lights none, so both are opaque black and the texel after them stays clear.
    Texture2D* points = GetGITexture(right, kGITextureInputWorkspace, &runtime);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(runtime.GetUpdateManager()->GetInputLightingCopies(), 1u);
    ColorRGBA32 lit[3];
    ASSERT_TRUE(Texture2DGetPixels32(*points, 0, 0, 1, 3, 0, lit, 0));
    EXPECT_TRUE(lit[0] == ColorRGBA32(0, 0, 0, 255) && lit[1] == ColorRGBA32(0, 0, 0, 255) && lit[2] == ColorRGBA32(0, 0, 0, 0));
    DestroyObjectAndFree(points);
    EXPECT_FALSE(GetGITextureSize(right, 5, width, height, &runtime)); // no baked data to read back
    EXPECT_FALSE(GetGITextureSize(MakeHash(0x77, 7), kGITextureIrradiance, width, height, &runtime));
    // Charting sizes like irradiance, but only albedo, emission, output and input points read back.
    EXPECT_TRUE(GetGITextureSize(right, kGITextureCharting, width, height, &runtime));
    for (int32_t type : {0, 5, 6, 8, 9, 10, 11, 12})
        EXPECT_EQ(GetGITexture(right, type, &runtime), nullptr) << type;
    texels[((2 * 8) + 4) * 4 + 1] = 0x40; // the right system's first texel, green
    Texture2D* cut = GetGITexture(right, kGITextureIrradiance, &runtime);
    ASSERT_NE(cut, nullptr);
    ColorRGBA32 first[16];
    ASSERT_TRUE(Texture2DGetPixels32(*cut, 0, 0, 4, 4, 0, first, 0));
    EXPECT_EQ(first[0].g, 0x40);
    EXPECT_EQ(first[5].g, 0);
    DestroyObjectAndFree(cut);
    uint64_t before[2], after[2];
    GetGITextureHash(right, kGITextureIrradiance, before, &runtime);
    set->dirty[0] = true;
    runtime.Update();
    GetGITextureHash(right, kGITextureIrradiance, after, &runtime);
    EXPECT_TRUE(before[0] != after[0] || before[1] != after[1]);

    // Removing all but one system leaves its two references; removing all releases the set and its
    // textures at the next frame.
    mapping.m_Systems.resize(1);
    {
        LogCapture quiet;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    }
    EXPECT_EQ(set->references.load(), 2);
    EXPECT_NE(GIAtlasTextures::GetTexture(*set, 0), nullptr);
    mapping.m_Systems.clear();
    {
        LogCapture quiet;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    }
    const int32_t irradianceID = irradiance->GetInstanceID();
    runtime.Update();
    EXPECT_EQ(runtime.GetAtlasTextures().GetSetCount(), 0u);
    EXPECT_EQ(FindRegisteredObject(irradianceID), nullptr);
}

// A texture's content hash is its 4-byte type seeded with the system, continued with the runtime's 32-bit
// albedo count (surfaces) or output count (output and input points); other types hash their type alone.
TEST(RealtimeGIReadback, TheContentHashContinuesWithTheRuntimesCounts)
{
    EnlightenRuntimeManager runtime;
    const Hash128Value system = MakeHash(0x5A, 0xA5);
    for (int32_t type = 0; type <= 12; ++type)
    {
        uint64_t expected[2] = {system.Word(0), system.Word(1)};
        SpookyHash128(&type, 4, &expected[0], &expected[1]);
        const bool surfaces = type == 1 || type == 2, output = type == 3 || type == 4 || type == 7;
        const int32_t count = surfaces ? runtime.GetAlbedoUpdateCount() : runtime.GetOutputUpdateCount();
        if (surfaces || output)
            SpookyHash128(&count, 4, &expected[0], &expected[1]);
        uint64_t hash[2];
        GetGITextureHash(system, type, hash, &runtime);
        EXPECT_TRUE(hash[0] == expected[0] && hash[1] == expected[1]) << type;
    }
}

// The first system of a chunked terrain (two chunks side by side, sharing an edge column in the atlas) reads
// back as the whole terrain: its output as the grid's rectangle of the atlas, its surfaces and input points
// as every chunk's block at its place in the grid. The debug view offers the terrain once, beside the other
// renderers of its systems.
TEST_F(RealtimeGIRuntimeTest, AChunkedTerrainReadsBackAsItsWholeGrid)
{
    GIFolder dir;
    const Hash128Value left = MakeHash(0x48, 1), right = MakeHash(0x48, 2);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const char* const classes[] = {"Transform", "MeshRenderer", nullptr};
    GameObject* terrain = CreateGameObjectWithComponents("terrain", classes);
    GameObject* rock = CreateGameObjectWithComponents("rock", classes);
    made.push_back(terrain);
    made.push_back(rock);
    const int32_t terrainID = terrain->QueryComponent<Renderer>()->GetInstanceID(), rockID = rock->QueryComponent<Renderer>()->GetInstanceID();
    for (int32_t i = 0; i < 2; ++i)
    {
        const Hash128Value& hash = i == 0 ? left : right;
        dir.WriteSystem(hash, 4, 4);
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = hash;
        system.atlasOffsetX = 3 * i;
        system.rendererIndex = static_cast<uint32_t>(i);
        system.rendererSize = i == 0 ? 1 : 2;
        mapping.m_Systems.push_back(system);
    }
    for (const auto& [id, systemId] : {std::pair{terrainID, 0}, std::pair{terrainID, 1}, std::pair{rockID, 1}})
    {
        EnlightenRendererInformation entry;
        entry.renderer.SetInstanceID(id);
        entry.systemId = systemId;
        mapping.m_Renderers.push_back(entry);
    }
    mapping.RebuildRendererLookup();
    mapping.m_TerrainChunks.push_back(EnlightenTerrainChunksInformation{0, 2, 1});
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 8;
    atlas.atlasHash = MakeHash(0xA1, 0);
    mapping.m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    runtime.Update();
    ASSERT_EQ(runtime.GetUpdatePasses(), 1u);

    auto size = [](Texture2D* t) { return t ? t->GetDataWidth() * 100 + t->GetDataHeight() : 0; };
    // Output: chunks x (4 - 1) + 1 texels wide, from the first chunk's offset in the atlas.
    Texture2D* irradiance = GIAtlasTextures::GetTexture(*runtime.GetAtlasTextures().Find(atlas.atlasHash), 0);
    ASSERT_NE(irradiance, nullptr);
    irradiance->GetTextureData()->GetData()[6 * 4 + 1] = 0x40; // the right chunk's last column, green
    Texture2D* cut = GetGITexture(left, kGITextureIrradiance, &runtime);
    ASSERT_EQ(size(cut), 704);
    ColorRGBA32 row[7];
    ASSERT_TRUE(Texture2DGetPixels32(*cut, 0, 0, 7, 1, 0, row, 0));
    EXPECT_EQ(row[6].g, 0x40);
    DestroyObjectAndFree(cut);
    Texture2D* chunk = GetGITexture(right, kGITextureIrradiance, &runtime);
    EXPECT_EQ(size(chunk), 404) << "a later chunk reads only itself";
    DestroyObjectAndFree(chunk);

    // Surfaces: each chunk's own 4 x 4 block, left then right.
    memset(runtime.GetDataStore().FindSystem(left)->albedoTextureData, 0x10, 4 * 4 * 4);
    memset(runtime.GetDataStore().FindSystem(right)->albedoTextureData, 0x20, 4 * 4 * 4);
    Texture2D* albedo = GetGITexture(left, kGITextureAlbedo, &runtime);
    ASSERT_EQ(size(albedo), 804);
    ColorRGBA32 texels[32];
    ASSERT_TRUE(Texture2DGetPixels32(*albedo, 0, 0, 8, 4, 0, texels, 0));
    for (int32_t i = 0; i < 32; ++i)
        EXPECT_EQ(texels[i].r, i % 8 < 4 ? 0x10 : 0x20) << i;
    DestroyObjectAndFree(albedo);
    // Input points (two a chunk, in a 1 x 3 block): each chunk's in its own column.
    Texture2D* points = GetGITexture(left, kGITextureInputWorkspace, &runtime);
    ASSERT_EQ(size(points), 203);
    ASSERT_TRUE(Texture2DGetPixels32(*points, 0, 0, 2, 3, 0, texels, 0));
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(texels[i].a, i < 4 ? 255 : 0) << i;
    DestroyObjectAndFree(points);

    CreateGIDebugView();
    GIDebugView& view = *GetGIDebugView();
    GIDebugViewStep(1);
    EXPECT_EQ(view.renderer, rockID);
    GIDebugViewStep(1);
    EXPECT_EQ(view.selectionIndex, 0);
    EXPECT_EQ(view.renderer, terrainID);
    EXPECT_TRUE(view.system == left) << "the terrain shows as its first system";
    DestroyGIDebugView();
    mapping.m_TerrainChunks.clear();
    mapping.m_Renderers.clear();
    mapping.m_Systems.clear();
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
}

// The solver's scalars go with a new update manager, forced, and after that only when one of them changed;
// each send restarts the systems' update counts. Without lightmap settings the scalars are 1.
TEST_F(RealtimeGIRuntimeTest, SolverPropertiesAreSentWhenTheyChange)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x55, 5);
    dir.WriteSystem(hash, 4, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    EnlightenSystemInformation info;
    info.inputSystemHash = info.radiositySystemHash = hash;
    mapping.m_Systems.push_back(info);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    mapping.m_SystemAtlases.push_back(atlas);
    GISettings& gi = settings->GetGISettings();
    gi.m_BounceScale = 2.0f;
    gi.m_IndirectOutputScale = 1.5f;
    gi.m_TemporalCoherenceThreshold = 0.5f;
    // No environment, so that nothing else of the frame asks for a full pass.
    gi.m_EnvironmentLightingMode = 1;
    gi.m_EnableBakedLightmaps = true;
    EnlightenRuntimeManager runtime;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    const HLRTManager* kit = runtime.GetUpdateManager();
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->GetWorkerPropertySends(), 1u);
    const Enlighten::UpdateManagerWorkerProperties& sent = kit->GetWorkerProperties();
    EXPECT_EQ(sent.version, 2);
    EXPECT_EQ(sent.bounceScale, 2.0f);
    EXPECT_EQ(sent.indirectScale, 1.5f);
    EXPECT_EQ(sent.temporalCoherence, 0.5f);
    EXPECT_EQ(sent.kitValue, 0.2f);
    EXPECT_EQ(sent.kitScale, 1.0f);
    EXPECT_EQ(sent.kitCount, 0);
    EXPECT_EQ(sent.flags, 0x3C);

    Enlighten::BaseSystem* system = runtime.GetUpdateManager()->FindSystem(GuidOfHash(hash));
    ASSERT_NE(system, nullptr);
    system->updateCount = 7;
    runtime.Update();
    gi.m_AlbedoBoost = 3.0f; // the surfaces', not the solver's
    runtime.Update();
    EXPECT_EQ(kit->GetWorkerPropertySends(), 1u);
    EXPECT_EQ(system->updateCount, 7);
    float* const scalars[] = {&gi.m_BounceScale, &gi.m_IndirectOutputScale, &gi.m_TemporalCoherenceThreshold};
    for (size_t i = 0; i < 3; ++i)
    {
        *scalars[i] = 0.25f;
        runtime.Update();
        EXPECT_EQ(kit->GetWorkerPropertySends(), 2u + i) << i;
        EXPECT_EQ(system->updateCount, -1) << i;
        system->updateCount = 7;
    }
    EXPECT_EQ(sent.bounceScale, 0.25f);
    EXPECT_EQ(sent.indirectScale, 0.25f);
    EXPECT_EQ(sent.temporalCoherence, 0.25f);

    SetGameManager(kLightmapSettingsSlot, nullptr);
    runtime.RecreateUpdateManager();
    SetGameManager(kLightmapSettingsSlot, settings);
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);
    const Enlighten::UpdateManagerWorkerProperties& fresh = runtime.GetUpdateManager()->GetWorkerProperties();
    EXPECT_EQ(runtime.GetUpdateManager()->GetWorkerPropertySends(), 1u);
    EXPECT_EQ(fresh.bounceScale + fresh.indirectScale + fresh.temporalCoherence, 3.0f);
}

// A gathered light stays in the light set whatever is sent of it: one without bounce is known but not
// sent, and is sent once a bounce gives it a new hash (the old one leaves the set in the same frame).
TEST_F(RealtimeGIRuntimeTest, ALightWithoutBounceIsKeptButNotSentUntilItChanges)
{
    settings->GetGISettings().m_EnvironmentLightingMode = 1;
    EnlightenRuntimeManager runtime;
    runtime.LoadSystemsForScene(1, false, CoreString(), false);
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);
    Light* lamp = MakeLight("lamp", kLightPoint, Vector3f(1, 2, 3));
    lamp->SetBounceIntensity(0.0f);
    Manager().UpdateChangedLights();
    runtime.Update();
    runtime.Update();
    EXPECT_EQ(runtime.GetSentLightCount(), 1u);
    EXPECT_EQ(runtime.GetUpdateManager()->GetLightCount(), 0u);
    lamp->SetBounceIntensity(1.0f);
    runtime.Update();
    EXPECT_EQ(runtime.GetSentLightCount(), 1u);
    ASSERT_EQ(runtime.GetUpdateManager()->GetLightCount(), 1u);
    // Realtime lightmaps off: the frame stops first, and the solver keeps what it was given.
    settings->GetGISettings().m_EnableRealtimeLightmaps = false;
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdateManager()->GetLightCount(), 1u);
}

// The RGB texture gathers every system's picture at its offset as the systems are registered: it is
// complete before the solver ran, and waits only for its upload.
TEST_F(RealtimeGIRuntimeTest, TheRGBTextureHoldsEverySystemsPictureAtItsOffset)
{
    GIFolder dir;
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const struct
    {
        Hash128Value hash;
        int32_t x, y;
        uint32_t texel;
    } placed[] = {{MakeHash(0x51, 1), 0, 0, 0x11223344u}, {MakeHash(0x52, 2), 4, 2, 0x55667788u}};
    for (const auto& p : placed)
    {
        dir.WriteSystem(p.hash, 4, 4, true, p.texel);
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = p.hash;
        system.atlasOffsetX = p.x;
        system.atlasOffsetY = p.y;
        mapping.m_Systems.push_back(system);
    }
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 8;
    atlas.atlasHash = MakeHash(0xA5, 0);
    mapping.m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    AtlasTextureSet* set = runtime.GetAtlasTextures().Find(atlas.atlasHash);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->valid[2]);
    EXPECT_TRUE(set->dirty[2]);
    Texture2D* rgb = GIAtlasTextures::GetTexture(*set, 2);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->GetTextureFormat(), kTexFormatRGBA32);
    const uint32_t* texels = reinterpret_cast<const uint32_t*>(rgb->GetTextureData()->GetData());
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            uint32_t expected = 0;
            for (const auto& p : placed)
                if (x >= p.x && x < p.x + 2 && y >= p.y && y < p.y + 2)
                    expected = p.texel;
            EXPECT_EQ(texels[y * 8 + x], expected) << x << ", " << y;
        }
    runtime.Update();
    EXPECT_FALSE(set->dirty[2]);
    EXPECT_TRUE(set->valid[2]);
}

// An atlas too large for a texture gets none: the system writes nowhere, the lightmap settings are given
// the black texture with a warning that names the system, and the unused set goes with the next frame.
TEST_F(RealtimeGIRuntimeTest, AnAtlasWithoutTexturesPublishesBlack)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x53, 3);
    dir.WriteSystem(hash, 4, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    mapping.m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 16385;
    atlas.atlasHash = MakeHash(0xA6, 0);
    atlas.firstSystemId = 0;
    mapping.m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    {
        LogCapture log;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
        const std::string text = GIHashText(hash).c_str(), warning = "GI output for inputsystem: " + text + " (" + text + ") is missing.";
        const auto& messages = log.Messages();
        const auto it = std::find_if(messages.begin(), messages.end(), [&](const CapturedLogMessage& m) { return m.message == warning; });
        ASSERT_NE(it, messages.end());
        EXPECT_EQ(it->mode, 512u);
    }
    const AtlasTextureSet* set = runtime.GetAtlasTextures().Find(atlas.atlasHash);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->textures[0] | set->textures[1] | set->textures[2], 0u);
    EXPECT_EQ(runtime.GetSystemAtlasTexture(hash, 0), nullptr);
    SharedLightmapData* shared = settings->AcquireSharedLightmapData();
    ASSERT_EQ(shared->realtime.size(), 1u);
    for (uint32_t id : shared->realtime[0].ids)
        EXPECT_EQ(id, GetTextureIDOrBlack(nullptr));
    shared->Release();
    {
        LogCapture quiet;
        runtime.Update();
    }
    EXPECT_EQ(runtime.GetAtlasTextures().GetSetCount(), 0u);
}

// Steps wrap both ways through the mapping's renderers; an entry whose renderer is gone is selected but
// shows nothing new.
TEST(RealtimeGIRegistration, HashSetsSortByHalvesAndHashOnlyTheirKeys)
{
    Hash128Value high, low;
    high.bytes[7] = 0x80; // the top bit of the first half
    low.bytes[8] = 0xFF;  // the second half only
    SortedHashSet<int32_t> set;
    EXPECT_EQ(set.GetContentHash(), Hash128());
    set.Add({high, 1});
    set.Add({low, 2});
    set.Add({high, 3}); // a duplicate after the first goes
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.begin()[0].key, low);
    EXPECT_EQ(set.begin()[1].payload, 1);
    SortedHashSet<void> keys;
    keys.Add(high);
    keys.Add(low);
    EXPECT_EQ(keys.GetContentHash(), set.GetContentHash());
    SortedHashSetDifference<int32_t> difference;
    EXPECT_EQ(SetDifference(set, keys, difference), 0u);
    // One key wanted anew, one registered no longer wanted.
    Hash128Value third;
    third.bytes[0] = 1;
    keys.Remove(high);
    keys.Add(third);
    ASSERT_EQ(SetDifference(set, keys, difference), 2u);
    EXPECT_EQ(difference.added[0], third);
    EXPECT_EQ(difference.removed[0].key, high);
    EXPECT_EQ(difference.removed[0].payload, 1);
    set.Remove(high);
    set.Remove(low);
    EXPECT_EQ(set.GetContentHash(), Hash128());
}

// A system's core is all its registration needs; its surfaces come later, or fail then.
TEST_F(RealtimeGIRuntimeTest, ASystemWithoutMaterialDataIsStillRegistered)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x45, 5);
    dir.WriteSystem(hash, 4, 4);
    remove((dir.root + "/" + GIFileName(hash, "caw").c_str()).c_str());
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    settings->GetSceneGIMapping().m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    atlas.atlasHash = MakeHash(0xA2, 0);
    settings->GetSceneGIMapping().m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    LogCapture log;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    EXPECT_TRUE(log.Has("Failed loading Enlighten system data for hash: 0x" + std::string(GIHashText(hash).c_str())));
    EXPECT_FALSE(log.Has("Error adding Enlighten system data: " + std::string(GIHashText(hash).c_str()) + ". RadiosityData is missing."));
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);
    EXPECT_EQ(runtime.GetUpdateManager()->GetSystemCount(), 1u);
    // Unchanged wanted systems make no kit call, not even new update counts.
    Enlighten::BaseSystem* registered = runtime.GetUpdateManager()->FindSystem(runtime.GetDataStore().FindSystem(hash)->systemCore->guid);
    ASSERT_NE(registered, nullptr);
    registered->updateCount = 5;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    EXPECT_EQ(registered->updateCount, 5);
    EXPECT_TRUE(runtime.SystemExists(hash));
    EXPECT_FALSE(runtime.SystemExists(MakeHash(0x46, 6)));
    // A new update manager is given the store's systems again.
    runtime.RecreateUpdateManager();
    EXPECT_EQ(runtime.GetUpdateManager()->GetSystemCount(), 1u);
    EXPECT_TRUE(runtime.SystemExists(hash));
    // Without material data the kit's buffers are never made, so no albedo can be sent; an identifier the
    // runtime never registered names the zero hash.
    log.Clear();
    EXPECT_FALSE(runtime.ApplyAlbedo(runtime.GetDataStore().FindSystem(hash)->systemCore->guid));
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message.rfind("ApplyAlbedo: missing buffer... albedo:", 0), 0u) << log.Messages()[0].message;
    EXPECT_FALSE(runtime.ApplyAlbedo(Geo::GeoGuid{1, 2}));
    EXPECT_TRUE(log.Has("Failed to apply albedo. SystemCoreData 00000000000000000000000000000000 not found."));
}

// The kit makes a system from its input workspace: without one there is no system, and one naming another
// system than the core leaves nothing under the core's identifier.
TEST_F(RealtimeGIRuntimeTest, ASystemIsMadeFromItsInputWorkspace)
{
    GIFolder dir;
    const Hash128Value missing = MakeHash(0x4A, 1), foreign = MakeHash(0x4B, 2);
    for (const Hash128Value& hash : {missing, foreign})
    {
        dir.WriteSystem(hash, 4, 4);
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = hash;
        settings->GetSceneGIMapping().m_Systems.push_back(system);
    }
    remove((dir.root + "/" + GIFileName(missing, "iws.neo").c_str()).c_str());
    dir.WriteBlock(foreign, "iws.neo", [](Geo::IGeoStream& s) {
        Enlighten::InputWorkspace input;
        input.guid.a = 99;
        return Enlighten::WriteInputWorkspace(s, input);
    });
    EnlightenRuntimeManager runtime;
    LogCapture log;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);
    EXPECT_TRUE(log.Has("Error adding Enlighten system " + std::string(GIHashText(missing).c_str()) + ": Failed to allocate system."));
    EXPECT_TRUE(log.Has("Error adding Enlighten system " + std::string(GIHashText(foreign).c_str()) + ": Failed to add system to manager."));
    EXPECT_FALSE(runtime.SystemExists(missing));
    EXPECT_FALSE(runtime.SystemExists(foreign));
    settings->GetSceneGIMapping().m_Systems.clear();
}

// The set of registered systems is the one record of the runtime kept under the Default label.
TEST_F(RealtimeGIRuntimeTest, RegisteredSystemsAreHeldUnderTheDefaultLabel)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x47, 7);
    dir.WriteSystem(hash, 4, 4);
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    settings->GetSceneGIMapping().m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    settings->GetSceneGIMapping().m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    ASSERT_EQ(runtime.GetRegisteredSystems().size(), 1u);
    EXPECT_EQ(runtime.GetRegisteredSystems().GetMemoryLabel(), kMemDefault);
}

// The solver reaches an output's atlas memory through the engine's texture and its updater, both kit memory.
TEST(RealtimeGIOutputTextures, UpdatersCarryTheirOutputsFormatPitchAndSize)
{
    Geo::AnsiAllocator counting;
    Geo::IGeoMemoryAllocator* previous = &Geo::GeoGetMemoryAllocator();
    Geo::GeoSetMemoryAllocator(&counting);
    Enlighten::RadSystemCore core;
    core.width = 3;
    core.height = 2;
    uint8_t texels[64] = {};
    const struct
    {
        int32_t index, irradianceFormat, code;
    } cases[] = {{0, 22, Enlighten::IGpuTextureUpdater::kFormatRGB9E5}, {0, 4, Enlighten::IGpuTextureUpdater::kFormatRGBM},
        {1, 22, Enlighten::IGpuTextureUpdater::kFormatRGBM}};
    for (const auto& c : cases)
    {
        OrvixGPUTexture* texture = CreateOrvixGPUTexture(c.index, texels, 8, core, c.irradianceFormat);
        ASSERT_NE(texture, nullptr);
        const auto* updater = static_cast<OrvixGPUTextureUpdater*>(texture->GetUpdater());
        EXPECT_EQ(updater->m_Format, c.code) << c.index << " " << c.irradianceFormat;
        EXPECT_TRUE(updater->HasFormat(c.code));
        EXPECT_EQ(updater->GetRowPitch(), 32); // eight texels of four bytes in either format
        EXPECT_EQ(updater->m_Width * 10 + updater->m_Height, 32);
        EXPECT_EQ(updater->m_OutputIndex, c.index);
        EXPECT_EQ(updater->m_ColorSpace, GetActiveColorSpace());
        EXPECT_EQ(updater->GetMipLevel() * 10 + updater->GetDepth(), 1);
        texture->Release();
    }
    EXPECT_EQ(counting.GetLiveAllocations(), 0);
    Geo::GeoSetMemoryAllocator(previous);
}

// With directional output the solver writes both outputs; without it directionality is never valid and
// the output still completes.
TEST_F(RealtimeGIRuntimeTest, DirectionalityIsValidOnlyWhenTheSolverWritesIt)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x49, 9);
    dir.WriteSystem(hash, 4, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    mapping.m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    atlas.atlasHash = MakeHash(0xA3, 0);
    mapping.m_SystemAtlases.push_back(atlas);
    for (int32_t mode : {kLightmapsModeNonDirectional, kLightmapsModeDirectional})
    {
        settings->SetLightmapsMode(mode);
        EnlightenRuntimeManager runtime;
        {
            LogCapture quiet;
            runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
        }
        EXPECT_FALSE(runtime.IsOutputComplete()) << mode;
        runtime.Update();
        const AtlasTextureSet* set = runtime.GetAtlasTextures().Find(atlas.atlasHash);
        ASSERT_NE(set, nullptr);
        EXPECT_TRUE(set->valid[0]);
        EXPECT_EQ(set->valid[1], mode == kLightmapsModeDirectional);
        EXPECT_TRUE(set->valid[2]);
        EXPECT_TRUE(runtime.IsOutputComplete()) << mode;
    }
    settings->SetLightmapsMode(kLightmapsModeNonDirectional);
}

// A probe set writes its probes' coefficients at its offset in the light probes, given its positions and
// room for exactly its probes; sets the light probes do not place, or place past their probes, stay out.
TEST_F(RealtimeGIRuntimeTest, ProbeSetsWriteAtTheirPlaceInTheLightProbes)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "LightProbesFourProbes.hex"));
    LightProbes* probes = ObjectProduce<LightProbes>();
    ASSERT_TRUE(ReadValueFromMemory(*probes, bytes.data(), bytes.size()));
    ASSERT_EQ(probes->GetProbeCount(), 4);
    GIFolder dir;
    const Hash128Value placed = MakeHash(0x81, 1), overhanging = MakeHash(0x82, 2), unplaced = MakeHash(0x83, 3);
    const struct
    {
        Hash128Value hash;
        int32_t offset, count;
    } sets[] = {{placed, 1, 3}, {overhanging, 2, 3}, {unplaced, -1, 1}};
    for (const auto& set : sets)
    {
        dir.WriteBlock(set.hash, "rpc.neo", [&](Geo::IGeoStream& stream) {
            Enlighten::RadProbeSetCore core;
            memcpy(&core.guid, set.hash.bytes, 16);
            core.probeCount = set.count;
            return Enlighten::WriteRadProbeSetCore(stream, core);
        });
        dir.Write(set.hash, "pos", GIFolder::Positions(static_cast<uint32_t>(set.count), static_cast<size_t>(set.count)));
        if (set.offset >= 0)
        {
            ProbeSetIndex index;
            index.m_Hash = set.hash;
            index.m_Offset = set.offset;
            index.m_Size = set.count;
            probes->GetData().m_ProbeSets.push_back(index);
        }
        settings->GetSceneGIMapping().m_Probesets.push_back(set.hash);
    }
    settings->SetLightProbesInstanceID(probes->GetInstanceID());
    {
        EnlightenRuntimeManager runtime;
        LogCapture log;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
        EXPECT_EQ(log.Count(), 0u);
        ASSERT_NE(runtime.GetUpdateManager(), nullptr);
        EXPECT_EQ(runtime.GetUpdateManager()->GetProbeSetCount(), 1u);
        Geo::GeoGuid id;
        memcpy(&id, placed.bytes, 16);
        const Enlighten::ProbeSet* set = runtime.GetUpdateManager()->FindProbeSet(id);
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(runtime.GetRealtimeProbeCoefficients().size(), 4u);
        EXPECT_EQ(set->coefficients, runtime.GetRealtimeProbeCoefficients()[1].sh);
        EXPECT_EQ(set->positions, runtime.GetDataStore().FindProbeSet(placed)->positions->records.data());
        // More probes move the coefficient array; the registered set then writes into the moved record.
        for (int i = 0; i < 60; ++i)
            probes->GetData().m_Positions.push_back(StoredVector3f());
        {
            LogCapture quiet;
            runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
        }
        ASSERT_EQ(runtime.GetRealtimeProbeCoefficients().size(), 64u);
        set = runtime.GetUpdateManager()->FindProbeSet(id);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->coefficients, runtime.GetRealtimeProbeCoefficients()[1].sh);
        settings->SetLightProbesInstanceID(0);
    }
    settings->GetSceneGIMapping().m_Probesets.clear();
    DestroyObjectAndFree(probes);
}

// An additive load reads and registers only its own scene's systems and removes none; unloading a scene
// through the lightmap settings takes its systems and every probe set out, data and all.
TEST_F(RealtimeGIRuntimeTest, AdditiveLoadsAddTheirScenesSystemsAndUnloadsTakeAllProbeSets)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "LightProbesFourProbes.hex"));
    LightProbes* probes = ObjectProduce<LightProbes>();
    ASSERT_TRUE(ReadValueFromMemory(*probes, bytes.data(), bytes.size()));
    GIFolder first, second;
    // Scene 1 lists a system whose files its folder lacks; only its own load may look for them.
    const Hash128Value own = MakeHash(0x91, 1), absent = MakeHash(0x92, 2), added = MakeHash(0x93, 3), probeSet = MakeHash(0x94, 4);
    first.WriteSystem(own, 4, 4);
    second.WriteSystem(added, 4, 4);
    first.WriteBlock(probeSet, "rpc.neo", [&](Geo::IGeoStream& stream) {
        Enlighten::RadProbeSetCore core;
        memcpy(&core.guid, probeSet.bytes, 16);
        core.probeCount = 1;
        return Enlighten::WriteRadProbeSetCore(stream, core);
    });
    first.Write(probeSet, "pos", GIFolder::Positions(1, 1));
    ProbeSetIndex index;
    index.m_Hash = probeSet;
    index.m_Offset = 0;
    index.m_Size = 1;
    probes->GetData().m_ProbeSets.push_back(index);
    settings->SetLightProbesInstanceID(probes->GetInstanceID());
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    auto addSystem = [&](const Hash128Value& hash) {
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = hash;
        mapping.m_Systems.push_back(system);
    };
    addSystem(own);
    addSystem(absent);
    mapping.m_SystemRanges.push_back(SceneRange{1, 0, 2});
    mapping.m_Probesets.push_back(probeSet);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    mapping.m_SystemAtlases.push_back(atlas);
    IEnlighten* const previous = GetEnlightenInterface();
    {
        EnlightenRuntimeManager runtime;
        {
            LogCapture log;
            runtime.LoadSystemsForScene(1, false, first.Folder(), false);
            EXPECT_TRUE(log.Has("Failed loading Enlighten system data for hash: 0x92000000000000000000000000000002"));
        }
        ASSERT_NE(runtime.GetUpdateManager(), nullptr);
        EXPECT_TRUE(runtime.SystemExists(own));
        EXPECT_EQ(runtime.GetUpdateManager()->GetProbeSetCount(), 1u);
        // The runtime records the objects it registered, each the one the update manager holds.
        Geo::GeoGuid ownID, probeSetID;
        memcpy(&ownID, own.bytes, 16);
        memcpy(&probeSetID, probeSet.bytes, 16);
        ASSERT_NE(runtime.FindRegisteredSystem(ownID), nullptr);
        EXPECT_EQ(runtime.FindRegisteredSystem(ownID), runtime.GetUpdateManager()->FindSystem(ownID));
        ASSERT_NE(runtime.FindRegisteredProbeSet(probeSetID), nullptr);
        EXPECT_EQ(runtime.FindRegisteredProbeSet(probeSetID)->set, runtime.GetUpdateManager()->FindProbeSet(probeSetID));
        EXPECT_EQ(runtime.FindRegisteredProbeSet(probeSetID)->outputVersion, 0);

        addSystem(added);
        mapping.m_SystemRanges.push_back(SceneRange{2, 2, 1});
        {
            LogCapture log;
            runtime.LoadSystemsForScene(2, true, second.Folder(), false);
            EXPECT_EQ(log.Count(), 0u) << (log.Count() ? log.Messages()[0].message : std::string());
        }
        EXPECT_TRUE(runtime.SystemExists(own));
        EXPECT_TRUE(runtime.SystemExists(added));
        EXPECT_NE(runtime.GetDataStore().FindSystem(own), nullptr);
        EXPECT_EQ(runtime.GetUpdateManager()->GetSystemCount(), 2u);
        EXPECT_EQ(runtime.GetUpdateManager()->GetProbeSetCount(), 1u);

        SetEnlightenInterface(&runtime);
        {
            LogCapture quiet;
            LightmapSettingsOnSceneUnloaded(1);
        }
        SetEnlightenInterface(previous);
        EXPECT_FALSE(runtime.SystemExists(own));
        EXPECT_EQ(runtime.FindRegisteredSystem(ownID), nullptr);
        EXPECT_EQ(runtime.GetDataStore().FindSystem(own), nullptr);
        EXPECT_TRUE(runtime.SystemExists(added));
        EXPECT_EQ(runtime.GetUpdateManager()->GetProbeSetCount(), 0u);
        EXPECT_EQ(runtime.FindRegisteredProbeSet(probeSetID), nullptr);
        EXPECT_EQ(runtime.GetDataStore().FindProbeSet(probeSet), nullptr);
        settings->SetLightProbesInstanceID(0);
    }
    mapping.m_Systems.clear();
    mapping.m_SystemRanges.clear();
    mapping.m_Probesets.clear();
    mapping.m_SystemAtlases.clear();
    DestroyObjectAndFree(probes);
}

// An atlas too large for a texture leaves its system no memory: the kit keeps the system without a
// solution space, and the set, which no system then uses, goes at the next frame.
TEST_F(RealtimeGIRuntimeTest, ASystemWithoutSolutionSpaceHoldsNoAtlas)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x45, 5);
    dir.WriteSystem(hash, 4, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    mapping.m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 20000;
    atlas.atlasHash = MakeHash(0xA4, 0);
    mapping.m_SystemAtlases.push_back(atlas);
    {
        EnlightenRuntimeManager runtime;
        {
            LogCapture log;
            runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
            EXPECT_TRUE(log.Has("Error adding Enlighten system 45000000000000000000000000000005: Failed to allocate system solution space."));
        }
        Geo::GeoGuid id;
        memcpy(&id, hash.bytes, 16);
        const auto* kept = static_cast<const AtlasedSystem*>(runtime.GetUpdateManager()->FindSystem(id));
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->GetAtlas(), nullptr);
        // Kept by the kit, not recorded by the runtime.
        EXPECT_EQ(runtime.FindRegisteredSystem(id), nullptr);
        LogCapture quiet;
        runtime.Update();
        EXPECT_EQ(runtime.GetAtlasTextures().GetSetCount(), 0u);
    }
    mapping.m_Systems.clear();
    mapping.m_SystemAtlases.clear();
}

// A set released while a system still uses it goes, but leaves its textures to that system.
TEST_F(RealtimeGIRuntimeTest, ReleasingAnAtlasInUseKeepsItsTextures)
{
    EnlightenSceneMapping mapping;
    EnlightenSystemInformation info;
    info.inputSystemHash = info.radiositySystemHash = MakeHash(0x44, 4);
    mapping.m_Systems.push_back(info);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    atlas.atlasHash = MakeHash(0xA1, 0);
    mapping.m_SystemAtlases.push_back(atlas);
    Enlighten::RadSystemCore core;
    core.width = core.height = 4;
    SystemCoreData record;
    record.systemCore = &core;
    GIAtlasTextures atlases;
    AtlasedSystem system;
    int32_t atlasSize = 0;
    ASSERT_NE(atlases.CreateSystemOutput(info.inputSystemHash, system, 0, mapping, record, 4, atlasSize), nullptr);
    EXPECT_EQ(atlasSize, 4);
    Texture2D* irradiance = GIAtlasTextures::GetTexture(*system.GetAtlas(), 0);
    ASSERT_NE(irradiance, nullptr);
    const int32_t id = irradiance->GetInstanceID();
    {
        LogCapture log;
        atlases.ReleaseAll();
        EXPECT_TRUE(log.Has("Attempting to release atlas texture that is in use. Cannot release texture."));
    }
    EXPECT_EQ(atlases.GetSetCount(), 0u);
    EXPECT_EQ(FindRegisteredObject(id), irradiance);
    system.SetAtlas(nullptr); // its set is gone
    DestroyObjectAndFree(irradiance);
}

TEST_F(RealtimeGIRuntimeTest, TheDebugViewStepsThroughTheMappingsRenderers)
{
    CreateGIDebugView();
    GIDebugView& view = *GetGIDebugView();
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i)
    {
        const char* const classes[] = {"Transform", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("lit", classes);
        made.push_back(go);
        ids.push_back(i == 2 ? 999999 : go->QueryComponent<Renderer>()->GetInstanceID());
        EnlightenRendererInformation entry;
        entry.renderer.SetInstanceID(ids.back());
        entry.systemId = i;
        mapping.m_Renderers.push_back(entry);
        EnlightenSystemInformation system;
        system.inputSystemHash = MakeHash(0x50, static_cast<uint8_t>(i));
        mapping.m_Systems.push_back(system);
    }
    GIDebugViewStep(1);
    EXPECT_EQ(view.selectionIndex, 1);
    EXPECT_EQ(view.renderer, ids[1]);
    EXPECT_EQ(view.system.bytes[15], 1);
    GIDebugViewStep(-2);
    EXPECT_EQ(view.selectionIndex, 2);
    EXPECT_EQ(view.renderer, ids[1]);
    GIDebugViewStep(4);
    EXPECT_EQ(view.selectionIndex, 0);
    EXPECT_EQ(view.renderer, ids[0]);
    // A scene load's notice starts the selection over, once the main thread's update comes.
    GIDebugViewStep(1);
    EnlightenRuntimeManager runtime;
    runtime.ResetSelectionAfterLoad();
    EXPECT_EQ(view.selectionIndex, 1);
    runtime.Update();
    EXPECT_EQ(view.selectionIndex, 0);
    DestroyGIDebugView();
}

// While the world plays, the view reads back the chosen renderer's texture when its content hash moves and
// draws it at the corner with its border (the two debug materials' quads), leaving the texture's filter
// mode as it was; without the texture-view shader only the border is drawn.
TEST_F(RealtimeGIRuntimeTest, TheDebugViewDrawsTheChosenRenderersTexture)
{
    // The module's runtime and view, made for the test when the module has not made them.
    const bool ownsRuntime = GetEnlightenRuntimeManager() == nullptr, hadView = GetGIDebugView() != nullptr;
    InitializeRealtimeGI();
    CreateGIDebugView();
    EnlightenRuntimeManager& runtime = *GetEnlightenRuntimeManager();
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x66, 1);
    dir.WriteSystem(hash, 4, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    GameObject* go = CreateGameObjectWithComponents("lit", classes);
    made.push_back(go);
    const int32_t rendererID = go->QueryComponent<Renderer>()->GetInstanceID();
    EnlightenRendererInformation entry;
    entry.renderer.SetInstanceID(rendererID);
    mapping.m_Renderers.push_back(entry);
    mapping.RebuildRendererLookup();
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    system.rendererSize = 1;
    mapping.m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    mapping.m_SystemAtlases.push_back(atlas);
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    runtime.Update();

    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    device.SetRenderer(kGfxRendererOpenGLES3);
    device.SetViewport(RectInt{0, 0, 200, 100});
    SetRenderThreadGfxDevice(&device);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    std::vector<Shader*> shaders;
    auto makeShader = [&](const char* name) {
        shaders.push_back(ObjectProduce<Shader>());
        shaders.back()->SetStoredForm(shadertest::MakeForm(name, {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
        shaders.back()->EnsureReady();
    };
    auto vertices = [&] {
        int32_t n = 0;
        for (size_t at = device.GetLog().find("ImmediateVertex("); at != std::string::npos; at = device.GetLog().find("ImmediateVertex(", at + 1))
            ++n;
        return n;
    };
    device.ClearLog();
    DrawGIBounds(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    EXPECT_EQ(vertices(), 0) << "no colour shader, no bounds";
    makeShader("Unlit/Color");
    Matrix4x4f moved = Matrix4x4f::identity;
    moved[12] = 5.0f;
    device.SetWorldMatrix(moved);
    device.ClearLog();
    DrawGIBounds(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    EXPECT_EQ(vertices(), 24) << "the box's 12 edges";
    EXPECT_EQ(device.GetWorldMatrix()[12], 5.0f) << "the world matrix comes back";
    device.SetWorldMatrix(Matrix4x4f::identity);

    GIDebugView& view = *GetGIDebugView();
    view.renderer = rendererID;
    view.system = hash;
    view.textureType = kGITextureAlbedo;
    view.filterMode = 1;
    device.ClearLog();
    GIDebugViewDraw();
    EXPECT_EQ(view.texture, nullptr) << "not while the world is stopped";
    SetWorldPlayingFlag(true);
    GIDebugViewDraw();
    ASSERT_NE(view.texture, nullptr);
    EXPECT_EQ(vertices(), 4) << "the border only";
    Texture2D* held = view.texture;
    makeShader("Hidden/GIDebug/TextureUV");
    device.ClearLog();
    GIDebugViewDraw();
    EXPECT_EQ(view.texture, held) << "the content did not change";
    EXPECT_EQ(vertices(), 8);
    EXPECT_EQ(held->GetSettings().m_FilterMode, 0);
    // With a mesh and the UV-layout shader the renderer's realtime UVs are laid over the texture, placed
    // within the system (not the atlas).
    makeShader("Hidden/GIDebug/UV1sAsPositions");
    Mesh* mesh = ObjectProduce<Mesh>();
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    MeshSetVertices(*mesh, positions, 3);
    MeshSetSubMeshCount(*mesh, 2, false);
    MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
    MeshSetTriangles(*mesh, indices, 3, 1, 0, kMeshIndices16);
    go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
    MeshRenderer& meshRenderer = *go->QueryComponent<MeshRenderer>();
    meshRenderer.SetMaterialCount(1);
    meshRenderer.m_DynamicLightmapST = Vector4f(0.1f, 0.1f, 0.9f, 0.9f);
    mapping.m_Renderers[0].dynamicLightmapSTInSystem = StoredVector4f{0.5f, 0.25f, 0.5f, 0.0f};
    device.ClearLog();
    GIDebugViewDraw();
    size_t drawn = 0;
    for (size_t at = device.GetLog().find("DrawBuffers("); at != std::string::npos; at = device.GetLog().find("DrawBuffers(", at + 1))
        ++drawn;
    EXPECT_EQ(drawn, 2u) << "both sub-meshes, though the renderer has one material";
    int32_t dynamicST = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_DynamicLightmapST", &dynamicST));
    const Vector4fPacked placed = device.GetBuiltinVector(dynamicST);
    EXPECT_EQ(Vector4f(placed.x, placed.y, placed.z, placed.w), Vector4f(0.5f, 0.25f, 0.5f, 0.0f));
    runtime.UpdateAllMaterials();
    runtime.Update();
    GIDebugViewDraw();
    EXPECT_NE(view.texture, nullptr);
    EXPECT_NE(view.contentHash[0] | view.contentHash[1], 0u);
    // A type that reads back nothing is remembered under its hash, not read again every frame.
    view.textureType = 5;
    GIDebugViewDraw();
    EXPECT_EQ(view.texture, nullptr);
    uint64_t baked[2];
    GetGITextureHash(hash, 5, baked);
    EXPECT_TRUE(view.contentHash[0] == baked[0] && view.contentHash[1] == baked[1]);

    SetWorldPlayingFlag(false);
    DestroyGIDebugView();
    if (hadView)
        CreateGIDebugView();
    mapping.m_Systems.clear();
    mapping.m_Renderers.clear();
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    runtime.Update();
    if (ownsRuntime)
        CleanupRealtimeGI();
    for (Shader* shader : shaders)
        DestroyObjectAndFree(shader);
    DestroyObjectAndFree(mesh);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    SetRenderThreadGfxDevice(nullptr);
    ResetGraphicsCaps();
}

// A registered system's surfaces are rendered and sent in its first frame; a failed rendering drops the
// request quietly; an emission change of one of its renderers is sent without rendering; without a device
// nothing renders.
// Cameras reach the debug view through their post-render GI work, which asks for it while the view exists.
TEST(RealtimeGIDebugView, CamerasDrawItAfterTheirPostRenderWhileItExists)
{
    const bool hadView = GetGIDebugView() != nullptr;
    DestroyGIDebugView();
    EXPECT_EQ(GetRealtimeGICameraOps(), nullptr);
    CreateGIDebugView();
    const RealtimeGICameraOps* ops = GetRealtimeGICameraOps();
    ASSERT_NE(ops, nullptr);
    ASSERT_NE(ops->needsUpdate, nullptr);
    EXPECT_TRUE(ops->needsUpdate());
    EXPECT_EQ(ops->update, &GIDebugViewDraw);
    DestroyGIDebugView();
    EXPECT_EQ(GetRealtimeGICameraOps(), nullptr);
    if (hadView)
        CreateGIDebugView();
}

TEST_F(RealtimeGIRuntimeTest, SurfacesAreRenderedOnceAndSentToTheSystem)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x61, 1);
    dir.WriteSystem(hash, 4, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const char* const classes[] = {"Transform", "MeshRenderer", nullptr};
    GameObject* go = CreateGameObjectWithComponents("lit", classes);
    made.push_back(go);
    const int32_t rendererID = go->QueryComponent<Renderer>()->GetInstanceID();
    EnlightenRendererInformation entry;
    entry.renderer.SetInstanceID(rendererID);
    entry.instanceHash = MakeHash(0x62, 7);
    mapping.m_Renderers.push_back(entry);
    mapping.RebuildRendererLookup();
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    system.rendererSize = 1;
    mapping.m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    mapping.m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    ASSERT_EQ(runtime.GetMaterialsDirty().size(), 1u);
    const Geo::GeoGuid id = runtime.GetMaterialsDirty()[0];

    runtime.Update();
    EXPECT_EQ(s_MetaPassCalls, 2); // albedo, then emission (realtime lightmaps are on)
    EXPECT_TRUE(runtime.GetMaterialsDirty().empty());
    EXPECT_TRUE(runtime.GetAlbedoReady().empty());
    EXPECT_EQ(runtime.GetAlbedoUpdateCount(), 1);
    const auto* sent = static_cast<const Enlighten::SystemAlbedoData*>(runtime.GetUpdateManager()->FindSystem(id)->albedo);
    ASSERT_NE(sent, nullptr);
    const SystemCoreData* record = runtime.GetDataStore().FindSystem(hash);
    EXPECT_EQ(sent->albedoBuffer, record->albedoBuffer);
    EXPECT_EQ(record->albedoTextureData[15], 0x80);
    // Emission reads back as its half floats, whatever the irradiance format.
    {
        LogCapture log;
        EXPECT_EQ(GetGITexture(hash, kGITextureEmissive, &runtime), nullptr) << "no half-float textures on the device";
    }
    GetGraphicsCaps().formatCaps[GetGfxFormatOfTextureFormat(kTexFormatRGBAHalf, false)] |= kFormatCapSample;
    Texture2D* emission = GetGITexture(hash, kGITextureEmissive, &runtime);
    ResetGraphicsCaps();
    ASSERT_NE(emission, nullptr);
    EXPECT_STREQ(emission->GetName(), "Orvix GI (4x4) Emissive fp16");
    ColorRGBAf texels[16];
    ASSERT_TRUE(Texture2DGetPixels(*emission, 0, 0, 4, 4, 0, texels, 0));
    EXPECT_EQ(texels[15].r, 1.0f);
    DestroyObjectAndFree(emission);

    s_MetaPassFails = true;
    runtime.UpdateAllMaterials();
    {
        LogCapture log;
        runtime.Update();
        EXPECT_EQ(log.Count(), 0u);
    }
    EXPECT_TRUE(runtime.GetMaterialsDirty().empty());
    EXPECT_TRUE(runtime.GetAlbedoReady().empty());

    EXPECT_FALSE(runtime.SetRendererEmission(rendererID + 1000, ColorRGBA(1, 0, 0, 1)));
    EXPECT_TRUE(runtime.GetAlbedoReady().empty());
    EXPECT_TRUE(runtime.SetRendererEmission(rendererID, ColorRGBA(0, 0, 0, 1)));
    ASSERT_EQ(runtime.GetAlbedoReady().size(), 1u);
    // The kit gets the colour in linear space, for the renderer's instance and every mesh and material of it.
    EXPECT_TRUE(runtime.SetRendererEmission(rendererID, ColorRGBA(0.5f, 0.25f, 1.0f, 1)));
    Enlighten::DynamicEmissiveColour set;
    ASSERT_TRUE(Enlighten::GetLastDynamicEmissiveColour(record->dynamicMaterialWorkspace, set));
    EXPECT_EQ(set.instance, GuidOfHash(entry.instanceHash));
    Geo::GeoGuid allOnes;
    allOnes.a = allOnes.b = ~0ull;
    EXPECT_EQ(set.mesh, allOnes);
    EXPECT_EQ(set.material, allOnes);
    EXPECT_FLOAT_EQ(set.colour[0], GammaToLinearSpace(0.5f));
    EXPECT_FLOAT_EQ(set.colour[1], GammaToLinearSpace(0.25f));
    EXPECT_LT(set.colour[0], 0.5f);
    EXPECT_FLOAT_EQ(set.colour[2], GammaToLinearSpace(1.0f));
    ASSERT_EQ(runtime.GetAlbedoReady().size(), 1u);
    const uint64_t fullUpdates = runtime.GetUpdateManager()->GetFullUpdateRequests();
    runtime.Update();
    EXPECT_TRUE(runtime.GetAlbedoReady().empty());
    EXPECT_EQ(runtime.GetAlbedoUpdateCount(), 2);
    // The last pending albedo sent, the solver is asked for a full update (the environment did not change).
    EXPECT_EQ(runtime.GetUpdateManager()->GetFullUpdateRequests(), fullUpdates + 1);

    // A send that fails is reported, keeps its system for the next frame and asks for no full update; the
    // frame still counts its albedo attempt and runs its solver pass.
    ASSERT_TRUE(runtime.SetRendererEmission(rendererID, ColorRGBA(0.25f, 0.25f, 0.25f, 1)));
    SystemCoreData* writable = runtime.GetDataStore().FindSystem(hash);
    void* const albedoBuffer = writable->albedoBuffer;
    writable->albedoBuffer = nullptr;
    const uint64_t passes = runtime.GetUpdatePasses();
    {
        LogCapture log;
        runtime.Update();
        bool reported = false;
        for (const LogCapture::Entry& entry : log.Entries())
            reported |= entry.message == "Failed to issue albedo update." && entry.type == kLogTypeError;
        EXPECT_TRUE(reported);
    }
    writable->albedoBuffer = albedoBuffer;
    ASSERT_EQ(runtime.GetAlbedoReady().size(), 1u);
    EXPECT_EQ(runtime.GetAlbedoReady()[0], id);
    EXPECT_EQ(runtime.GetAlbedoUpdateCount(), 3);
    EXPECT_EQ(runtime.GetUpdateManager()->GetFullUpdateRequests(), fullUpdates + 1);
    EXPECT_EQ(runtime.GetUpdatePasses(), passes + 1);
    runtime.Update();
    EXPECT_TRUE(runtime.GetAlbedoReady().empty());
    EXPECT_EQ(runtime.GetAlbedoUpdateCount(), 4);
    EXPECT_EQ(runtime.GetUpdateManager()->GetFullUpdateRequests(), fullUpdates + 2);

    SetGfxDevice(nullptr);
    LogCapture log;
    EXPECT_FALSE(runtime.RenderSystemMaterials(id, mapping, false));
    EXPECT_TRUE(log.Has("Error: Global Illumination requires a graphics device to render albedo."));
}

// The material budget runs on the platform clock: on the host's virtual clock a render that takes the
// whole 8 ms ends the frame's rendering, even after the last dirty system; the next frame finds none.
bool FillSurfacesInEightMilliseconds(const GIMetaPassRenderer* renderers, int32_t count, int32_t width, int32_t height, bool emission, void* out,
    const GIEcmImage* ecm)
{
    host::HostClock::Get().AdvanceBy(8000000);
    return FillSurfaces(renderers, count, width, height, emission, out, ecm);
}

TEST_F(RealtimeGIRuntimeTest, MaterialRenderingStopsWhenThePlatformClockSpentTheBudget)
{
    GIFolder dir;
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    for (uint8_t i = 0; i < 2; ++i)
    {
        const Hash128Value hash = MakeHash(0x66, i);
        dir.WriteSystem(hash, 4, 4);
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = hash;
        system.atlasOffsetX = 4 * i;
        mapping.m_Systems.push_back(system);
    }
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 8;
    mapping.m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
    ASSERT_EQ(runtime.GetMaterialsDirty().size(), 2u);
    host::HostClock& clock = host::HostClock::Get();
    const host::ClockMode mode = clock.Mode();
    clock.SetMode(host::ClockMode::Virtual);
    SetGIMetaPassRenderFunction(&FillSurfacesInEightMilliseconds);
    EXPECT_FALSE(runtime.ProcessDirtyMaterials(8.0, mapping));
    EXPECT_EQ(runtime.GetMaterialsDirty().size(), 1u);
    EXPECT_FALSE(runtime.ProcessDirtyMaterials(8.0, mapping));
    EXPECT_TRUE(runtime.GetMaterialsDirty().empty());
    EXPECT_EQ(runtime.GetAlbedoReady().size(), 2u);
    EXPECT_TRUE(runtime.ProcessDirtyMaterials(8.0, mapping));
    clock.SetMode(mode);
}

// The frame's GI work waits only while systems are left to render: a budget spent on the last one still
// lets the frame send and solve, one spent with a system left ends the frame.
TEST_F(RealtimeGIRuntimeTest, TheFrameGoesOnOnceNoSystemIsLeftToRender)
{
    for (uint8_t systems : {uint8_t(1), uint8_t(2)})
    {
        GIFolder dir;
        EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
        mapping.m_Systems.clear();
        mapping.m_SystemAtlases.clear();
        for (uint8_t i = 0; i < systems; ++i)
        {
            const Hash128Value hash = MakeHash(0x67, i);
            dir.WriteSystem(hash, 4, 4);
            EnlightenSystemInformation system;
            system.inputSystemHash = system.radiositySystemHash = hash;
            system.atlasOffsetX = 4 * i;
            mapping.m_Systems.push_back(system);
        }
        EnlightenSystemAtlasInformation atlas;
        atlas.atlasSize = 8;
        mapping.m_SystemAtlases.push_back(atlas);
        EnlightenRuntimeManager runtime;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
        ASSERT_EQ(runtime.GetMaterialsDirty().size(), systems);
        host::HostClock& clock = host::HostClock::Get();
        const host::ClockMode mode = clock.Mode();
        clock.SetMode(host::ClockMode::Virtual);
        SetGIMetaPassRenderFunction(&FillSurfacesInEightMilliseconds);
        runtime.Update();
        SetGIMetaPassRenderFunction(&FillSurfaces);
        clock.SetMode(mode);
        EXPECT_EQ(runtime.GetMaterialsDirty().size(), systems - 1u);
        EXPECT_EQ(runtime.GetUpdatePasses(), systems == 1 ? 1u : 0u) << int(systems);
        EXPECT_EQ(runtime.GetAlbedoUpdateCount(), systems == 1 ? 1 : 0) << int(systems);
    }
}

// A changed CPU usage, lightmaps mode or irradiance format gives the next frame a new update manager, which
// registers the store's systems again without reading their files.
TEST_F(RealtimeGIRuntimeTest, ChangedSettingsRecreateTheUpdateManagerFromTheStore)
{
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    SetProcessorCountOverride(4);
    uint8_t& rgb9e5 = GetGraphicsCaps().textureFormatSupport[kTexFormatRGB9E5];
    const uint8_t savedSupport = rgb9e5;
    rgb9e5 = 1;
    SelectGIOutputFormat();
    const struct Case
    {
        const char* change;
        void (*apply)(GraphicsSettings&, LightmapSettings&, uint8_t&);
    } cases[] = {
        {"cpu usage", [](GraphicsSettings& g, LightmapSettings&, uint8_t&) { g.GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).realtimeGICPUUsage = 50; }},
        {"lightmaps mode", [](GraphicsSettings&, LightmapSettings& l, uint8_t&) { l.SetLightmapsMode(kLightmapsModeDirectional); }},
        {"irradiance format", [](GraphicsSettings&, LightmapSettings&, uint8_t& support) {
             support = 0;
             SelectGIOutputFormat();
         }},
    };
    for (const Case& c : cases)
    {
        GIFolder dir;
        const Hash128Value hash = MakeHash(0x68, 1);
        dir.WriteSystem(hash, 4, 4);
        EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
        mapping.m_Systems.clear();
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = hash;
        mapping.m_Systems.push_back(system);
        mapping.m_SystemAtlases.clear();
        EnlightenSystemAtlasInformation atlas;
        atlas.atlasSize = 4;
        mapping.m_SystemAtlases.push_back(atlas);
        EnlightenRuntimeManager runtime;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), true);
        runtime.Update();
        const HLRTManager* before = runtime.GetUpdateManager();
        ASSERT_NE(before, nullptr);
        EXPECT_FALSE(runtime.UpdateManagerNeedsRecreate()) << c.change;
        for (const char* kind : {"iws.neo", "vis", "rsc.neo"})
            ASSERT_EQ(remove((dir.root + "/" + GIFileName(hash, kind).c_str()).c_str()), 0) << kind;
        c.apply(*graphics, *settings, rgb9e5);
        EXPECT_TRUE(runtime.UpdateManagerNeedsRecreate()) << c.change;
        const uint64_t passes = runtime.GetUpdatePasses();
        runtime.Update();
        EXPECT_FALSE(runtime.UpdateManagerNeedsRecreate()) << c.change;
        ASSERT_NE(runtime.GetUpdateManager(), nullptr);
        EXPECT_EQ(runtime.GetUpdateManager()->GetSystemCount(), 1u) << c.change;
        EXPECT_TRUE(runtime.SystemExists(hash)) << c.change;
        EXPECT_EQ(runtime.GetUpdatePasses(), passes + 1) << c.change;
        // Back to the first settings for the next case.
        graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).realtimeGICPUUsage = 0;
        settings->SetLightmapsMode(kLightmapsModeNonDirectional);
        rgb9e5 = 1;
        SelectGIOutputFormat();
    }
    rgb9e5 = savedSupport;
    SelectGIOutputFormat();
    SetProcessorCountOverride(0);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
}

// A scene integrated within its budget registers its systems and runs a full pass at once; out of time,
// nothing is registered and the loader is asked to call again.
TEST_F(RealtimeGIRuntimeTest, IntegratingASceneRegistersItsSystemsWithinTheBudget)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x71, 1);
    dir.WriteSystem(hash, 4, 4);
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    mapping.m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    mapping.m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    EXPECT_TRUE(runtime.IsOutputComplete());
    runtime.BeginSceneLoad();
    EXPECT_FALSE(runtime.IntegrateSceneGIData(0, dir.Folder(), *settings, 0));
    EXPECT_EQ(runtime.GetUpdateManager(), nullptr);
    EXPECT_TRUE(runtime.IsSceneLoading());
    ASSERT_TRUE(runtime.IntegrateSceneGIData(100000, dir.Folder(), *settings, 0));
    EXPECT_FALSE(runtime.IsSceneLoading());
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);
    EXPECT_EQ(runtime.GetUpdateManager()->GetSystemCount(), 1u);
    EXPECT_EQ(runtime.GetUpdateManager()->GetFullUpdateRequests(), 1u);
    EXPECT_EQ(runtime.GetUpdateManager()->GetUpdatePasses(), 1u);
    // The integrated data waits in the store until the scene-loaded registration commits it.
    EXPECT_EQ(runtime.GetDataStore().GetLoadedSystems().Find(hash), nullptr);
    // Written, but complete only once the frame update has uploaded it.
    EXPECT_FALSE(runtime.IsOutputComplete());
    runtime.Update();
    EXPECT_TRUE(runtime.IsOutputComplete());
    runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
    EXPECT_NE(runtime.GetDataStore().GetLoadedSystems().Find(hash), nullptr);
    EXPECT_EQ(runtime.GetUpdateManager()->GetSystemCount(), 1u);
}

// Integration runs before the loaded scene becomes active: its systems take their atlases from the
// loaded settings' mapping, not from the current one.
TEST_F(RealtimeGIRuntimeTest, IntegratedSystemsFindTheirAtlasesInTheLoadedMapping)
{
    GIFolder dir;
    const Hash128Value hash = MakeHash(0x72, 2);
    dir.WriteSystem(hash, 4, 4);
    LightmapSettings* loaded = ObjectProduce<LightmapSettings>();
    loaded->Reset();
    EnlightenSceneMapping& mapping = loaded->GetSceneGIMapping();
    EnlightenSystemInformation system;
    system.inputSystemHash = system.radiositySystemHash = hash;
    mapping.m_Systems.push_back(system);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 4;
    atlas.atlasHash = MakeHash(0xA5, 0);
    mapping.m_SystemAtlases.push_back(atlas);
    {
        EnlightenRuntimeManager runtime;
        runtime.RecreateUpdateManager(); // a scene loaded before this one made it
        LogCapture log;
        ASSERT_TRUE(runtime.IntegrateSceneGIData(100000, dir.Folder(), *loaded, 0));
        EXPECT_EQ(log.Count(), 0u) << (log.Count() ? log.Messages()[0].message : std::string());
        EXPECT_TRUE(runtime.SystemExists(hash));
        EXPECT_NE(runtime.GetAtlasTextures().Find(atlas.atlasHash), nullptr);
    }
    DestroyObjectAndFree(loaded);
}

// The systems waiting for surfaces and for their albedo send are kept sorted, each once.
TEST_F(RealtimeGIRuntimeTest, DirtySystemsAreASortedSet)
{
    EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const Hash128Value low = MakeHash(0x01, 1), high = MakeHash(0x02, 1);
    for (const Hash128Value& hash : {high, low})
    {
        EnlightenSystemInformation system;
        system.inputSystemHash = system.radiositySystemHash = hash;
        system.rendererIndex = static_cast<uint32_t>(mapping.m_Renderers.size());
        system.rendererSize = 1;
        EnlightenRendererInformation renderer;
        renderer.renderer.SetInstanceID(100 + static_cast<int32_t>(mapping.m_Systems.size()));
        renderer.systemId = static_cast<int32_t>(mapping.m_Systems.size());
        mapping.m_Renderers.push_back(renderer);
        mapping.m_Systems.push_back(system);
    }
    mapping.RebuildRendererLookup();
    EnlightenRuntimeManager runtime;
    EXPECT_TRUE(runtime.UpdateSystemMaterials(100));
    EXPECT_TRUE(runtime.UpdateSystemMaterials(101));
    EXPECT_TRUE(runtime.UpdateSystemMaterials(100));
    EXPECT_FALSE(runtime.UpdateSystemMaterials(102));
    ASSERT_EQ(runtime.GetMaterialsDirty().size(), 2u);
    EXPECT_TRUE(runtime.GetMaterialsDirty()[0] < runtime.GetMaterialsDirty()[1]);
}

// A scene's probe sets are placed in the probes the loaded settings bring, not the active ones.
TEST_F(RealtimeGIRuntimeTest, IntegrationSizesTheProbeCoefficientsByTheLoadedScenesProbes)
{
    LightProbes* probes = ObjectProduce<LightProbes>();
    for (int i = 0; i < 3; ++i)
        probes->GetData().m_Positions.push_back(StoredVector3f());
    LightmapSettings* loaded = ObjectProduce<LightmapSettings>();
    loaded->Reset();
    loaded->SetLightProbesInstanceID(probes->GetInstanceID());
    {
        EnlightenRuntimeManager runtime;
        ASSERT_TRUE(runtime.IntegrateSceneGIData(100000, CoreString(), *loaded, 1));
        EXPECT_EQ(runtime.GetRealtimeProbeCoefficients().size(), 3u);
    }
    DestroyObjectAndFree(loaded);
    DestroyObjectAndFree(probes);
}

// Probes with probes of their own keep the realtime source they were handed (a detach to null is refused
// there): what they read must never be coefficients that moved with a resize or went with the runtime.
TEST_F(RealtimeGIRuntimeTest, ProbesNeverReadRealtimeCoefficientsThatMovedOrWent)
{
    const struct
    {
        const char* what;
        bool destroyRuntime;
    } cases[] = {{"the runtime goes", true}, {"another scene's larger probes are integrated", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LightProbes* probes = ObjectProduce<LightProbes>();
        for (int i = 0; i < 3; ++i)
            probes->GetData().m_Positions.push_back(StoredVector3f());
        LightProbes* larger = ObjectProduce<LightProbes>();
        for (int i = 0; i < 4096; ++i)
            larger->GetData().m_Positions.push_back(StoredVector3f());
        LightmapSettings* loaded = ObjectProduce<LightmapSettings>();
        loaded->Reset();
        loaded->SetLightProbesInstanceID(larger->GetInstanceID());
        settings->SetLightProbesInstanceID(probes->GetInstanceID());
        std::optional<EnlightenRuntimeManager> runtime(std::in_place);
        runtime->LoadSystemsForScene(1, false, CoreString(), false);
        LightProbeSnapshotSource held;
        probes->FillSnapshotSource(held);
        ASSERT_EQ(held.probeSH, runtime->GetRealtimeProbeCoefficients().data());
        if (c.destroyRuntime)
            runtime.reset();
        else
        {
            ASSERT_TRUE(runtime->IntegrateSceneGIData(100000, CoreString(), *loaded, 1));
            ASSERT_EQ(runtime->GetRealtimeProbeCoefficients().size(), 4096u);
        }
        LightProbeSnapshotSource now;
        probes->FillSnapshotSource(now);
        const bool live = runtime && now.probeSH == runtime->GetRealtimeProbeCoefficients().data() &&
                          static_cast<size_t>(now.probeSHCount) <= runtime->GetRealtimeProbeCoefficients().size();
        EXPECT_TRUE(now.probeSH == nullptr || live);
        runtime.reset();
        settings->SetLightProbesInstanceID(0);
        DestroyObjectAndFree(loaded);
        DestroyObjectAndFree(larger);
        DestroyObjectAndFree(probes);
    }
}

// A new update manager starts from no environment, so a re-send asked before it existed sends nothing
// unchanged; asked while it exists, the environment goes again though it did not change.
TEST_F(RealtimeGIRuntimeTest, TheEnvironmentIsResentOnlyWhenAskedOfTheCurrentUpdateManager)
{
    GISettings& gi = settings->GetGISettings();
    gi.m_EnvironmentLightingMode = 1;
    gi.m_EnableBakedLightmaps = true;
    EnlightenRuntimeManager runtime;
    runtime.UpdateEnvironment();
    runtime.LoadSystemsForScene(1, false, CoreString(), false);
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);
    const uint64_t requests = runtime.GetUpdateManager()->GetFullUpdateRequests();
    runtime.Update();
    ASSERT_EQ(runtime.GetUpdatePasses(), 1u);
    EXPECT_EQ(runtime.GetUpdateManager()->GetFullUpdateRequests(), requests);
    runtime.UpdateEnvironment();
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdateManager()->GetFullUpdateRequests(), requests + 1);
}

// The irradiance output is shared-exponent HDR only where the device samples it.
TEST(RealtimeGIOutputFormat, FollowsTheDevicesRGB9e5Support)
{
    uint8_t& support = GetGraphicsCaps().textureFormatSupport[kTexFormatRGB9E5];
    const uint8_t savedSupport = support;
    const int32_t savedFormat = GetRealtimeGIIrradianceFormat();
    support = 0;
    SelectGIOutputFormat();
    EXPECT_EQ(GetRealtimeGIIrradianceFormat(), 4);
    support = 1;
    SelectGIOutputFormat();
    EXPECT_EQ(GetRealtimeGIIrradianceFormat(), 22);
    support = savedFormat == 22 ? 1 : 0;
    SelectGIOutputFormat();
    support = savedSupport;
    EXPECT_EQ(GetRealtimeGIIrradianceFormat(), savedFormat);
}

// The loading thread sets the scene-loading flag while the main thread reads it each frame; the thread
// sanitizer checks the two meet through the flag alone.
TEST_F(RealtimeGIRuntimeTest, ConcurrentSceneLoadsPauseTheUpdateUntilIntegrated)
{
    EnlightenRuntimeManager runtime;
    for (int round = 0; round < 3; ++round)
    {
        std::thread loader([&] { runtime.BeginSceneLoad(); });
        while (!runtime.IsSceneLoading())
        {
            runtime.Update();
            std::this_thread::yield();
        }
        loader.join();
        runtime.Update();
        EXPECT_TRUE(runtime.IsSceneLoading());
        ASSERT_TRUE(runtime.IntegrateSceneGIData(100000, CoreString(), *settings, 0));
        EXPECT_FALSE(runtime.IsSceneLoading());
    }
}

TEST_F(LightingTest, RealtimeGILightColourFollowsTheIntensitySwitch)
{
    Light* light = MakeLight("bounce", kLightPoint);
    light->SetColor(ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f));
    light->SetIntensity(2.0f);
    const SharedLightData& d = light->GetLightData();
    const ColorRGBA gamma = EnlightenRuntimeManager::GetLightGIColor(d, false);
    EXPECT_FLOAT_EQ(gamma.r, 1.0f); // linear(2 x 0.5 x 1)
    EXPECT_FLOAT_EQ(gamma.g, GammaToLinearSpace(0.5f));
    EXPECT_FLOAT_EQ(gamma.b, std::pow(2.0f, 2.2f));
    EXPECT_FLOAT_EQ(gamma.a, 2.0f);
    const ColorRGBA linear = EnlightenRuntimeManager::GetLightGIColor(d, true);
    EXPECT_FLOAT_EQ(linear.r, d.m_LinearColor.r);
}

// Lights made while the realtime GI runtime exists hold its one falloff table: nothing at the first two
// entries, the engine's attenuation at the listed distances, the kit's last entry. Without a runtime a
// light holds none.
TEST_F(LightingTest, LightsShareTheRealtimeGIFalloffTable)
{
    const bool ownsRuntime = GetEnlightenRuntimeManager() == nullptr;
    const bool wasRegistered = GetEngineCallbacks().beforePlayerShutdown.IsRegistered(&CleanupRealtimeGI);
    InitializeRealtimeGI();
    // The player's shutdown takes the module down.
    EXPECT_TRUE(GetEngineCallbacks().beforePlayerShutdown.IsRegistered(&CleanupRealtimeGI));
    const OrvixInputLightFalloffTable* table = MakeLight("lit", kLightPoint)->GetLightData().m_FalloffTable;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, MakeLight("also lit", kLightSpot)->GetLightData().m_FalloffTable);
    const float* values = table->m_Table;
    Enlighten::InputLightFalloffTable kit;
    Enlighten::FillInverseSquaredFalloffTable(kit);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_FLOAT_EQ(values[2], 1.0f / (25.0f * 0.68138516f * 0.68138516f + 1.0f));
    EXPECT_FLOAT_EQ(values[8], 1.0f / (25.0f * 0.0625f + 1.0f));
    EXPECT_FLOAT_EQ(values[14], 1.0f / (25.0f * 0.071428575f * 0.071428575f + 1.0f));
    EXPECT_EQ(values[15], kit.values[15]);
    if (ownsRuntime)
    {
        // Remapping a light's references takes the runtime's table too.
        CleanupRealtimeGI();
        Light* late = MakeLight("late", kLightPoint);
        EXPECT_EQ(late->GetLightData().m_FalloffTable, nullptr);
        InitializeRealtimeGI();
        RecordingRemapper remapper;
        late->Transfer(remapper);
        EXPECT_EQ(late->GetLightData().m_FalloffTable, GetGIFalloffTable());
        CleanupRealtimeGI();
        EXPECT_EQ(GetEnlightenRuntimeManager(), nullptr);
        EXPECT_EQ(MakeLight("dark", kLightPoint)->GetLightData().m_FalloffTable, nullptr);
        if (!wasRegistered)
            GetEngineCallbacks().beforePlayerShutdown.Unregister(&CleanupRealtimeGI);
    }
}

// A runtime takes one reference to the shared falloff table at its first request and drops it when it goes;
// a light's reference keeps the contents beyond it.
TEST_F(LightingTest, ARuntimeHoldsOneFalloffTableReferenceUntilItGoes)
{
    std::optional<EnlightenRuntimeManager> runtime(std::in_place);
    OrvixInputLightFalloffTable* table = runtime->GetFalloffTable();
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->m_Table, nullptr);
    const int32_t held = table->GetRefCount();
    EXPECT_EQ(runtime->GetFalloffTable(), table);
    EXPECT_EQ(table->GetRefCount(), held);
    // The device layer's retain and release count the same table the lights share.
    RetainFalloffTable(table);
    runtime.reset();
    EXPECT_EQ(table->GetRefCount(), held);
    EXPECT_NE(table->m_Table, nullptr);
    ReleaseFalloffTable(table);
    if (held == 1)
    {
        EXPECT_EQ(table->m_Table, nullptr);
    }
}

// The module goes down from inside the player's shutdown list: the callbacks registered after it still
// run, and a module started again is registered once.
TEST(RealtimeGIModule, ShuttingDownInsideTheShutdownListSkipsNoOtherCallback)
{
    EngineCallbacks& callbacks = GetEngineCallbacks();
    const EngineCallbackList savedShutdown = callbacks.beforePlayerShutdown, savedGraphics = callbacks.afterEngineInitGraphics;
    const bool hadRuntime = GetEnlightenRuntimeManager() != nullptr;
    CleanupRealtimeGI();
    callbacks.beforePlayerShutdown.Clear();
    InitializeRealtimeGI();
    static int s_LaterCalls;
    s_LaterCalls = 0;
    callbacks.beforePlayerShutdown.Register([] { ++s_LaterCalls; });
    callbacks.beforePlayerShutdown.Invoke();
    EXPECT_EQ(GetEnlightenRuntimeManager(), nullptr);
    EXPECT_EQ(s_LaterCalls, 1);
    InitializeRealtimeGI();
    uint32_t entries = 0;
    for (uint32_t i = 0; i < callbacks.beforePlayerShutdown.GetCount(); ++i)
        entries += callbacks.beforePlayerShutdown.GetEntry(i).callback == reinterpret_cast<void (*)()>(&CleanupRealtimeGI) ? 1u : 0u;
    EXPECT_EQ(entries, 1u);
    CleanupRealtimeGI();
    if (hadRuntime)
        InitializeRealtimeGI();
    callbacks.beforePlayerShutdown = savedShutdown;
    callbacks.afterEngineInitGraphics = savedGraphics;
}

// Each kind the solver knows gets its values: a spot its angle in radians and the inner angle, spots and
// points the shared falloff table; area lights and lights without bounce are not sent.
TEST(RealtimeGILights, EachKindCarriesItsOwnValues)
{
    const float table[16] = {};
    Matrix4x4f world;
    Matrix4x4SetTRS(world, Vector3f(1, 2, 3), Quaternionf::identity, Vector3f(1, 1, 1));
    const struct
    {
        int32_t type;
        float bounce;
        bool sent, positioned, directed;
    } cases[] = {
        {kLightSpot, 1.0f, true, true, true},
        {kLightDirectional, 1.0f, true, false, true},
        {kLightPoint, 1.0f, true, true, false},
        {kLightArea, 1.0f, false, false, false},
        {kLightPoint, 0.0f, false, false, false},
    };
    for (const auto& c : cases)
    {
        alignas(16) unsigned char memory[sizeof(SharedLightData)];
        SharedLightData* d = new (memory) SharedLightData(kMemTempAlloc);
        d->m_Type = c.type;
        d->m_BounceIntensity = c.bounce;
        d->m_Intensity = 0.5f;
        d->m_Color = ColorRGBA(1, 1, 1, 0.5f);
        d->m_SpotAngle = 90.0f;
        d->m_Range = 4.0f;
        d->m_LightToWorld = world;
        Enlighten::InputLight light;
        ASSERT_EQ(BuildGILightCommand(*d, false, table, light), c.sent) << c.type;
        d->~SharedLightData();
        if (!c.sent)
            continue;
        EXPECT_EQ(light.position[0], c.positioned ? 1.0f : 0.0f) << c.type;
        EXPECT_EQ(light.position[3], c.positioned ? 1.0f : 0.0f) << c.type; // a point
        EXPECT_EQ(light.direction[3], 0.0f) << c.type;                      // a vector
        EXPECT_EQ(light.range, c.positioned ? 4.0f : 0.0f) << c.type;
        EXPECT_EQ(light.falloffTable, c.positioned ? table : nullptr) << c.type;
        EXPECT_EQ(light.direction[2], c.directed ? 1.0f : 0.0f) << c.type;
        // Gamma intensities: the colour made linear, the alpha as it is.
        EXPECT_FLOAT_EQ(light.color[0], GammaToLinearSpace(0.5f));
        EXPECT_FLOAT_EQ(light.color[3], 0.25f);
        EXPECT_NEAR(light.spotAngle, c.type == kLightSpot ? 1.5707963f : 0.0f, 1e-6f);
        EXPECT_NEAR(light.innerAngle, c.type == kLightSpot ? 1.2464f : 0.0f, 1e-4f);
    }
}

// The environment comes from the render settings: a gradient gives the sky above, the ground below and
// the equator around, and the runtime sends that cube; a skybox's environment changes with its material.
TEST_F(RealtimeGIRuntimeTest, TheEnvironmentIsTheCapturedSky)
{
    RenderSettings* render = ObjectProduce<RenderSettings>();
    render->Reset();
    SetGameManager(kRenderSettingsSlot, render);
    render->SetAmbient(kAmbientTrilight, ColorRGBA(0.8f, 0.4f, 0.2f, 1), ColorRGBA(0.5f, 0.5f, 0.5f, 1), ColorRGBA(0.1f, 0.2f, 0.3f, 1));
    GIEnvironmentSource source;
    GatherGIEnvironment(*render, 1.0f, source);
    std::vector<float> cube(8 * 8 * 24);
    ASSERT_TRUE(CaptureGIEnvironmentCube(source, 8, cube.data()));
    const size_t face = 8 * 8 * 4;
    EXPECT_NEAR(cube[2 * face], GammaToLinearSpace(0.8f), 0.01f);
    EXPECT_NEAR(cube[3 * face + 2], GammaToLinearSpace(0.3f), 0.01f);
    EXPECT_NEAR(cube[0], GammaToLinearSpace(0.5f), 0.01f);

    GIFolder dir;
    const Hash128Value system = MakeHash(0x51, 1);
    dir.WriteSystem(system, 4, 4);
    EnlightenSystemInformation info;
    info.inputSystemHash = info.radiositySystemHash = system;
    settings->GetSceneGIMapping().m_Systems.push_back(info);
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 16;
    settings->GetSceneGIMapping().m_SystemAtlases.push_back(atlas);
    EnlightenRuntimeManager runtime;
    {
        LogCapture quiet;
        runtime.LoadSystemsForScene(1, false, dir.Folder(), false);
    }
    ASSERT_NE(runtime.GetUpdateManager(), nullptr);
    runtime.Update();
    EXPECT_EQ(runtime.GetUpdateManager()->GetEnvironmentHash(), Enlighten::HashBytes(cube.data(), cube.size() * sizeof(float), 8));

    // A skybox: its material's values are part of the environment's identity.
    Shader* shader = ObjectProduce<Shader>();
    Material* sky = MaterialCreate(shader);
    render->SetAmbient(kAmbientSkybox, ColorRGBA(0, 0, 0, 1), ColorRGBA(0, 0, 0, 1), ColorRGBA(0, 0, 0, 1));
    render->SetSkyboxMaterialInstanceID(sky->GetInstanceID());
    const ShaderPropertyName tint = shadertest::Name("_Tint");
    sky->m_SavedProperties.m_Colors.Insert(tint, ColorRGBA(0.5f, 0.5f, 0.5f, 1));
    GatherGIEnvironment(*render, 1.0f, source);
    ASSERT_EQ(source.input.skybox, &source.skybox);
    const Hash128 grey = ComputeEnvironmentHash(source.input);
    MaterialSetColor(*sky, tint, ColorRGBA(0.5f, 0.1f, 0.5f, 1));
    GatherGIEnvironment(*render, 1.0f, source);
    EXPECT_NE(ComputeEnvironmentHash(source.input), grey);

    SetGameManager(kRenderSettingsSlot, nullptr);
    DestroyObjectAndFree(sky);
    DestroyObjectAndFree(shader);
    DestroyObjectAndFree(render);
}

TEST(RealtimeGIKit, BlocksRefuseWrongTagsVersionsAndShortPayloads)
{
    Enlighten::RadSystemCore core;
    core.width = 3;
    core.height = 2;
    Geo::MemoryStream ok;
    ASSERT_TRUE(Enlighten::WriteRadSystemCore(ok, core));
    ok.Seek(0);
    Enlighten::RadSystemCore* read = Enlighten::ReadRadSystemCore(ok);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->width, 3);
    Enlighten::FreeRadSystemCore(read);

    std::vector<uint8_t> bytes = ok.GetData();
    bytes[4] = 2; // version 2
    Geo::MemoryStream wrongVersion;
    wrongVersion.Write(bytes.data(), 1, bytes.size());
    wrongVersion.Seek(0);
    EXPECT_EQ(Enlighten::ReadRadSystemCore(wrongVersion), nullptr);

    uint8_t payload[4] = {1, 2, 3, 4};
    Enlighten::PrecomputedVisibilityData vis;
    vis.size = 4;
    vis.data = payload;
    Geo::MemoryStream full;
    ASSERT_TRUE(Enlighten::WritePrecomputedVisibilityData(full, vis));
    Geo::MemoryStream cut;
    cut.Write(full.GetData().data(), 1, full.GetData().size() - 1);
    cut.Seek(0);
    EXPECT_EQ(Enlighten::ReadPrecomputedVisibilityData(cut), nullptr);
    cut.Seek(0);
    EXPECT_EQ(Enlighten::ReadRadSystemCore(cut), nullptr); // another kind's tag
}

TEST(RealtimeGIKit, PayloadLengthsBeyondTheStreamAllocateNothingOfThatSize)
{
    // Remembers the largest block asked for.
    struct Largest : Geo::AnsiAllocator
    {
        void* Allocate(size_t size, size_t alignment, const char* what) override
        {
            largest = std::max(largest, size);
            return Geo::AnsiAllocator::Allocate(size, alignment, what);
        }
        size_t largest = 0;
    } allocator;
    uint8_t payload[4] = {1, 2, 3, 4};
    Enlighten::PrecomputedVisibilityData vis;
    vis.size = 4;
    vis.data = payload;
    Geo::MemoryStream written;
    ASSERT_TRUE(Enlighten::WritePrecomputedVisibilityData(written, vis));
    // The stated length sits right before the payload: claim almost 2 GiB with 4 bytes behind it.
    std::vector<uint8_t> bytes = written.GetData();
    const uint32_t claimed = 0x76000000u;
    memcpy(bytes.data() + bytes.size() - 8, &claimed, 4);
    Geo::MemoryStream claim(bytes.data(), bytes.size());
    // The module's runtime may hold kit memory of its allocator: that one comes back afterwards.
    Geo::IGeoMemoryAllocator* previous = &Geo::GeoGetMemoryAllocator();
    Geo::GeoSetMemoryAllocator(&allocator);
    EXPECT_EQ(Enlighten::ReadPrecomputedVisibilityData(claim), nullptr);
    Geo::GeoSetMemoryAllocator(previous);
    EXPECT_LT(allocator.largest, size_t(1) << 16);
    EXPECT_EQ(allocator.GetLiveAllocations(), 0);
    // The honest block still reads.
    Geo::MemoryStream honest(written.GetData().data(), written.GetData().size());
    Enlighten::PrecomputedVisibilityData* read = Enlighten::ReadPrecomputedVisibilityData(honest);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->size, 4u);
    EXPECT_EQ(read->data[3], 4);
    Enlighten::FreeOpaqueBlock(read);
}
