/*
 * Checks how compute shaders pick a platform variant, store values, bind textures and buffers, and
 * dispatch or refuse to. Most tests build variants by hand, make the shader ready with
 * PrepareForDevice, set values and resources, then dispatch into a recording device whose vectors
 * show what arrived. The fixture puts that device and the graphics capabilities into global state,
 * and the variant search reads both, so they have to be in place before a search runs. One test
 * instead runs a real kernel through an OpenGL ES context and reads the results back, and the last
 * one covers GPU skinning when its built-in kernel can't be found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GPUSkinningCompute.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Textures/Texture.h"
#include "Testing/LogCapture.h"

namespace
{
enum : int32_t
{
    kParams = 100,
    kScale,
    kOffset,
    kBias,
    kSource,
    kResult,
    kSurface,
};

// Records what a dispatch hands the device; every kernel compiles.
class ComputeRecordingDevice : public TraceGfxDevice
{
public:
    // The handle is the address of a member, so it is non-null without any real program behind it.
    // The source bytes are ignored, and nothing in this class reads through the handle.
    ComputeProgramHandle CreateComputeProgram(const uint8_t*, size_t) override { return reinterpret_cast<ComputeProgramHandle>(&m_Program); }
    void DestroyComputeProgram(ComputeProgramHandle& program) override { program = nullptr; }
    void UpdateComputeConstantBuffers(int32_t, ComputeConstantBuffer**, uint32_t dirtyMask, size_t, const uint8_t*, const uint32_t*, const uint32_t*,
        const int32_t*) override
    {
        dirtyMasks.push_back(dirtyMask);
    }
    // Copies the arrays out of the bindings so that a test can look at them after the call has
    // returned. Because assign replaces the old contents, these four vectors describe the latest
    // dispatch only, while the dirty masks, uniforms, notices and dispatches pile up over the
    // whole test.
    void UpdateComputeResources(const ComputeResourceBindings& bindings) override
    {
        textures.assign(bindings.textures, bindings.textures + bindings.textureCount);
        textureMips.assign(bindings.textureMips, bindings.textureMips + bindings.textureCount);
        outputs.assign(bindings.uavs, bindings.uavs + bindings.uavCount);
        outputFlags.assign(bindings.uavBindings, bindings.uavBindings + bindings.uavCount);
    }
    void SetComputeUniform(ComputeProgramHandle, const ComputeParameterRecord& parameter, size_t size, const void*) override
    {
        // Keeps the name and the byte count but not the value, so tests can see where a loose
        // value went and how large it was.
        uniforms.push_back({parameter.name, static_cast<int32_t>(size)});
    }
    void NotifyComputeDispatch(int32_t shaderInstanceId, const ComputeKernelDesc* kernel, uint32_t x, uint32_t y, uint32_t z) override
    {
        notified.push_back({shaderInstanceId, kernel, {x, y, z}});
    }
    // Only the x group count is kept; the notices hold all three.
    void DispatchComputeProgram(ComputeProgramHandle, int32_t x, int32_t, int32_t) override { dispatched.push_back(x); }

    int m_Program = 0;
    std::vector<uint32_t> dirtyMasks;
    std::vector<int32_t> outputs, outputFlags, dispatched, textureMips;
    std::vector<TextureID> textures;
    std::vector<std::pair<int32_t, int32_t>> uniforms;
    struct Notice
    {
        int32_t shader;
        const ComputeKernelDesc* kernel;
        std::vector<uint32_t> groups;
    };
    std::vector<Notice> notified;
};

// A texture registered under an identifier that answers the bind-refusal query with yes.
class RefusingTexture : public Texture
{
public:
    // The identifier is registered for exactly the lifetime of the object, so a test has to keep
    // the object in scope while it sets the texture. The identifier is stored so that the
    // destructor removes the same one.
    explicit RefusingTexture(TextureID id) : Texture(kMemTexture, kCreateObjectDefault), m_ID(id) { RegisterTextureID(id); }
    ~RefusingTexture() override { UnregisterTextureID(m_ID); }
    bool RefusesBinding() const override { return true; }

private:
    TextureID m_ID;
};

// Value-initialised, so the variant starts without kernels or constant buffers. Searches need no
// more than the renderer type and the level.
ComputePlatformVariant MakeVariant(int32_t renderer, int32_t level)
{
    ComputePlatformVariant variant{};
    variant.rendererType = renderer;
    variant.level = level;
    return variant;
}

// One kernel using buffer 0 ("Params": a float, a vec4, a 4 x 4 matrix), not buffer 1; a loose value.
ComputePlatformVariant MakeKernelVariant(int32_t renderer, int32_t level, const std::string& program)
{
    ComputePlatformVariant variant = MakeVariant(renderer, level);
    // Each parameter is {name, byte offset, array size, rows, columns}. The matrix starts at 32
    // and takes 4 columns of 16 bytes, so it ends at 96, exactly the size of the buffer.
    variant.constantBuffers.push_back({kParams, 96, {{kScale, 0, 0, 1, 1}, {kOffset, 16, 0, 1, 4}, {kSurface, 32, 0, 4, 4}}});
    // Declares no parameter and is left out of the kernel's list below, so it stays dirty when
    // that kernel is dispatched.
    variant.constantBuffers.push_back({kParams + 50, 16, {}});
    ComputeKernelDesc kernel{};
    kernel.name = 1;
    // Pairs are {name, binding slot}. The slots have to agree with the binding numbers in the GLSL
    // source of the Mesa test: Source 0, Params 1, Result 2.
    kernel.constantBuffers = {{kParams, 1}};
    kernel.inputBuffers = {{kSource, 0}};
    // The order matters to the tests: kResult is output 0 and kSurface output 1 in the recorded
    // arrays, whatever their slots are.
    kernel.outputs = {{kResult, 2}, {kSurface, 3}};
    kernel.looseValues = {{kBias, 0, 0, 1, 1, 1}};
    // An empty string leaves the kernel without a program, which the refusal test uses to get a
    // kernel that exists but can't be dispatched.
    kernel.program.assign(program.begin(), program.end());
    variant.kernels.push_back(kernel);
    return variant;
}

// Gives each test a fresh recording device that claims to be OpenGL ES (renderer 11) at level 3
// with compute support. Tests that need another renderer or level change it after SetUp and before
// their search.
class ComputeShaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetGraphicsCaps();
        GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
        GetGraphicsCaps().gles.level = 3;
        m_Device.SetRenderer(11);
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, so it is cleared before that
        // member is destroyed. The capabilities are global too and are reset so that changes made
        // by one test don't reach the next.
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    ComputeRecordingDevice m_Device;
};

// The running OpenGL ES device takes the best variant at or below its level; an explicit request is exact,
// and a miss appends one empty variant that the same request finds again.
TEST_F(ComputeShaderTest, VariantSearchByRendererAndLevel)
{
    ComputeShader shader;
    for (const auto& [renderer, level] : std::vector<std::pair<int32_t, int32_t>>{{11, 1}, {11, 2}, {11, 4}, {11, 2}, {16, 0}, {16, 1}, {17, 6}})
        shader.Variants().push_back(MakeVariant(renderer, level));
    // The device is at level 3, so level 4 at index 2 is too high and level 2 is the best left. It
    // occurs at indices 1 and 3, and the earlier one wins.
    ComputePlatformVariant* chosen = &ComputeShaderFindVariant(shader, kComputeRunningRenderer, 0);
    EXPECT_EQ(chosen, &shader.Variants()[1]) << "level 2, the earlier of two";
    EXPECT_EQ(&ComputeShaderFindVariant(shader, 16, 5), &shader.Variants()[4]) << "other types: the first of the type";
    // The only variant of type 17 has level 6, which doesn't match 5, so an empty variant is
    // appended and the count goes from 7 to 8.
    const ComputePlatformVariant& desktop = ComputeShaderFindVariant(shader, 17, 5);
    EXPECT_EQ(&desktop, &shader.Variants().back()) << "an explicit search is exact";
    EXPECT_EQ(shader.Variants().size(), 8u);

    // Asked for explicitly, level 3 is not satisfied by the level 2 variant that the running
    // device accepted above. The miss appends a ninth variant, which carries the requested level
    // but no kernels.
    ComputePlatformVariant& appended = ComputeShaderFindVariant(shader, 11, 3);
    EXPECT_EQ(shader.Variants().size(), 9u);
    EXPECT_EQ(appended.level, 3);
    EXPECT_TRUE(appended.kernels.empty());
    const ComputePlatformVariant& again = ComputeShaderFindVariant(shader, 11, 3);
    EXPECT_EQ(&again, &shader.Variants().back());
    EXPECT_EQ(shader.Variants().size(), 9u);
}

// Desktop levels never take an OpenGL ES level's variant, however close.
TEST_F(ComputeShaderTest, DesktopSearchStaysInItsLevelRange)
{
    // The device level is 8. In the first case 9 is too high and 6 beats 5, giving index 1; in the
    // second, 4 and 3 are OpenGL ES levels, so nothing fits; in the third, 8 matches exactly.
    struct Case
    {
        std::vector<int32_t> levels;
        int32_t expected; // index, or -1 for an appended empty variant
    };
    const Case cases[] = {
        {{4, 6, 5, 9}, 1},
        {{4, 3}, -1},
        {{8}, 0},
    };
    m_Device.SetRenderer(17);
    // The search reads the level from this field for the desktop renderer as well, despite the
    // field's name.
    GetGraphicsCaps().gles.level = 8;
    for (const Case& c : cases)
    {
        ComputeShader shader;
        for (int32_t level : c.levels)
            shader.Variants().push_back(MakeVariant(17, level));
        // A decoy of the other renderer type. Its level 7 is nearer to 8 than the 6 of the first
        // case, so choosing it would show that the type had been ignored.
        shader.Variants().push_back(MakeVariant(11, 7));
        const ComputePlatformVariant& chosen = ComputeShaderFindVariant(shader, kComputeRunningRenderer, 0);
        if (c.expected < 0)
        {
            EXPECT_EQ(&chosen, &shader.Variants().back());
            // The listed levels, plus the decoy, plus the appended variant: 2 + 2 = 4 for the
            // second case.
            EXPECT_EQ(shader.Variants().size(), c.levels.size() + 2);
            EXPECT_EQ(chosen.rendererType, 17);
            EXPECT_EQ(chosen.level, 8);
        }
        else
            EXPECT_EQ(&chosen, &shader.Variants()[static_cast<size_t>(c.expected)]) << c.levels.size();
    }
}

// A value takes the bytes its parameter's shape gives: a scalar or vector its columns, an array 16 bytes per
// element, a matrix 16 bytes per column (per element when an array).
TEST_F(ComputeShaderTest, ParameterShapeGivesItsSize)
{
    struct Case
    {
        int32_t arraySize, rows, columns;
        size_t bytes;
    };
    // Worked sizes: 3 scalars in an array take 3 * 16 = 48 bytes, a 4 x 3 matrix takes 3 columns *
    // 16 = 48, and an array of two 3 x 4 matrices takes 2 * 4 * 16 = 128. The row count doesn't
    // change a matrix's size.
    const Case cases[] = {
        {0, 1, 1, 4},
        {0, 1, 3, 12},
        {3, 1, 1, 48},
        {2, 1, 2, 32},
        {0, 4, 4, 64},
        {0, 4, 3, 48},
        {2, 3, 4, 128},
        {0, 2, 2, 32},
    };
    // As large as the whole constant buffer, so only the parameter's shape can limit how much is
    // copied.
    uint8_t value[256];
    memset(value, 0xAB, sizeof(value));
    for (const Case& c : cases)
    {
        ComputeShader shader;
        ComputePlatformVariant variant = MakeVariant(11, 3);
        variant.constantBuffers.push_back({kParams, 256, {{kScale, 0, c.arraySize, c.rows, c.columns}}});
        shader.Variants().push_back(variant);
        shader.PrepareForDevice(m_Device);
        ASSERT_TRUE(ComputeShaderSetValue(shader, kScale, sizeof(value), value));
        const uint8_t* memory = shader.GetConstantBufferMemory();
        // Counting the marker byte gives the number of bytes written, since the rest of the buffer
        // doesn't hold 0xAB. The check on the last byte then ties that run to offset 0.
        const size_t written = static_cast<size_t>(std::count(memory, memory + 256, 0xAB));
        EXPECT_EQ(written, c.bytes) << c.arraySize << " " << c.rows << "x" << c.columns;
        EXPECT_EQ(memory[written - 1], 0xAB) << "the bytes start at the parameter";
    }
}

// A texture reaches every texture binding of its name and the first output of its name, with its mip level.
TEST_F(ComputeShaderTest, TextureReachesEveryTextureBindingOfItsName)
{
    ComputeShader shader;
    ComputePlatformVariant variant = MakeKernelVariant(11, 3, "kernel");
    // kSurface appears twice with another name in between, so a search that stopped at the first
    // match would leave the third entry at 0.
    variant.kernels[0].textures = {{kSurface, 5}, {kSource, 6}, {kSurface, 7}};
    variant.kernels[0].outputs = {{kResult, 2}, {kSurface, 3}, {kSurface, 4}};
    shader.Variants().push_back(variant);
    shader.PrepareForDevice(m_Device);
    ASSERT_TRUE(ComputeShaderSetTexture(shader, 0, kSurface, 9, 2));
    ASSERT_TRUE(ComputeShaderDispatch(&shader, 0, 1, 1, 1));
    EXPECT_EQ(m_Device.textures, (std::vector<TextureID>{9, 0, 9}));
    EXPECT_EQ(m_Device.textureMips, (std::vector<int32_t>{2, 0, 2}));
    // Unlike the texture bindings, the second output named kSurface stays at 0.
    EXPECT_EQ(m_Device.outputs, (std::vector<int32_t>{0, 9, 0}));
    // A flag is the output's slot, with kComputeOutputTexture added when a texture is bound there.
    // Outputs that were never set still carry their plain slots, 2 and 4.
    EXPECT_EQ(m_Device.outputFlags, (std::vector<int32_t>{2, static_cast<int32_t>(3u | kComputeOutputTexture), 4}));
    EXPECT_EQ(shader.GetKernelState(0).outputMips[1], 2);
}

// Values go into their constant-buffer parameter, cut to its size; a name no buffer declares goes to the
// kernels' loose values through the device. A dispatch sends the changed buffers once.
TEST_F(ComputeShaderTest, ValuesDirtyBitsAndDispatch)
{
    // The 7 is the identifier that the notices at the end of this test must carry.
    ComputeShader shader(7);
    shader.Variants().push_back(MakeKernelVariant(11, 2, "kernel"));
    shader.PrepareForDevice(m_Device);
    ASSERT_EQ(shader.GetKernelCount(), 1u);
    // The state has an entry for each constant buffer of the variant: the slot where the kernel
    // binds it, or -1 when the kernel doesn't use it.
    EXPECT_EQ(shader.GetKernelState(0).constantBufferUse[0], 1);
    EXPECT_EQ(shader.GetKernelState(0).constantBufferUse[1], -1);

    // 80 bytes, more than any parameter of Params holds, so the writes to kScale and kSurface have
    // to be cut.
    const float big[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_TRUE(ComputeShaderSetValue(shader, kScale, sizeof(big), big));
    EXPECT_TRUE(ComputeShaderSetValue(shader, kOffset, 4, big + 9));
    EXPECT_TRUE(ComputeShaderSetValue(shader, kSurface, sizeof(big), big));
    const uint8_t* memory = shader.GetConstantBufferMemory();
    // 26 floats are 104 bytes, 8 more than Params holds, so that an overrun of the matrix would
    // show. Byte offsets divide by 4: kOffset at 16 is read[4], and the matrix at 32 starts at
    // read[8].
    float read[26];
    memcpy(read, memory, sizeof(read));
    EXPECT_EQ(read[0], 1.0f);
    EXPECT_EQ(read[1], 0.0f) << "a float takes 4 bytes";
    EXPECT_EQ(read[4], 10.0f);
    EXPECT_EQ(read[5], 0.0f) << "a short value fills only its own bytes";
    EXPECT_EQ(read[8 + 15], 16.0f);
    EXPECT_EQ(read[8 + 16], 0.0f) << "a matrix takes 64 bytes";

    // Loose values go to the device at once: the uniform is recorded before any dispatch has
    // happened.
    EXPECT_TRUE(ComputeShaderSetValue(shader, kBias, 4, big));
    ASSERT_EQ(m_Device.uniforms.size(), 1u);
    EXPECT_EQ(m_Device.uniforms[0], std::make_pair(static_cast<int32_t>(kBias), 4));
    EXPECT_TRUE(ComputeShaderSetValue(shader, 999, 4, big)) << "an unknown name is no failure";

    EXPECT_TRUE(ComputeShaderSetBuffer(shader, 0, kResult, 42));
    EXPECT_TRUE(ComputeShaderSetTexture(shader, 0, kSurface, 9, 0));
    EXPECT_TRUE(ComputeShaderDispatch(&shader, 0, 3, 1, 1));
    EXPECT_TRUE(ComputeShaderDispatch(&shader, 0, 4, 1, 1));
    EXPECT_EQ(m_Device.dispatched, (std::vector<int32_t>{3, 4}));
    ASSERT_EQ(m_Device.dirtyMasks.size(), 2u);
    // Bit i stands for constant buffer i, so 3 means buffers 0 and 1. A dispatch clears only the
    // bits of the buffers its kernel uses, here bit 0, which leaves 2 for the next one.
    EXPECT_EQ(m_Device.dirtyMasks[0], 3u) << "both buffers are new";
    EXPECT_EQ(m_Device.dirtyMasks[1], 2u) << "the kernel's buffer was sent; the unused one waits";
    EXPECT_EQ(m_Device.outputs, (std::vector<int32_t>{42, 9}));
    EXPECT_EQ(m_Device.outputFlags, (std::vector<int32_t>{2, static_cast<int32_t>(3u | kComputeOutputTexture)}));

    // A texture that refuses binding changes nothing and is no failure.
    {
        // Registered under 21 only inside this block. The call still returns true, and the next
        // dispatch shows texture 9 in place.
        RefusingTexture refusing(21);
        EXPECT_TRUE(ComputeShaderSetTexture(shader, 0, kSurface, 21, 0));
    }
    EXPECT_TRUE(ComputeShaderDispatch(&shader, 0, 1, 1, 1));
    EXPECT_EQ(m_Device.outputs, (std::vector<int32_t>{42, 9}));

    // The same slot switched back to a buffer loses the texture bit.
    EXPECT_TRUE(ComputeShaderSetBuffer(shader, 0, kSurface, 43));
    EXPECT_TRUE(ComputeShaderDispatch(&shader, 0, 1, 1, 1));
    EXPECT_EQ(m_Device.outputFlags[1], 3);

    // Before each dispatch the device hears of the shader, the kernel and the groups (none when indirect).
    EXPECT_TRUE(ComputeShaderDispatchIndirect(&shader, 0, 5, 0));
    // Four direct dispatches (3, 4, 1 and 1 groups in x) and one indirect, in that order, so index
    // 1 is the dispatch of 4 and index 4 the indirect one.
    ASSERT_EQ(m_Device.notified.size(), 5u);
    for (const auto& notice : m_Device.notified)
    {
        EXPECT_EQ(notice.shader, 7);
        EXPECT_EQ(notice.kernel, &shader.GetActiveVariant()->kernels[0]);
    }
    EXPECT_EQ(m_Device.notified[1].groups, (std::vector<uint32_t>{4, 1, 1}));
    EXPECT_EQ(m_Device.notified[4].groups, (std::vector<uint32_t>{0, 0, 0}));
}

// Each refusal reports under the shader's identifier and changes nothing.
TEST_F(ComputeShaderTest, RefusedOperationsReport)
{
    ComputeShader shader(7);
    // The empty program makes kernel 0 present but invalid, so index 0 passes the range check and
    // fails later than index 5 does.
    shader.Variants().push_back(MakeKernelVariant(11, 2, ""));
    shader.PrepareForDevice(m_Device);
    LogCapture capture;
    EXPECT_FALSE(ComputeShaderSetTexture(shader, 1, kSurface, 9, 0));
    EXPECT_EQ(capture.Count(), 0u) << "an out-of-range texture kernel is quiet";
    EXPECT_FALSE(ComputeShaderSetBuffer(shader, 3, kResult, 1));
    EXPECT_TRUE(capture.Has("Kernel index (3) out of range"));
    EXPECT_FALSE(ComputeShaderDispatch(&shader, 5, 1, 1, 1));
    EXPECT_TRUE(capture.Has("Kernel index (5) out of range"));
    EXPECT_FALSE(ComputeShaderDispatch(&shader, 0, 1, 1, 1));
    EXPECT_TRUE(capture.Has("Kernel at index (0) is invalid"));
    // Checked before the next call, which passes no shader and so has no identifier to report
    // under.
    for (const CapturedLogMessage& message : capture.Messages())
        EXPECT_EQ(message.instanceID, 7);
    GetGraphicsCaps().shaderFeatureBits &= ~static_cast<uint32_t>(kShaderFeatureCompute);
    // With compute support switched off, the missing platform support is what gets reported, even
    // though the shader is null.
    EXPECT_FALSE(ComputeShaderDispatchIndirect(nullptr, 0, 1, 0));
    EXPECT_TRUE(capture.Has("Platform does not support compute shaders"));
    EXPECT_TRUE(m_Device.dispatched.empty());

    const ComputeBuffer counter = {kComputeBufferAppend, 3}, plain = {0, 4};
    // Both refusals hand back the first argument: null here, and the counter below, where offset 6
    // is not a multiple of 4.
    EXPECT_EQ(ComputeBufferCopyCount(nullptr, &plain, 0), nullptr);
    EXPECT_EQ(ComputeBufferCopyCount(&counter, &plain, 6), &counter);
    EXPECT_TRUE(capture.Has("dstOffsetBytes must be a multiple of 4"));
}

// On llvmpipe at OpenGL ES 3.1: a kernel reads a buffer, scales it by a constant-buffer value, adds a loose
// value and writes another buffer, dispatched directly and then with arguments from a buffer.
TEST(ComputeShaderMesaTest, KernelRunsThroughTheDevice)
{
    // Uses no fixture, so it installs and removes the global device itself. Without a context or
    // compute support the test is skipped, not failed.
    std::string reason;
    std::shared_ptr<host::EAGLContext> context = MakeMesaContext(host::kEAGLRenderingAPIOpenGLES3, &reason);
    if (!context)
        GTEST_SKIP() << "no OpenGL ES context here: " << reason;
    ResetGraphicsCaps();
    auto device = std::make_unique<GfxDeviceGLES>(11);
    {
        GLTestCapture quiet;
        ASSERT_TRUE(device->InitAtLevel(kGLES31));
    }
    // Read after InitAtLevel because the capabilities were reset above, and initialising the
    // device is what fills them in.
    if (!(GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute))
        GTEST_SKIP() << "the driver runs no compute shaders";
    SetGfxDevice(device.get());
    {
        // The inner block ends the shader's life while the device is still installed and alive.
        ComputeShader shader(11);
        shader.Variants().push_back(MakeVariant(11, 2)); // a lower level loses to the device's own
        // Each group covers 4 elements, so two groups cover all 8. The block declares only scale,
        // which matches kScale at offset 0 of Params, and bias sits at location 0 as kBias does in
        // the variant.
        shader.Variants().push_back(MakeKernelVariant(11, 3, R"(#version 310 es
layout(local_size_x = 4) in;
layout(std140, binding = 1) uniform Params { highp float scale; };
layout(location = 0) uniform highp float bias;
layout(std430, binding = 0) readonly buffer Source { highp float source[]; };
layout(std430, binding = 2) writeonly buffer Result { highp float result[]; };
void main() { uint i = gl_GlobalInvocationID.x; result[i] = source[i] * scale + bias; }
)"));
        shader.PrepareForDevice(*device);
        ASSERT_EQ(shader.GetActiveVariant()->level, 3);

        const ComputeBufferID source = device->CreateComputeBufferID(), result = device->CreateComputeBufferID(),
                              arguments = device->CreateComputeBufferID();
        ASSERT_TRUE(device->CreateComputeBuffer(source, 8 * 4, false, false));
        ASSERT_TRUE(device->CreateComputeBuffer(result, 8 * 4, false, false));
        // 12 bytes hold the three 32-bit group counts that the indirect dispatch reads.
        ASSERT_TRUE(device->CreateComputeBuffer(arguments, 12, false, true));
        const float input[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        device->SetComputeBufferData(source, input, sizeof(input), 0);
        const float scale = 2.0f, bias = 0.5f;
        ComputeShaderSetValue(shader, kScale, 4, &scale);
        ComputeShaderSetValue(shader, kBias, 4, &bias);
        ComputeShaderSetBuffer(shader, 0, kSource, source);
        ComputeShaderSetBuffer(shader, 0, kResult, result);
        ASSERT_TRUE(ComputeShaderDispatch(&shader, 0, 2, 1, 1));
        float output[8] = {};
        device->GetComputeBufferData(result, output, sizeof(output), 0);
        // Exact comparison works because every product and sum here is exactly representable in a
        // float, such as 7 * 2 + 0.5 = 14.5.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(output[i], input[i] * 2.0f + 0.5f) << i;

        // One group touches only elements 0 to 3. Element 3 becomes 3 * 3 + 0.5 = 9.5, with the
        // bias still set from before, while element 4 keeps 4 * 2 + 0.5 = 8.5 from the first
        // dispatch.
        const uint32_t groups[3] = {1, 1, 1};
        device->SetComputeBufferData(arguments, groups, sizeof(groups), 0);
        const float triple = 3.0f;
        ComputeShaderSetValue(shader, kScale, 4, &triple);
        ASSERT_TRUE(ComputeShaderDispatchIndirect(&shader, 0, arguments, 0));
        device->GetComputeBufferData(result, output, sizeof(output), 0);
        EXPECT_EQ(output[3], 9.5f) << "the first group ran with the new value";
        EXPECT_EQ(output[4], 8.5f) << "the second group did not run";
        for (ComputeBufferID id : {source, result, arguments})
            device->DestroyComputeBuffer(id);
    }
    // The global pointer goes first so that it never refers to a destroyed device, and the device
    // is destroyed before the context is released.
    SetGfxDevice(nullptr);
    device.reset();
    host::EAGLContext::SetCurrentContext(nullptr);
}
// The engine's skinning asks the built-in table for its kernel at every call while none is loaded; no
// object of this player is a compute shader, so each call reports the miss and nothing is dispatched.
TEST_F(ComputeShaderTest, SkinningLooksUpTheBuiltinKernelAtEveryCallAndSkinsNothingWithoutIt)
{
    ExecuteRuntimeInitializations();
    BuiltinResourceManager& table = GetBuiltinResourceManager();
    // The table is shared by the whole process. It is registered only if nobody has done so yet,
    // and destroyed at the end only in that case, so other tests find it as it was.
    const bool wasRegistered = table.IsRegistered();
    if (!wasRegistered)
        table.RegisterBuiltinResources();
    GfxBuffer source(GfxBufferDesc{}), skin(GfxBufferDesc{}), destination(GfxBufferDesc{});
    // Real buffers and non-zero counts, so that the missing kernel, not empty input, is what stops
    // the skinning.
    GPUSkinningArgs args = {};
    args.source.buffer = &source;
    args.skinBuffer = &skin;
    args.destination = &destination;
    args.vertexCount = 100;
    args.bonesPerVertex = 4;
    args.channelMask = 0x83;
    {
        LogCapture log;
        m_Device.SkinOnGPUCompute(args);
        m_Device.SkinOnGPUCompute(args);
        size_t misses = 0;
        // Adds 1 for each entry with exactly this text at error level. Two calls must give 2; a
        // remembered failure would give 1.
        for (const LogCapture::Entry& e : log.Entries())
            misses += e.message == "The resource internalskinning.compute could not be loaded from the resource file!" && e.type == kLogTypeError;
        EXPECT_EQ(misses, 2u);
    }
    EXPECT_TRUE(m_Device.notified.empty());
    EXPECT_TRUE(m_Device.dispatched.empty());
    if (!wasRegistered)
        table.DestroyBuiltinResources();
}
} // namespace
