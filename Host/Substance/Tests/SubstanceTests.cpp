#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Host/Substance/Substance.h"

namespace
{
const char kGraph[] = "graph rings\n"
                      "input 1 $outputsize 8   # log2 of width and height\n"
                      "input 2 tint 3\n"
                      "output 3 diffuse\n"
                      "output 4 normal\n";
const char kImageGraph[] = "graph stamp\n"
                           "input 1 pattern 5\n"
                           "output 2 diffuse\n";

struct Change
{
    uint32_t kind, from, to;
};
std::vector<Change> s_Changes;
void RecordChange(void* user, uint32_t kind, uint32_t from, uint32_t to)
{
    EXPECT_EQ(user, &s_Changes);
    s_Changes.push_back({kind, from, to});
}

struct Computed
{
    uint32_t output, width, height;
    std::vector<uint8_t> texels;
};
std::vector<Computed> s_Computed;
void RecordOutput(SubstanceHandle*, uint32_t output, void* texels, uint32_t width, uint32_t height, uint32_t, uint32_t, void*)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(texels);
    s_Computed.push_back({output, width, height, std::vector<uint8_t>(bytes, bytes + width * height * 4)});
    free(texels);
}

// The image callback hands out these pixels and counts its calls.
const uint8_t kPattern[8] = {51, 102, 0, 255, 0, 0, 0, 0};
int s_ImageCalls = 0;
void ServeImage(SubstanceHandle*, uint32_t inputIndex, SubstanceTextureInput* image, void*)
{
    ++s_ImageCalls;
    EXPECT_EQ(inputIndex, 0u);
    EXPECT_EQ(image->user, 7u) << "the caller's word comes back";
    image->texels = kPattern;
    image->width = 2;
    image->height = 1;
}

class SubstanceKitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SubstanceKitResetFailures();
        s_Changes.clear();
        s_Computed.clear();
        s_ImageCalls = 0;
        ASSERT_EQ(substanceLinkerContextInit(&m_Context, 65537, 27), 0u);
        ASSERT_EQ(substanceLinkerContextSetCallback(m_Context, 4, &RecordChange), 0u);
        ASSERT_EQ(substanceLinkerHandleInit(&m_Linker, m_Context), 0u);
        substanceLinkerHandleSetUser(m_Linker, &s_Changes);
        ASSERT_EQ(substanceContextInit(&m_Kit, &RecordOutput, &ServeImage, &malloc2, nullptr), 0u);
    }
    void TearDown() override
    {
        if (m_Handle)
            substanceHandleRelease(m_Handle);
        substanceContextRelease(m_Kit);
        substanceLinkerHandleRelease(m_Linker);
        substanceLinkerContextRelease(m_Context);
    }
    static void* malloc2(size_t size, size_t) { return malloc(size); }
    SubstanceHandle* Link()
    {
        const uint8_t* binary = nullptr;
        size_t size = 0;
        EXPECT_EQ(substanceLinkerHandleLink(m_Linker, &binary, &size), 0u);
        EXPECT_EQ(substanceHandleInit(&m_Handle, m_Kit, binary, size, nullptr), 0u);
        return m_Handle;
    }

    SubstanceLinkerContext* m_Context = nullptr;
    SubstanceLinkerHandle* m_Linker = nullptr;
    SubstanceContext* m_Kit = nullptr;
    SubstanceHandle* m_Handle = nullptr;
};

// A graph pushed twice collides with its first copy: each identifier of the second copy is renumbered and
// reported, outputs as kind 0 and inputs as kind 1; the render handle lists every input.
TEST_F(SubstanceKitTest, CollidingIdentifiersAreRenumberedThroughTheCallback)
{
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, kGraph, strlen(kGraph)), 0u);
    EXPECT_TRUE(s_Changes.empty());
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, kGraph, strlen(kGraph)), 0u);
    ASSERT_EQ(s_Changes.size(), 4u);
    const Change expected[4] = {{1, 1, 5}, {1, 2, 6}, {0, 3, 7}, {0, 4, 8}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(s_Changes[static_cast<size_t>(i)].kind, expected[i].kind) << i;
        EXPECT_EQ(s_Changes[static_cast<size_t>(i)].from, expected[i].from) << i;
        EXPECT_EQ(s_Changes[static_cast<size_t>(i)].to, expected[i].to) << i;
    }
    SubstanceHandle* handle = Link();
    ASSERT_NE(handle, nullptr);
    SubstanceInputDesc desc;
    ASSERT_EQ(substanceHandleGetInputDesc(handle, 3, &desc), 0u);
    EXPECT_EQ(desc.identifier, 6u);
    EXPECT_EQ(desc.kitType, 3u);
    EXPECT_EQ(substanceHandleGetInputDesc(handle, 4, &desc), static_cast<uint32_t>(kSubstanceErrorIndex));

    const char bad[] = "graph broken\noutput x name\n";
    EXPECT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, bad, strlen(bad)), static_cast<uint32_t>(kSubstanceErrorSyntax));
}

// A start computes the pushed outputs at the pushed size with texels that follow the inputs; hints compute
// nothing; a shuffled output takes its channels from its sources; a flush forgets what was pushed.
TEST_F(SubstanceKitTest, StartComputesPushedOutputsFromTheInputs)
{
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, kGraph, strlen(kGraph)), 0u);
    SubstanceChannelDescription swap = {};
    const uint32_t channels[4] = {2, 1, 0, 3};
    for (int i = 0; i < 4; ++i)
        swap.channels[i] = {3, channels[i], 0.0f, 1.0f};
    uint32_t shuffled = 0;
    ASSERT_EQ(substanceLinkerHandleShuffleOutput(m_Linker, &shuffled, 1, 1, 2, &swap), 0u);
    EXPECT_EQ(shuffled, 5u);
    SubstanceHandle* handle = Link();
    ASSERT_NE(handle, nullptr);

    const int32_t size[4] = {3, 1, 0, 0};
    const float tint[4] = {0.5f, 0.25f, 0.0f, 0.0f};
    ASSERT_EQ(substanceHandlePushSetInput(handle, 0, 0, 8, size, nullptr), 0u);
    ASSERT_EQ(substanceHandlePushSetInput(handle, 0, 1, 3, tint, nullptr), 0u);
    EXPECT_EQ(substanceHandlePushSetInput(handle, 0x800, 1, 3, nullptr, nullptr), 0u) << "a hint needs no value";
    const uint32_t wanted[2] = {3, 5};
    ASSERT_EQ(substanceHandlePushOutputs(handle, 2, wanted, 2, 0), 0u);
    const uint32_t hinted = 4;
    ASSERT_EQ(substanceHandlePushOutputs(handle, 0x802, &hinted, 1, 0), 0u);
    ASSERT_EQ(substanceHandleStart(handle, 0), 0u);
    ASSERT_EQ(s_Computed.size(), 2u);
    EXPECT_EQ(s_Computed[0].output, 3u);
    EXPECT_EQ(s_Computed[0].width, 8u);
    EXPECT_EQ(s_Computed[0].height, 2u);
    const float sum = 3 + 1 + 0.75f;
    EXPECT_EQ(s_Computed[0].texels[(1 * 8 + 5) * 4 + 2], SubstanceKitTexel(3, sum, 5, 1, 2));
    EXPECT_EQ(s_Computed[1].texels[(1 * 8 + 5) * 4 + 0], s_Computed[0].texels[(1 * 8 + 5) * 4 + 2]) << "red from the source's blue";

    const uint8_t before = s_Computed[0].texels[0];
    substanceHandleFlush(handle);
    s_Computed.clear();
    ASSERT_EQ(substanceHandleStart(handle, 0), 0u);
    EXPECT_TRUE(s_Computed.empty()) << "a flush forgets the pushed outputs";
    const float brighter[4] = {2.0f, 0.25f, 0.0f, 0.0f};
    substanceHandlePushSetInput(handle, 0, 1, 3, brighter, nullptr);
    substanceHandlePushOutputs(handle, 2, wanted, 1, 0);
    substanceHandleStart(handle, 0);
    ASSERT_EQ(s_Computed.size(), 1u);
    EXPECT_EQ(s_Computed[0].width, 4u) << "the default size without $outputsize";
    EXPECT_NE(s_Computed[0].texels[0], before);
    const uint32_t unknown = 42;
    EXPECT_EQ(substanceHandlePushOutputs(handle, 2, &unknown, 1, 0), static_cast<uint32_t>(kSubstanceErrorNoOutput));
}

// An image input's pixels are asked for by the start that reads them, once per start, and its first texel
// feeds the computed texels; after a flush the image is not asked for again.
TEST_F(SubstanceKitTest, ImageInputsAreAskedForDuringTheStart)
{
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, kImageGraph, strlen(kImageGraph)), 0u);
    SubstanceHandle* handle = Link();
    ASSERT_NE(handle, nullptr);
    SubstanceTextureInput image = {};
    image.user = 7;
    ASSERT_EQ(substanceHandlePushSetInput(handle, 0, 0, 5, &image, nullptr), 0u);
    const uint32_t wanted = 2;
    ASSERT_EQ(substanceHandlePushOutputs(handle, 2, &wanted, 1, 0), 0u);
    EXPECT_EQ(s_ImageCalls, 0) << "pushing keeps the description only";
    ASSERT_EQ(substanceHandleStart(handle, 0), 0u);
    EXPECT_EQ(s_ImageCalls, 1);
    ASSERT_EQ(s_Computed.size(), 1u);
    const float sum = (51 + 102 + 0 + 255) / 255.0f;
    EXPECT_EQ(s_Computed[0].texels[(1 * 4 + 3) * 4 + 1], SubstanceKitTexel(2, sum, 3, 1, 1));
    substanceHandleFlush(handle);
    substanceHandleStart(handle, 0);
    EXPECT_EQ(s_ImageCalls, 1);
}

// Each operation can be made to fail once with a chosen code and then works again.
TEST_F(SubstanceKitTest, AnyOperationFailsOnceWhenAsked)
{
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, kGraph, strlen(kGraph)), 0u);
    SubstanceHandle* handle = Link();
    ASSERT_NE(handle, nullptr);
    const uint32_t output = 3;
    const float tint[4] = {};
    SubstanceInputDesc desc;
    SubstanceHardwareResources resources = {};
    const uint8_t* binary = nullptr;
    size_t size = 0;
    SubstanceLinkerContext* context = nullptr;
    struct Case
    {
        const char* name;
        std::function<uint32_t()> call;
    };
    const Case cases[] = {
        {"substanceLinkerContextInit", [&] { return substanceLinkerContextInit(&context, 65537, 27); }},
        {"substanceLinkerHandlePushAssemblyMemory", [&] { return substanceLinkerHandlePushAssemblyMemory(m_Linker, "", 0); }},
        {"substanceLinkerHandleSelectOutputs", [&] { return substanceLinkerHandleSelectOutputs(m_Linker, 2, 0); }},
        {"substanceLinkerHandleLink", [&] { return substanceLinkerHandleLink(m_Linker, &binary, &size); }},
        {"substanceHandleGetInputDesc", [&] { return substanceHandleGetInputDesc(handle, 0, &desc); }},
        {"substanceHandlePushSetInput", [&] { return substanceHandlePushSetInput(handle, 0, 1, 3, tint, nullptr); }},
        {"substanceHandlePushOutputs", [&] { return substanceHandlePushOutputs(handle, 2, &output, 1, 0); }},
        {"substanceHandleStart", [&] { return substanceHandleStart(handle, 0); }},
        {"substanceHandleSwitchHard", [&] { return substanceHandleSwitchHard(handle, 0, &resources, nullptr, 0); }},
    };
    for (const Case& c : cases)
    {
        SubstanceKitFailNext(c.name, 77);
        EXPECT_EQ(c.call(), 77u) << c.name;
        EXPECT_EQ(c.call(), 0u) << c.name;
        if (context)
        {
            substanceLinkerContextRelease(context);
            context = nullptr;
        }
    }
    resources.processors[0] = 9;
    resources.memoryBudget = 64u << 20;
    ASSERT_EQ(substanceHandleSwitchHard(handle, 0, &resources, nullptr, 0), 0u);
    EXPECT_EQ(substanceHandleGetResources(handle)->memoryBudget, 64u << 20);
}
} // namespace
