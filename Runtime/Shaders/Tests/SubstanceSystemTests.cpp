#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Shaders/SubstanceSystem.h"
#include "Testing/LogCapture.h"

namespace
{
const char kSystemTestAssembly[] = "graph rings\ninput 1 tint 3\noutput 3 diffuse\n";

class FakeHost : public ProceduralMaterialHost
{
public:
    ProceduralMaterialState* FindMaterial(int32_t material) override
    {
        auto found = materials.find(material);
        return found != materials.end() ? &found->second : nullptr;
    }
    bool TextureExists(int32_t texture) override { return textures.count(texture) != 0; }
    void UploadGenerated(int32_t texture, const ProceduralGeneratedOutput& output) override
    {
        uploads.push_back({texture, output.width});
        texels[texture].assign(output.texels.begin(), output.texels.end());
    }
    // Texture 50 keeps 2 x 2 pixels, bottom row first; 55 keeps none in memory, 56 only undecodable ones.
    ProceduralImageResult ExtractTextureImage(int32_t texture, Image& destination) override
    {
        if (onExtract)
            onExtract();
        if (texture != 50 && texture != 55 && texture != 56)
            return kProceduralImageMissing;
        destination.Allocate(2, 2, kTexFormatRGBA32);
        if (texture != 50)
            return texture == 55 ? kProceduralImageNotInMemory : kProceduralImageNotDecodable;
        const uint8_t rows[16] = {1, 2, 3, 4, 1, 2, 3, 4, 90, 60, 30, 15, 0, 0, 0, 0};
        memcpy(destination.pixels, rows, sizeof(rows));
        return kProceduralImageExtracted;
    }
    bool IsPlaying() override { return playing; }
    float GameTime() override { return time; }
    uint32_t InsertUploadFence() override { return fenceToInsert; }
    bool UploadFencePassed(uint32_t fence) override
    {
        askedFence.store(fence);
        return fencePassed.load();
    }

    void Add(int32_t material)
    {
        ProceduralMaterialState& state = materials[material];
        state.name = "Material" + std::to_string(material);
        state.record.material = material;
        state.record.package = package;
        state.record.graphName = "rings";
        ProceduralInputRecord tint;
        tint.name = "tint";
        tint.kitType = 3;
        tint.identifier = 1;
        state.record.inputs = {tint};
        ProceduralOutputRecord diffuse;
        diffuse.texture = 1000 + material;
        diffuse.outputIdentifier = 3ull << 32;
        state.record.outputs = {diffuse};
        textures.insert(diffuse.texture);
    }
    ~FakeHost() override
    {
        for (auto& entry : materials)
            DestroyGenerationRecord(entry.second.record);
    }

    std::shared_ptr<ProceduralPackageData> package = [] {
        auto p = std::make_shared<ProceduralPackageData>();
        p->assembly.assign(kSystemTestAssembly, kSystemTestAssembly + strlen(kSystemTestAssembly));
        return p;
    }();
    std::map<int32_t, ProceduralMaterialState> materials;
    std::set<int32_t> textures;
    std::vector<std::pair<int32_t, uint32_t>> uploads;
    std::map<int32_t, std::vector<uint8_t>> texels;
    std::function<void()> onExtract;
    // The worker asks whether the game plays while the test switches it.
    std::atomic<bool> playing{false};
    float time = 0;
    uint32_t fenceToInsert = 0;
    std::atomic<uint32_t> askedFence{0};
    std::atomic<bool> fencePassed{true};
};

int CountKind(const SubstanceSystem& system, int32_t kind)
{
    int n = 0;
    for (const SubstanceCommand& c : system.RequestQueue())
        n += c.kind == kind;
    return n;
}

// A request runs the whole road: queued for linking, linked on the worker, queued again for generation,
// generated, its output uploaded into the texture, its pending generations back to none, one fence.
TEST(SubstanceSystemConcurrentTest, ARequestLinksGeneratesAndUploads)
{
    FakeHost host;
    host.Add(1);
    {
        SubstanceSystem system(host);
        system.RequestGeneration(1);
        EXPECT_EQ(host.materials[1].pending, 1);
        system.RequestGeneration(1);
        EXPECT_EQ(CountKind(system, kSubstanceCommandLink), 1) << "a second link request sends nothing";
        EXPECT_EQ(host.materials[1].pending, 1) << "and lowers the pending count again";
        system.WaitForQueue();
        ASSERT_EQ(host.uploads.size(), 1u);
        EXPECT_EQ(host.uploads[0].first, 1001);
        EXPECT_EQ(host.materials[1].pending, 0);
        EXPECT_NE(host.materials[1].record.linked, nullptr);
        EXPECT_FALSE(host.materials[1].record.flags & kProceduralAwaitingFirstResults);
        EXPECT_EQ(system.FencesSent(), 1);

        // Two requests before the worker takes them: one generation with the newer state.
        host.materials[1].record.inputs[0].flags |= kProceduralInputChanged;
        system.RequestGeneration(1);
        host.materials[1].record.inputs[0].value[0] = 0.75f;
        system.RequestGeneration(1);
        EXPECT_EQ(CountKind(system, kSubstanceCommandGenerate), 1);
        EXPECT_EQ(host.materials[1].pending, 1);
        ASSERT_EQ(system.RequestQueue().back().kind, kSubstanceCommandGenerate);
        EXPECT_EQ(system.RequestQueue().back().snapshot->inputs[0].value[0], 0.75f);
        system.WaitForQueue();
        EXPECT_EQ(host.materials[1].pending, 0);
        EXPECT_EQ(host.uploads.size(), 2u);

        // A computation whose start fails produces nothing and still answers the request.
        host.materials[1].record.inputs[0].flags |= kProceduralInputChanged;
        SubstanceKitFailNext("substanceHandleSwitchHard", 3); // the budget's own start is skipped
        SubstanceKitFailNext("substanceHandleStart", 3);
        {
            LogCapture failed;
            system.RequestGeneration(1);
            system.WaitForQueue();
            EXPECT_TRUE(failed.Has("Failed to start substance computation Material(Material1) Error Code (3)"));
        }
        EXPECT_EQ(host.materials[1].pending, 0);
        EXPECT_EQ(host.uploads.size(), 2u);

        // A release-only request rests the handle with the idle budget on the system's processors.
        system.Generator().SetProcessors(1, 8);
        system.QueueSubstance(1, true);
        ASSERT_EQ(system.RequestQueue().back().kind, kSubstanceCommandIdleBudget);
        system.WaitForQueue();
        const SubstanceHardwareResources* resources = substanceHandleGetResources(host.materials[1].record.linked->render);
        ASSERT_NE(resources, nullptr);
        EXPECT_EQ(resources->memoryBudget, SubstanceBudgetBytes(host.materials[1].record.linked->idleLevel, false));
        EXPECT_EQ(resources->processors[0], 9);
        EXPECT_EQ(resources->processors[1], 1) << "one processor";

        // A frozen material is reported, not queued.
        host.materials[1].record.flags |= kProceduralFrozen;
        LogCapture capture;
        system.QueueSubstance(1, false);
        EXPECT_TRUE(capture.Has("ProceduralMaterial Material1 has been frozen with FreezeAndReleaseSourceData() and QueueSubstance() cannot be used anymore."));
        EXPECT_TRUE(system.RequestQueue().empty());
    }
}

// At most 40 materials' outputs are integrated per update; the fence goes once none are left; an output
// whose texture is gone is dropped with the counts kept.
TEST(SubstanceSystemConcurrentTest, IntegrationSpreadsOverUpdates)
{
    FakeHost host;
    constexpr int32_t kMaterials = 41;
    for (int32_t m = 1; m <= kMaterials; ++m)
        host.Add(m);
    host.textures.erase(1041);
    SubstanceSystem system(host);
    system.WaitForQueue(); // the worker took its start-up command
    for (int32_t m = 1; m <= kMaterials; ++m)
    {
        ++host.materials[m].pending;
        ProceduralGeneratedOutput output;
        output.width = 4;
        system.AddGeneratedOutput(m, 1000 + m, output);
    }
    system.Update();
    EXPECT_EQ(host.uploads.size(), 40u);
    EXPECT_EQ(system.WaitingIntegrations(), 1u);
    EXPECT_EQ(system.FencesSent(), 0);
    system.Update();
    EXPECT_EQ(host.uploads.size(), 40u) << "the last texture is gone";
    EXPECT_EQ(system.OutstandingOutputs(), 0);
    EXPECT_EQ(system.FencesSent(), 1);
    for (int32_t m = 1; m <= kMaterials; ++m)
        EXPECT_EQ(host.materials[m].pending, 0) << m;
    system.WaitForQueue();
}

// The fence sent after the last upload keeps the system busy until the render thread has passed it, so a
// wait for the system also waits for the pixels to reach the device.
TEST(SubstanceSystemConcurrentTest, TheSystemStaysBusyUntilTheUploadFenceIsPassed)
{
    FakeHost host;
    host.Add(1);
    host.fenceToInsert = 7;
    host.fencePassed = false;
    SubstanceSystem system(host);
    ++host.materials[1].pending;
    ProceduralGeneratedOutput output;
    output.width = 4;
    system.AddGeneratedOutput(1, 1001, output);
    system.Update();
    ASSERT_EQ(system.FencesSent(), 1);
    for (int i = 0; i < 500 && host.askedFence.load() == 0; ++i)
    {
        system.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(host.askedFence.load(), 7u) << "the worker waits for the fence the device gave";
    EXPECT_TRUE(system.IsBusy());
    host.fencePassed = true;
    system.WaitForQueue();
    EXPECT_FALSE(system.IsBusy());
}

// A wait on another thread polls without driving the update: the request stays in the main thread's queue
// until the main thread's update hands it over, and the wait returns once the system is idle.
TEST(SubstanceSystemConcurrentTest, AWaitOffTheMainThreadLeavesTheUpdateToIt)
{
    FakeHost host;
    host.Add(1);
    SubstanceSystem system(host);
    system.RequestGeneration(1);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        system.WaitForQueue();
        done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(CountKind(system, kSubstanceCommandLink), 1) << "still the main thread's";
    while (!done.load())
    {
        system.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(host.materials[1].pending, 0);
}

// While playing, an animated material's "$time" follows the game time once its interval has passed (or
// time went back), each change a generation request; a material that is gone leaves the list.
TEST(SubstanceSystemConcurrentTest, AnimatedMaterialsFollowTheGameTime)
{
    FakeHost host;
    const char animated[] = "graph rings\ninput 1 tint 3\ninput 2 $time 0\noutput 3 diffuse\n";
    host.package->assembly.assign(animated, animated + strlen(animated));
    host.Add(1);
    ProceduralInputRecord time;
    time.name = "$time";
    time.kitType = 0;
    time.identifier = 2;
    host.materials[1].record.inputs.push_back(time);
    host.materials[1].animationInterval = 500;
    SubstanceSystem system(host);
    system.AddAnimatedMaterial(1);
    system.AddAnimatedMaterial(2); // never existed
    host.playing = true;
    struct Step
    {
        float time;
        float stored;
    };
    for (const Step& step : {Step{0.25f, 0.0f}, Step{0.75f, 0.75f}, Step{1.0f, 0.75f}, Step{1.5f, 1.5f}, Step{0.5f, 0.5f}})
    {
        host.time = step.time;
        system.Update();
        EXPECT_EQ(host.materials[1].record.inputs[1].value[0], step.stored) << step.time;
    }
    host.playing = false;
    system.WaitForQueue();
    EXPECT_EQ(host.materials[1].pending, 0);
    EXPECT_FALSE(host.materials[1].record.flags & kProceduralFailed);
    EXPECT_FALSE(host.uploads.empty());
}
// An image input's pixels are asked of the main thread while the worker computes: the texture's pixels
// top row first, or opaque red with the error that says why (none for a missing texture). A handle whose
// last reference goes on the main thread while the worker computes is torn down by the worker.
TEST(SubstanceSystemConcurrentTest, ImageInputsAreServedByTheMainThreadsUpdate)
{
    FakeHost host;
    const char stamp[] = "graph rings\ninput 1 pattern 5\noutput 3 diffuse\n";
    host.package->assembly.assign(stamp, stamp + strlen(stamp));
    const struct
    {
        int32_t image;
        float firstTexelSum; // of the texel the kit reads first
        const char* error;
    } cases[] = {
        {50, (90 + 60 + 30 + 15) / 255.0f, nullptr},
        {55, 2.0f, "ProceduralMaterial(Material2): Unexpected error (Texture input is not in RAM), try a reimport"},
        {56, 2.0f, "ProceduralMaterial(Material3): Texture input is compressed in undecompressable format, you should switch it to RAW, then reimport the material"},
        {57, 2.0f, nullptr},
    };
    for (int32_t m = 1; m <= 4; ++m)
    {
        host.Add(m);
        ProceduralInputRecord& pattern = host.materials[m].record.inputs[0];
        pattern.name = "pattern";
        pattern.kitType = 5;
        host.materials[m].record.inputImages.resize(1);
        host.materials[m].record.inputImages[0].texture = cases[m - 1].image;
    }
    LinkedSubstanceHandle* spare = NewLinkedSubstanceHandle();
    LogCapture capture;
    {
        SubstanceSystem system(host);
        bool deferred = false;
        host.onExtract = [&] {
            if (spare == nullptr)
                return;
            ReleaseLinkedHandle(spare); // the worker waits inside its start
            spare = nullptr;
            deferred = !system.RequestQueue().empty() && system.RequestQueue().back().kind == kSubstanceCommandReleaseHandle;
        };
        for (int32_t m = 1; m <= 4; ++m)
            system.RequestGeneration(m);
        system.WaitForQueue();
        EXPECT_TRUE(deferred);
        ASSERT_NE(host.materials[1].record.linked, nullptr);
        EXPECT_EQ(system.HandleUsers(host.materials[1].record.linked->render), (std::set<int32_t>{1, 2, 3, 4}));
        for (int32_t m = 1; m <= 4; ++m)
        {
            const auto& c = cases[m - 1];
            const std::vector<uint8_t>& out = host.texels[1000 + m];
            ASSERT_EQ(out.size(), 4u * 4 * 4) << c.image;
            const uint32_t source = host.materials[m].record.outputs[0].identifierBeforeShuffling;
            EXPECT_EQ(out[(1 * 4 + 2) * 4 + 1], SubstanceKitTexel(source, c.firstTexelSum, 2, 1, 1)) << c.image;
            if (c.error)
            {
                EXPECT_TRUE(capture.Has(c.error)) << c.image;
            }
        }
        int32_t errors = 0;
        for (const CapturedLogMessage& entry : capture.Entries())
            if (entry.message.find("ProceduralMaterial(") == 0)
            {
                ++errors;
                EXPECT_TRUE(entry.instanceID == 55 || entry.instanceID == 56) << "the texture's identifier";
            }
        EXPECT_EQ(errors, 2);
        system.RemoveHandleUser(host.materials[1].record.linked->render, 1);
        EXPECT_EQ(system.HandleUsers(host.materials[1].record.linked->render).count(1), 0u);
    }
}
} // namespace
