/*
 * Drives the host's Metal implementation through its public calls and compares texture bytes,
 * samples, traces and reported violations with values worked out by hand. Most tests use a device
 * in step mode, where committed command buffers stay pending until the test completes or waits for
 * them, so memory can be checked before and after execution. The shader sources are little more
 * than declarations: what shades is C++ code registered under the same entry names before the
 * library is made. Those registrations take no device, so they are shared across the process,
 * while devices, textures and queues are made anew for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Host/Metal/Metal.h"
#include "Host/Metal/MetalShadingNatives.h"

using namespace host;

namespace
{
// In step mode a commit only queues the work. The test decides when it runs, so checks made
// between a commit and its completion do not race with another thread.
MTLDeviceConfig StepConfig()
{
    MTLDeviceConfig c;
    c.stepMode = true;
    return c;
}

// The descriptor is asked for without mipmaps and the level count is set by hand, so a caller gets
// exactly the levels it names. More than one sample also needs the multisample texture type. The
// usage covers both rendering and shader reads, so one helper serves for targets and for textures
// that are sampled afterwards.
Strong<MTLTexture> MakeTexture(MTLDevice& device, uint32_t format, uint32_t w, uint32_t h, uint32_t samples = 1, uint32_t levels = 1)
{
    MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, w, h, false);
    d.mipmapLevelCount = levels;
    d.sampleCount = samples;
    if (samples > 1)
        d.textureType = MTLTextureType2DMultisample;
    d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
    return device.newTextureWithDescriptor(d);
}

// Reads the first sample's four bytes as one word, so it suits formats of four bytes a texel. On a
// little-endian machine the first byte in memory is the lowest: RGBA bytes FF 80 00 FF read as
// 0xFF0080FF. In a BGRA format the low byte is blue instead.
uint32_t Pixel(const MTLTexture& t, uint32_t x, uint32_t y, uint32_t level = 0)
{
    uint32_t v;
    memcpy(&v, t.Texel(level, 0, 0, x, y), 4);
    return v;
}

// Natives for a pass-through position and a constant colour from fragment buffer 0.
void RegisterFixtureNatives()
{
    // Attribute 0 goes straight to the clip position. Tests that feed it only two floats rely on z
    // becoming 0 and w becoming 1, as Metal fills in components an attribute lacks.
    MTLRegisterNativeVertexFunction("testVertex", [](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
        in.Attribute(0, vertex, instance, out.position);
    });
    MTLRegisterNativeFragmentFunction("testFragment", [](const MTLNativeStageInput& in, const MTLNativeVertexOut&, float color[4]) {
        // With nothing bound at fragment buffer 0 the colour is left as it was passed in. A bound
        // buffer must hold at least 16 bytes, four floats.
        if (const uint8_t* bytes = in.Bytes(0))
            memcpy(color, bytes, 16);
    });
}

// The names here must match the registered ones, since the name is what ties a library function to
// its native. The bodies have no effect on the results: this vertex function returns 0, yet the
// draws land where the vertex attributes put them.
const char* const kFixtureSource = "#include <metal_stdlib>\nvertex float4 testVertex(uint vid [[vertex_id]]) { return 0; }\n"
                                   "fragment half4 testFragment(constant float4& c [[buffer(0)]]) { return half4(c); }\n";
} // namespace

// Gives each test a fresh step-mode device and fails the test at the end if that device reported a
// broken rule. A test that breaks rules on purpose therefore has to use a device of its own. The
// front() in the message is evaluated only when the check has failed, so the list is not empty
// then.
class MetalTest : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_TRUE(device->Violations().empty()) << device->Violations().front(); }
    Strong<MTLDevice> device = Strong<MTLDevice>::Adopt(new MTLDevice(StepConfig()));
};

// Two command buffers on one queue write the same texture, and each CompleteNext runs exactly one
// of them in commit order. The texture is read between the steps to see what each pass left
// behind.
TEST_F(MetalTest, LoadAndStoreActionsRunAtExecutionInOrder)
{
    Strong<MTLTexture> target = MakeTexture(*device, MTLPixelFormatRGBA8Unorm, 4, 4);
    Strong<MTLCommandQueue> queue = device->newCommandQueue();
    Strong<MTLCommandBuffer> buffer = queue->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].storeAction = MTLStoreActionStore;
    // Stored as the bytes FF 80 00 FF, because 0.5 * 255 = 127.5 rounds up to 0x80. Pixel then
    // reads 0xFF0080FF.
    pass.colorAttachments[0].clearColor = {1.0, 0.5, 0.0, 1.0};
    // A pass without draws still performs its load and store actions, so this alone clears the
    // target. The encoder has to take the descriptor's values here: the same object is edited
    // below for the second pass, and the first must still clear.
    buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    // A second pass that does not care about the contents poisons them, so reliance on them shows.
    pass.colorAttachments[0].loadAction = MTLLoadActionDontCare;
    pass.colorAttachments[0].storeAction = MTLStoreActionDontCare;
    Strong<MTLCommandBuffer> second = queue->commandBuffer();
    second->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    bool completed = false;
    // Added before the commit so that it cannot be missed. It also checks the order inside
    // completion: the status must already read completed when the handler is called.
    buffer->addCompletedHandler([&](MTLCommandBuffer* b) { completed = b->status() == MTLCommandBufferStatusCompleted; });
    buffer->commit();
    second->commit();
    EXPECT_EQ(Pixel(*target, 0, 0), 0u); // nothing runs before the step
    ASSERT_TRUE(device->CompleteNext());
    EXPECT_TRUE(completed);
    EXPECT_EQ(Pixel(*target, 3, 3), 0xFF0080FFu);
    ASSERT_TRUE(device->CompleteNext());
    // Poisoned contents are the byte 0xCD repeated, which differs from both the cleared colour and
    // the zeros of a fresh texture.
    EXPECT_EQ(Pixel(*target, 3, 3), 0xCDCDCDCDu);
    // Both buffers have run, and false is how CompleteNext says that nothing is pending.
    EXPECT_FALSE(device->CompleteNext());
}

// The resolve and the mipmap generation sit in one command buffer, so the blit must see what the
// render pass before it resolved. Level 1 would otherwise be built from the texture's earlier
// contents.
TEST_F(MetalTest, ResolveAveragesSamplesAndMipmapsBoxFilter)
{
    Strong<MTLTexture> msaa = MakeTexture(*device, MTLPixelFormatRGBA8Unorm, 2, 2, 4);
    Strong<MTLTexture> resolved = MakeTexture(*device, MTLPixelFormatRGBA8Unorm, 2, 2, 1, 2);
    const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    // In column 0 samples 0 and 1 are white and 2 and 3 black; in column 1 it is the other way
    // round. Each pixel so holds two of both, and a resolve that took just one sample would give
    // pure black or white.
    for (uint32_t s = 0; s < 4; ++s)
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x)
                memcpy(msaa->Texel(0, 0, s, x, y), (s < 2) == (x == 0) ? white : black, 4);
    Strong<MTLCommandBuffer> buffer = device->newCommandQueue()->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = msaa;
    // The samples were written straight into memory, so the pass must load them; a clear would
    // wipe them before the resolve.
    pass.colorAttachments[0].loadAction = MTLLoadActionLoad;
    pass.colorAttachments[0].storeAction = MTLStoreActionStoreAndMultisampleResolve;
    pass.colorAttachments[0].resolveTexture = resolved;
    buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    Strong<MTLBlitCommandEncoder> blit = buffer->blitCommandEncoder();
    blit->generateMipmapsForTexture(resolved.get());
    blit->endEncoding();
    buffer->commit();
    buffer->waitUntilCompleted();
    // (255 + 255 + 0 + 0) / 4 = 127.5, which rounds to 0x80, while alpha is 255 in all four
    // samples. Level 1 averages four texels that are equal already and so keeps the value.
    EXPECT_EQ(Pixel(*resolved, 0, 0), 0xFF808080u);
    EXPECT_EQ(Pixel(*resolved, 0, 0, 1), 0xFF808080u);
}

// An average of equal samples is their value, in every channel value of every eight-bit format; samples that
// differ in one byte average. The target is tall enough to be resolved in bands on the raster workers: every
// row alternates the two cases.
TEST_F(MetalTest, ResolvingEqualSamplesKeepsTheirValue)
{
    constexpr uint32_t kRows = 64;
    // The sRGB formats matter most here: if samples are decoded, averaged and encoded again,
    // rounding on the way could move a byte by one. Equal samples must come back unchanged all the
    // same.
    for (uint32_t format : {MTLPixelFormatRGBA8Unorm, MTLPixelFormatBGRA8Unorm, MTLPixelFormatRGBA8Unorm_sRGB, MTLPixelFormatBGRA8Unorm_sRGB})
    {
        Strong<MTLTexture> msaa = MakeTexture(*device, format, 256, kRows, 4);
        Strong<MTLTexture> resolved = MakeTexture(*device, format, 256, kRows);
        for (uint32_t s = 0; s < 4; ++s)
            for (uint32_t y = 0; y < kRows; ++y)
                for (uint32_t x = 0; x < 256; ++x)
                {
                    // The cast wraps at 256, so the 256 columns of a row go through each byte
                    // value once, starting from y. In row 10, for example, x = 250 gives 260 - 256
                    // = 4.
                    const uint8_t v = static_cast<uint8_t>(x + y);
                    // The complement and the exclusive-or each map the 256 byte values one to one,
                    // so these channels cover the full range too while differing from each other.
                    // For v = 1 the bytes are 1, 254, 1 and 0x5B.
                    const uint8_t equal[4] = {v, static_cast<uint8_t>(255 - v), v, static_cast<uint8_t>(v ^ 0x5A)};
                    const uint8_t apart[4] = {s < 2 ? uint8_t{0} : uint8_t{255}, 0, 0, 255};
                    // Even rows get four equal samples. Odd rows get samples that differ in the
                    // first byte only, two at 0 and two at 255, so a shortcut for equal samples
                    // has to be decided pixel by pixel and not for a whole band.
                    memcpy(msaa->Texel(0, 0, s, x, y), y % 2 == 0 ? equal : apart, 4);
                }
        Strong<MTLCommandBuffer> buffer = device->newCommandQueue()->commandBuffer();
        MTLRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = msaa;
        pass.colorAttachments[0].loadAction = MTLLoadActionLoad;
        // Unlike the store-and-resolve action, this one promises only the resolved texture, so the
        // samples are not looked at again.
        pass.colorAttachments[0].storeAction = MTLStoreActionMultisampleResolve;
        pass.colorAttachments[0].resolveTexture = resolved;
        buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        buffer->commit();
        buffer->waitUntilCompleted();
        for (uint32_t y = 0; y < kRows; ++y)
            for (uint32_t x = 0; x < 256; ++x)
            {
                const uint8_t* texel = resolved->Texel(0, 0, 0, x, y);
                // The exact average depends on the format: about 128 when bytes are averaged
                // directly, nearer 188 when sRGB values are averaged in linear light. Excluding 0
                // and 255 is enough to show that both pairs of samples counted. Byte 0 is the one
                // that differs in memory, whether the format calls it red or blue.
                if (y % 2 == 1)
                {
                    ASSERT_NE(texel[0], 0) << "format " << format << " row " << y;
                    ASSERT_NE(texel[0], 255) << "format " << format << " row " << y;
                    continue;
                }
                const uint8_t v = static_cast<uint8_t>(x + y);
                const uint8_t equal[4] = {v, static_cast<uint8_t>(255 - v), v, static_cast<uint8_t>(v ^ 0x5A)};
                // An assertion, so the first wrong texel ends the test instead of flooding the log
                // with thousands of messages.
                ASSERT_EQ(memcmp(texel, equal, 4), 0) << "format " << format << " value " << int{v} << " row " << y;
            }
    }
}

// Follows one draw from source text to pixels: library, functions, pipeline, vertex layout,
// buffers, encoder and execution. The geometry covers half of the target, so both the drawn colour
// and the untouched clear colour can be checked.
TEST_F(MetalTest, NativeFunctionsRasterizeAndOtherDrawsAreOnlyRecorded)
{
    RegisterFixtureNatives();
    Strong<MTLLibrary> library = device->newLibraryWithSource(kFixtureSource, MTLCompileOptions(), nullptr);
    ASSERT_TRUE(library);
    // The names come in the order in which the source declares them.
    EXPECT_EQ(library->functionNames(), (std::vector<std::string>{"testVertex", "testFragment"}));
    Strong<MTLTexture> target = MakeTexture(*device, MTLPixelFormatBGRA8Unorm, 4, 4);
    MTLRenderPipelineDescriptor pd;
    pd.vertexFunction = library->newFunctionWithName("testVertex");
    pd.fragmentFunction = library->newFunctionWithName("testFragment");
    // Must equal the format of the texture the pass renders to; setting a pipeline whose format
    // differs is reported as a violation.
    pd.colorAttachments[0].pixelFormat = MTLPixelFormatBGRA8Unorm;
    pd.hasVertexDescriptor = true;
    // Attribute 0 is two floats at offset 0 of vertex buffer 1. That index has to agree with both
    // the layout entry whose stride is set next and the index given to setVertexBuffer. The stride
    // of 8 is two floats of four bytes.
    pd.vertexDescriptor.attributes[0] = {MTLVertexFormatFloat2, 0, 1};
    pd.vertexDescriptor.layouts[1].stride = 8;
    Strong<MTLRenderPipelineState> pipeline = device->newRenderPipelineStateWithDescriptor(pd, nullptr);
    ASSERT_TRUE(pipeline);
    // The left half of the target: two triangles in clip space.
    const float quad[] = {-1, 1, 0, 1, -1, -1, -1, -1, 0, 1, 0, -1};
    Strong<MTLBuffer> vertices = device->newBufferWithBytes(quad, sizeof(quad), 0);
    const float color[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    Strong<MTLBuffer> constants = device->newBufferWithBytes(color, 16, 0);
    Strong<MTLCommandBuffer> buffer = device->newCommandQueue()->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].storeAction = MTLStoreActionStore;
    Strong<MTLRenderCommandEncoder> encoder = buffer->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(pipeline.get());
    encoder->setVertexBuffer(vertices.get(), 0, 1);
    encoder->setFragmentBuffer(constants.get(), 0, 0);
    vertices.reset(); // the command buffer keeps what it uses
    encoder->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
    encoder->endEncoding();
    buffer->commit();
    device->CompleteAll();
    // Clip x from -1 to 0 covers columns 0 and 1 of the four, over the full height. Green is the
    // bytes 00 FF 00 FF in BGRA order, read as 0xFF00FF00. Column 2 shows the default clear
    // colour, opaque black.
    EXPECT_EQ(Pixel(*target, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(Pixel(*target, 1, 3), 0xFF00FF00u);
    EXPECT_EQ(Pixel(*target, 2, 0), 0xFF000000u);
    const std::vector<std::string> trace = device->TakeTrace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 3], "drawPrimitives 3 0 6 1");
    EXPECT_EQ(trace.back(), "commit");
}

// Each row breaks one rule; the call leaves memory alone and reports.
TEST_F(MetalTest, BrokenRulesBecomeViolations)
{
    // A row runs its broken call on the device it is given. Here expected is a piece of text that
    // the first violation must contain, so later messages from the same row do not count.
    struct Case
    {
        const char* name;
        std::function<void(MTLDevice&)> run;
        const char* expected;
    };
    const Case cases[] = {
        {"second encoder", [](MTLDevice& d) {
             Strong<MTLCommandBuffer> b = d.newCommandQueue()->commandBuffer();
             Strong<MTLBlitCommandEncoder> first = b->blitCommandEncoder();
             // The refused encoder comes back null, and the first one stays usable and can still
             // be ended.
             EXPECT_FALSE(b->blitCommandEncoder());
             first->endEncoding();
         }, "another encoder is open"},
        {"call after end", [](MTLDevice& d) {
             Strong<MTLCommandBuffer> b = d.newCommandQueue()->commandBuffer();
             Strong<MTLBlitCommandEncoder> e = b->blitCommandEncoder();
             e->endEncoding();
             // The argument is null as well, but the row expects the ended-encoder message first,
             // so that check has to come before the arguments are looked at.
             e->generateMipmapsForTexture(nullptr);
         }, "the encoder has ended"},
        {"commit twice", [](MTLDevice& d) {
             Strong<MTLCommandBuffer> b = d.newCommandQueue()->commandBuffer();
             b->commit();
             b->commit();
         }, "already committed"},
        {"draw without pipeline", [](MTLDevice& d) {
             Strong<MTLTexture> t = MakeTexture(d, MTLPixelFormatRGBA8Unorm, 2, 2);
             MTLRenderPassDescriptor pass;
             pass.colorAttachments[0].texture = t;
             Strong<MTLRenderCommandEncoder> e = d.newCommandQueue()->commandBuffer()->renderCommandEncoderWithDescriptor(pass);
             e->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
             e->endEncoding();
         }, "no render pipeline state"},
        {"region outside the mip", [](MTLDevice& d) {
             Strong<MTLTexture> t = MakeTexture(d, MTLPixelFormatRGBA8Unorm, 4, 4, 1, 2);
             uint8_t bytes[64] = {};
             // Level 1 of a 4x4 texture is 2x2, so a 4x4 region that would fit level 0 reaches
             // outside it. The 64 source bytes and the row length of 16 are right for the region,
             // which leaves the level as the only mistake.
             t->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 1, bytes, 16);
         }, "region outside the mipmap level"},
        {"short rows", [](MTLDevice& d) {
             Strong<MTLTexture> t = MakeTexture(d, MTLPixelFormatRGBA8Unorm, 4, 4);
             uint8_t bytes[64] = {};
             // Four RGBA8 texels need 16 bytes a row and only 8 are given. The region itself fits
             // the level.
             t->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, bytes, 8);
         }, "bytesPerRow"},
        {"framebuffer-only read", [](MTLDevice& d) {
             Strong<MTLTexture> t = MakeTexture(d, MTLPixelFormatRGBA8Unorm, 1, 1);
             // Set by hand on an ordinary texture; the read below is valid in size and region, so
             // the flag alone makes it fail.
             t->SetFramebufferOnly(true);
             uint32_t pixel;
             t->getBytes(&pixel, 4, MTLRegionMake2D(0, 0, 1, 1), 0);
         }, "without CPU access"},
        {"copy between formats", [](MTLDevice& d) {
             Strong<MTLTexture> a = MakeTexture(d, MTLPixelFormatRGBA8Unorm, 2, 2), b = MakeTexture(d, MTLPixelFormatRGBA16Float, 2, 2);
             Strong<MTLBlitCommandEncoder> e = d.newCommandQueue()->commandBuffer()->blitCommandEncoder();
             // The sizes and origins fit both textures, but a texel is 4 bytes in one and 8 in the
             // other, so the bytes cannot be carried over as they are.
             e->copyFromTexture(a.get(), 0, 0, {0, 0, 0}, {2, 2, 1}, b.get(), 0, 0, {0, 0, 0});
             e->endEncoding();
         }, "formats differ"},
        {"buffer range", [](MTLDevice& d) {
             Strong<MTLBuffer> a = d.newBufferWithLength(16, 0), b = d.newBufferWithLength(8, 0);
             Strong<MTLBlitCommandEncoder> e = d.newCommandQueue()->commandBuffer()->blitCommandEncoder();
             // The source range 0 to 8 fits its 16 bytes. The destination range runs from 4 to 4 +
             // 8 = 12 and passes the end of its 8 bytes.
             e->copyFromBuffer(a.get(), 0, b.get(), 4, 8);
             e->endEncoding();
         }, "leaves a buffer"},
        {"pipeline format", [](MTLDevice& d) {
             Strong<MTLLibrary> lib = d.newLibraryWithSource(kFixtureSource, MTLCompileOptions(), nullptr);
             MTLRenderPipelineDescriptor pd;
             pd.vertexFunction = lib->newFunctionWithName("testVertex");
             pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA16Float;
             Strong<MTLRenderPipelineState> p = d.newRenderPipelineStateWithDescriptor(pd, nullptr);
             Strong<MTLTexture> t = MakeTexture(d, MTLPixelFormatRGBA8Unorm, 2, 2);
             MTLRenderPassDescriptor pass;
             pass.colorAttachments[0].texture = t;
             Strong<MTLRenderCommandEncoder> e = d.newCommandQueue()->commandBuffer()->renderCommandEncoderWithDescriptor(pass);
             // The mismatch can show only here: the pipeline is made for RGBA16Float before any
             // pass is known, and the encoder belongs to a pass that renders to RGBA8Unorm.
             e->setRenderPipelineState(p.get());
             e->endEncoding();
         }, "differs from the pass"},
        {"index offset", [](MTLDevice& d) {
             Strong<MTLLibrary> lib = d.newLibraryWithSource(kFixtureSource, MTLCompileOptions(), nullptr);
             MTLRenderPipelineDescriptor pd;
             pd.vertexFunction = lib->newFunctionWithName("testVertex");
             pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
             Strong<MTLRenderPipelineState> p = d.newRenderPipelineStateWithDescriptor(pd, nullptr);
             Strong<MTLTexture> t = MakeTexture(d, MTLPixelFormatRGBA8Unorm, 2, 2);
             Strong<MTLBuffer> indices = d.newBufferWithLength(12, 0);
             MTLRenderPassDescriptor pass;
             pass.colorAttachments[0].texture = t;
             Strong<MTLRenderCommandEncoder> e = d.newCommandQueue()->commandBuffer()->renderCommandEncoderWithDescriptor(pass);
             e->setRenderPipelineState(p.get());
             // Offset 1 is no multiple of the two bytes of a 16-bit index. The range would fit,
             // since 1 + 3 * 2 = 7 is within the 12 bytes, so alignment is the one rule broken.
             e->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, 3, MTLIndexTypeUInt16, indices.get(), 1);
             e->endEncoding();
         }, "multiple of the index size"},
    };
    for (const Case& c : cases)
    {
        // A new device for each row keeps the rows' messages apart, so front() belongs to this
        // row. It also keeps the fixture's own device free of violations, which TearDown checks.
        Strong<MTLDevice> d = Strong<MTLDevice>::Adopt(new MTLDevice(StepConfig()));
        c.run(*d);
        const std::vector<std::string> v = d->Violations();
        // Has to stop the test when the list is empty, because the next line takes its first
        // element.
        ASSERT_FALSE(v.empty()) << c.name;
        EXPECT_NE(v.front().find(c.expected), std::string::npos) << c.name << ": " << v.front();
    }
}

// Covers how functions are found in source text, and calls that answer with null instead of a
// violation. TearDown confirms that none of them was reported as a broken rule.
TEST_F(MetalTest, LibrariesFindDeclarationsAndInjectedFaultsFail)
{
    // The scan has to cope with repeated spaces, with a space before the parenthesis and with a
    // return type that is a structure. It must pass over fragmentish, which begins with the word
    // fragment but is an ordinary function without a stage qualifier.
    Strong<MTLLibrary> lib = device->newLibraryWithSource("struct V { float4 p; };\nkernel void  grow (device float* d) {}\nvertex V vmain(uint i) {}\n"
                                                          "float fragmentish(float x);\n", MTLCompileOptions(), nullptr);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->functionNames(), (std::vector<std::string>{"grow", "vmain"}));
    EXPECT_FALSE(lib->newFunctionWithName("missing"));
    EXPECT_EQ(lib->newFunctionWithName("grow")->functionType(), static_cast<uint32_t>(MTLFunctionTypeKernel));
    NSError error;
    // An #error line makes compilation fail: the library is null and the error object carries a
    // description.
    EXPECT_FALSE(device->newLibraryWithSource("#error nope", MTLCompileOptions(), &error));
    EXPECT_FALSE(error.localizedDescription.empty());
    // The count is used up by failing calls: the next allocation returns null and the one after it
    // succeeds. The zero-length request further down fails without any injected fault.
    device->Config().failingBufferCount = 1;
    EXPECT_FALSE(device->newBufferWithLength(16, 0));
    EXPECT_TRUE(device->newBufferWithLength(16, 0));
    EXPECT_FALSE(device->newBufferWithLength(0, 0));
    EXPECT_EQ(MTLFrameworkBundle::Get()->classNamed("MTLNoSuchDescriptor"), nullptr);
    const MTLClass* vertexClass = MTLFrameworkBundle::Get()->classNamed("MTLVertexDescriptor");
    EXPECT_NE(MTLNewDescriptor<MTLVertexDescriptor>(vertexClass), nullptr);
    EXPECT_EQ(MTLNewDescriptor<MTLSamplerDescriptor>(vertexClass), nullptr); // a class makes its own type only
    EXPECT_EQ(MTLNewDescriptor<MTLVertexDescriptor>(nullptr), nullptr);
    // An 8x4 texture has the levels 8x4, 4x2, 2x1 and 1x1, four in all. The longer side decides
    // the count, and the shorter one stays at 1 once it gets there.
    EXPECT_EQ(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLFrameworkBundle::Get()->classNamed("MTLTextureDescriptor"), MTLPixelFormatRGBA8Unorm, 8, 4, true)->mipmapLevelCount, 4u);
}

// The GPU thread runs handlers on itself and drawables go to the frame sink once presented.
TEST(MetalGpuTest, GpuThreadCompletesAndPresentsDrawables)
{
    // The default configuration is used here in place of step mode, so committed work runs without
    // the test stepping it, and the test has to wait for it.
    Strong<MTLDevice> device = Strong<MTLDevice>::Adopt(new MTLDevice());
    Strong<CAMetalLayer> layer = Strong<CAMetalLayer>::Adopt(new CAMetalLayer());
    layer->device = device.get();
    layer->SetDrawableSize(2, 2);
    layer->maximumDrawableCount = 2;
    // Atomic because the sink stores it on the GPU thread while the test reads it on its own.
    std::atomic<uint32_t> sunk{0};
    layer->SetFrameSink([&](const MTLTexture& t) {
        uint32_t pixel;
        memcpy(&pixel, t.Texel(0, 0, 0, 1, 1), 4);
        sunk = pixel;
    });
    // Takes both drawables the layer may hand out. The second stays held to the end of the test,
    // so a later success must come from the first one having returned to the layer.
    Strong<MTLDrawable> first = layer->nextDrawable(), second = layer->nextDrawable();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(layer->nextDrawable()); // both in use
    Strong<MTLCommandBuffer> buffer = device->newCommandQueue()->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = Strong<MTLTexture>(first->texture());
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].storeAction = MTLStoreActionStore;
    pass.colorAttachments[0].clearColor = {0.0, 0.0, 1.0, 1.0};
    buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    buffer->presentDrawable(first.get());
    // The command buffer holds the drawable until it is presented. Dropping the test's own
    // reference lets it go back to the layer afterwards, which the last nextDrawable call depends
    // on.
    first.reset();
    buffer->commit();
    buffer->waitUntilCompleted();
    // Waiting for completion covers the present too: the count is already 1 and the sink has run
    // by the time the wait returns.
    EXPECT_EQ(layer->PresentedCount(), 1u);
    EXPECT_EQ(sunk.load(), 0xFF0000FFu); // BGRA bytes of blue
    // The first drawable is free again; with the second still held and a maximum of two, this
    // could not succeed otherwise.
    EXPECT_TRUE(layer->nextDrawable());
    EXPECT_TRUE(device->Violations().empty());
}

// A factory makes each library's native from that library's text: its definitions and the offsets of
// the constants it reads there, so variants of one entry name differ.
TEST_F(MetalTest, FactoryNativesFollowTheirLibrarysDefinitionsAndLayout)
{
    MTLRegisterNativeFragmentFactory("factoryFragment", [](const std::string& source) -> MTLNativeFragmentFunction {
        // The text is parsed once, when the library's function gets its native, and not for each
        // fragment. What the shading needs from the result is copied out below.
        const MTLShadingLayout layout = MTLParseShadingLayout(source);
        auto it = layout.members.find("_Tint");
        // A null result means that this library has no native for the name. The function itself
        // still exists, as the last case checks.
        if (it == layout.members.end())
            return nullptr;
        // The member's place and the flag are plain values, and the returned function captures
        // copies of them. The layout is a local that ends with this call, so capturing a reference
        // to it would dangle.
        const MTLShadingLayout::Member at = it->second;
        const bool doubled = layout.Defined("DOUBLE");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut&, float color[4]) {
            // For the source below this reads 16 bytes at offset 64 of buffer 1.
            memcpy(color, in.Bytes(at.buffer) + at.offset, 16);
            if (doubled)
                for (int32_t c = 0; c < 4; ++c)
                    color[c] *= 2.0f;
        };
    });
    // A float4x4 takes 64 bytes, so _Tint begins at offset 64. The structure line names the buffer
    // for its members, and the number after each @ is that member's offset.
    const std::string plain = "struct G // [[buffer(1)]]\n{\n    float4x4 m; // @0\n    float4 _Tint; // @64\n};\n"
                              "fragment float4 factoryFragment(constant G& g [[buffer(1)]], texture2d<float> _MainTex [[texture(3)]]);\n";
    const MTLShadingLayout layout = MTLParseShadingLayout(plain);
    EXPECT_EQ(layout.textures.at("_MainTex"), 3u);
    EXPECT_EQ(layout.members.at("m").offset, 0u);
    // 20 floats are 80 bytes: 16 for the matrix and four for _Tint. Byte offset 64 is float 64 / 4
    // = 16, so element 16 is the tint's red and element 19 its alpha.
    float bytes[20] = {};
    bytes[16] = 0.25f, bytes[19] = 0.5f;
    Strong<MTLBuffer> constants = device->newBufferWithBytes(bytes, sizeof(bytes), 0);
    // Cleared, so that buffers and textures which are not set count as missing. The native is
    // called directly, without a pipeline or a draw.
    MTLNativeStageInput in = {};
    in.buffers[1] = constants.get();
    struct Case
    {
        std::string source;
        bool native;
        float red;
    };
    // The second source is the first with a definition in front, so only the doubling differs: red
    // goes from 0.25 to 0.5. The third declares the entry name without the member, which makes the
    // factory decline.
    const Case cases[] = {{plain, true, 0.25f}, {"#define DOUBLE 1\n" + plain, true, 0.5f}, {"fragment float4 factoryFragment();\n", false, 0.0f}};
    for (const Case& c : cases)
    {
        Strong<MTLLibrary> library = device->newLibraryWithSource(c.source, MTLCompileOptions(), nullptr);
        Strong<MTLFunction> function = library->newFunctionWithName("factoryFragment");
        ASSERT_TRUE(function);
        ASSERT_EQ(function->nativeFragment() != nullptr, c.native) << c.source;
        if (!c.native)
            continue;
        float color[4] = {};
        (*function->nativeFragment())(in, MTLNativeVertexOut{}, color);
        EXPECT_FLOAT_EQ(color[0], c.red);
        // The stored alpha, 0.5, is twice the red, 0.25. Doubling changes both to 1.0 and 0.5, so
        // the ratio holds in either case.
        EXPECT_FLOAT_EQ(color[3], 2.0f * c.red);
    }
}

// Compared texels weigh as bilinear filtering weighs them; a missing texture leaves everything lit.
TEST_F(MetalTest, CompareSamplingFiltersTheComparisonsOfFourTexels)
{
    // Two texels side by side with the depths 0.25 and 0.75. Their centres lie at u = 0.25 and u =
    // 0.75, where filtering gives one texel the whole weight.
    MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float, 2, 1, false);
    d.usage = MTLTextureUsageShaderRead;
    Strong<MTLTexture> depth = device->newTextureWithDescriptor(d);
    const float texels[2] = {0.25f, 0.75f};
    memcpy(depth->Texel(0, 0, 0, 0, 0), &texels[0], 4);
    memcpy(depth->Texel(0, 0, 0, 1, 0), &texels[1], 4);
    MTLNativeStageInput in = {};
    in.textures[0] = depth.get();
    const uint32_t lessEqual = MTLCompareFunctionLessEqual, greaterEqual = MTLCompareFunctionGreaterEqual;
    // The reference stands on the left of the comparison: 0.5 <= 0.25 fails and gives 0, while 0.5
    // <= 0.75 passes and gives 1. No sampler is bound yet, and the comparison is filtered.
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.25f, 0.5f, 0.5f, lessEqual), 0.0f);
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.75f, 0.5f, 0.5f, lessEqual), 1.0f);
    // Halfway between the texels the two outcomes 0 and 1 average to 0.5. Averaging the depths
    // first would compare 0.5 <= 0.5 and give 1, so this tells the two methods apart.
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.5f, 0.5f, 0.5f, lessEqual), 0.5f);
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.25f, 0.5f, 0.5f, greaterEqual), 1.0f);
    EXPECT_FLOAT_EQ(in.SampleCompare(1, 0.5f, 0.5f, 0.5f, lessEqual), 1.0f);
    // A nearest sampler compares the texel the point lies in alone.
    Strong<MTLSamplerState> nearest = device->newSamplerStateWithDescriptor(MTLSamplerDescriptor());
    in.samplers[0] = nearest.get();
    // 0.45 * 2 = 0.9 lies in texel 0 and 0.55 * 2 = 1.1 in texel 1. The answer jumps from 0 to 1
    // between them, where filtering would give values near one half. A default sampler descriptor
    // is what selects nearest.
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.45f, 0.5f, 0.5f, lessEqual), 0.0f);
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.55f, 0.5f, 0.5f, lessEqual), 1.0f);
}

// A repeating sampler wraps a coordinate past either edge round to the texel it stands for; a clamping one
// keeps the edge texel.
TEST_F(MetalTest, SamplingWrapsOrClampsOutsideTheTexture)
{
    // The width of 3 is not a power of two, so wrapping needs a true remainder; masking bits would
    // pick wrong columns.
    Strong<MTLTexture> texture = MakeTexture(*device, MTLPixelFormatRGBA8Unorm, 3, 2);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
        {
            // Red tells the column (0, 100 or 200) and green the row (0 or 200), so a single
            // sample shows which texel was picked.
            const uint8_t texel[4] = {static_cast<uint8_t>(x * 100), static_cast<uint8_t>(y * 200), 0, 255};
            memcpy(texture->Texel(0, 0, 0, x, y), texel, 4);
        }
    MTLSamplerDescriptor repeat;
    repeat.sAddressMode = repeat.tAddressMode = MTLSamplerAddressModeRepeat;
    Strong<MTLSamplerState> repeating = device->newSamplerStateWithDescriptor(repeat);
    Strong<MTLSamplerState> clamping = device->newSamplerStateWithDescriptor(MTLSamplerDescriptor());
    MTLNativeStageInput in = {};
    in.textures[0] = texture.get();
    // Repeating keeps the fraction of the coordinate: u = -0.2 becomes 0.8, and 0.8 * 3 = 2.4 is
    // column 2, whereas clamping gives column 0. For v = 1.75 the fraction 0.75 * 2 = 1.5 is row
    // 1, and clamping also ends in row 1. The first row lies inside the texture, so both samplers
    // must agree there.
    struct Case
    {
        float u, v;
        uint32_t repeatedX, repeatedY, clampedX, clampedY;
    } cases[] = {{0.5f, 0.25f, 1, 0, 1, 0}, {-0.2f, 0.25f, 2, 0, 0, 0}, {1.2f, 0.75f, 0, 1, 2, 1}, {2.5f, -0.25f, 1, 1, 2, 0}, {-1.5f, 1.75f, 1, 1, 0, 1}};
    for (const Case& c : cases)
    {
        float out[4];
        in.samplers[0] = repeating.get();
        in.Sample(0, c.u, c.v, out);
        EXPECT_FLOAT_EQ(out[0], c.repeatedX * 100 / 255.0f) << c.u << ", " << c.v;
        EXPECT_FLOAT_EQ(out[1], c.repeatedY * 200 / 255.0f) << c.u << ", " << c.v;
        in.samplers[0] = clamping.get();
        in.Sample(0, c.u, c.v, out);
        EXPECT_FLOAT_EQ(out[0], c.clampedX * 100 / 255.0f) << c.u << ", " << c.v;
        EXPECT_FLOAT_EQ(out[1], c.clampedY * 200 / 255.0f) << c.u << ", " << c.v;
    }
}

namespace
{
// Draws the clip-space triangles (x, y, z) into the pass with the functions, depth greater-or-equal and written.
void DrawTriangles(MTLDevice& device, const MTLRenderPassDescriptor& pass, const char* fragment, const std::vector<float>& xyz, const float constant[4])
{
    // The fixture source already declares testFragment. Another name gets a declaration of its own
    // appended, because a library offers only the functions its text declares. Its native must
    // have been registered by the caller.
    const std::string own = strcmp(fragment, "testFragment") == 0 ? std::string() : std::string("fragment float4 ") + fragment + "();\n";
    Strong<MTLLibrary> library = device.newLibraryWithSource(kFixtureSource + own, MTLCompileOptions(), nullptr);
    // A fatal assertion leaves only this helper, not the calling test, and it needs a function
    // that returns void. After a failure here the caller's own checks still run.
    ASSERT_TRUE(library);
    MTLRenderPipelineDescriptor pd;
    pd.vertexFunction = library->newFunctionWithName("testVertex");
    pd.fragmentFunction = library->newFunctionWithName(fragment);
    // The pipeline copies its colour formats from the pass and puts 0 where no texture is
    // attached. The two therefore agree for one target, for several, and for a depth-only pass
    // that has none.
    for (int32_t i = 0; i < 8; ++i)
        pd.colorAttachments[i].pixelFormat = pass.colorAttachments[i].texture ? pass.colorAttachments[i].texture->pixelFormat() : 0;
    // Fixed, so the pass must carry a depth attachment in this format.
    pd.depthAttachmentPixelFormat = MTLPixelFormatDepth32Float;
    pd.hasVertexDescriptor = true;
    // Three floats a vertex: z is the depth under test, and w is filled in as 1, so z is not
    // altered by the division. The stride of 12 and the vertex count below both follow from the
    // three floats.
    pd.vertexDescriptor.attributes[0] = {MTLVertexFormatFloat3, 0, 1};
    pd.vertexDescriptor.layouts[1].stride = 12;
    Strong<MTLRenderPipelineState> pipeline = device.newRenderPipelineStateWithDescriptor(pd, nullptr);
    ASSERT_TRUE(pipeline);
    MTLDepthStencilDescriptor dd;
    // Depth is reversed here: larger values are nearer, so a pass should clear to 0 for the first
    // triangles to show.
    dd.depthCompareFunction = MTLCompareFunctionGreaterEqual;
    dd.depthWriteEnabled = true;
    Strong<MTLDepthStencilState> depth = device.newDepthStencilStateWithDescriptor(dd);
    Strong<MTLBuffer> vertices = device.newBufferWithBytes(xyz.data(), xyz.size() * 4, 0);
    Strong<MTLBuffer> constants = device.newBufferWithBytes(constant, 16, 0);
    Strong<MTLCommandBuffer> buffer = device.newCommandQueue()->commandBuffer();
    Strong<MTLRenderCommandEncoder> encoder = buffer->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(pipeline.get());
    encoder->setDepthStencilState(depth.get());
    // Triangles have to be wound clockwise on screen, Metal's default front face, or they are
    // dropped and nothing is drawn.
    encoder->setCullMode(MTLCullModeBack);
    encoder->setVertexBuffer(vertices.get(), 0, 1);
    encoder->setFragmentBuffer(constants.get(), 0, 0);
    encoder->drawPrimitives(MTLPrimitiveTypeTriangle, 0, static_cast<uint32_t>(xyz.size() / 3));
    encoder->endEncoding();
    buffer->commit();
    // Runs the pass before returning, so the caller can read the targets at once.
    device.CompleteAll();
}

// The left half of the target as two clockwise triangles at depth z.
std::vector<float> LeftHalf(float z) { return {-1, 1, z, 0, 1, z, -1, -1, z, -1, -1, z, 0, 1, z, 0, -1, z}; }
} // namespace

// A depth-only pass (a shadow map): the caster's depth lands where it covers and the clear stays elsewhere,
// so a receiver's compare sampling is shadowed behind the caster only; a second pass that loads the map
// keeps it, one that clears starts over.
TEST_F(MetalTest, DepthOnlyPassesKeepTheCastersDepthForCompareSampling)
{
    RegisterFixtureNatives();
    Strong<MTLTexture> map = MakeTexture(*device, MTLPixelFormatDepth32Float, 4, 4);
    // No colour texture is attached, so the fragment's colour goes nowhere and depth is the pass's
    // whole result. That is also why the constant handed to the draws can be all zeros.
    MTLRenderPassDescriptor pass;
    pass.depthAttachment.texture = map;
    pass.depthAttachment.loadAction = MTLLoadActionClear;
    pass.depthAttachment.storeAction = MTLStoreActionStore;
    pass.depthAttachment.clearDepth = 0.0; // reversed depth: the far end
    const float none[4] = {};
    DrawTriangles(*device, pass, "testFragment", LeftHalf(0.75f), none);
    MTLNativeStageInput in = {};
    in.textures[0] = map.get();
    // Lit means that the receiver's depth is at least the stored one. Under the caster 0.5 >= 0.75
    // fails and gives shadow, and 0.8 >= 0.75 passes. Beside it the cleared 0 lets 0.5 pass.
    const uint32_t lit = MTLCompareFunctionGreaterEqual;
    // Texel centres: x 0.125 under the caster, 0.875 beside it.
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.125f, 0.5f, 0.5f, lit), 0.0f);
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.125f, 0.5f, 0.8f, lit), 1.0f); // a receiver nearer the light than the caster
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.875f, 0.5f, 0.5f, lit), 1.0f);
    // A caster behind the first fails the depth test where they overlap.
    pass.depthAttachment.loadAction = MTLLoadActionLoad;
    // 0.25 >= 0.75 fails, so the loaded map keeps 0.75 and the receiver at 0.5 stays in shadow.
    // Had the second caster replaced the first, 0.5 >= 0.25 would light it.
    DrawTriangles(*device, pass, "testFragment", LeftHalf(0.25f), none);
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.125f, 0.5f, 0.5f, lit), 0.0f);
    pass.depthAttachment.loadAction = MTLLoadActionClear;
    // The same caster after a clear: 0.25 >= 0 passes and is stored, and the receiver at 0.5 is
    // now in front of it and lit.
    DrawTriangles(*device, pass, "testFragment", LeftHalf(0.25f), none);
    EXPECT_FLOAT_EQ(in.SampleCompare(0, 0.125f, 0.5f, 0.5f, lit), 1.0f);
}

// A function with several outputs gives each attachment its own colour; one that writes depth is
// depth-tested on the depth it gives, not the triangle's, and a failed test leaves the colour alone.
TEST_F(MetalTest, FragmentTargetsWriteEachAttachmentAndTheirOwnDepth)
{
    RegisterFixtureNatives();
    // Registers two variants that differ only in whether they give a depth. The flag returned next
    // to the function announces this, so the depth test can wait for the function's value.
    for (const bool writesDepth : {false, true})
        MTLRegisterNativeFragmentTargetsFactory(writesDepth ? "testDepthOut" : "testTwoOut", [writesDepth](const std::string&) {
            return MTLNativeFragmentTargets{[writesDepth](const MTLNativeStageInput& in, const MTLNativeVertexOut&, MTLNativeFragmentOut& out) {
                float c[4];
                memcpy(c, in.Bytes(0), 16);
                memcpy(out.colors[0], c, 16);
                // Only the first channel of the second output is set. The checks below expect 0, 0
                // and 1 in the others, so the outputs must start out as opaque black.
                out.colors[1][0] = c[1];
                if (writesDepth)
                    out.depth = c[3];
            },
                writesDepth};
        });
    // 32-bit float targets store the colours without rounding, which is what allows whole vectors
    // to be compared for equality.
    Strong<MTLTexture> first = MakeTexture(*device, MTLPixelFormatRGBA32Float, 4, 4), second = MakeTexture(*device, MTLPixelFormatRGBA32Float, 4, 4);
    Strong<MTLTexture> depth = MakeTexture(*device, MTLPixelFormatDepth32Float, 4, 4);
    MTLRenderPassDescriptor pass;
    for (int32_t i = 0; i < 2; ++i)
    {
        pass.colorAttachments[i].texture = i == 0 ? first : second;
        pass.colorAttachments[i].loadAction = MTLLoadActionClear;
        pass.colorAttachments[i].storeAction = MTLStoreActionStore;
    }
    pass.depthAttachment.texture = depth;
    pass.depthAttachment.loadAction = MTLLoadActionClear;
    pass.depthAttachment.storeAction = MTLStoreActionStore;
    pass.depthAttachment.clearDepth = 0.0;
    // Reads a texel of row 1: column 0 lies under the triangles and column 3 outside them. For the
    // depth texture only the first of the four values is used.
    auto read = [](const MTLTexture& t, uint32_t x) {
        float texel[4];
        t.ReadTexel(0, 0, 0, x, 1, 0, texel);
        return std::vector<float>(texel, texel + 4);
    };
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    DrawTriangles(*device, pass, "testTwoOut", LeftHalf(0.5f), colour);
    EXPECT_EQ(read(*first, 0), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(read(*second, 0), (std::vector<float>{0.5f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(read(*first, 3), (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f})); // the clear colour
    EXPECT_FLOAT_EQ(read(*depth, 0)[0], 0.5f);

    // The triangle lies at 0.9, in front of what is stored; the function's depth decides.
    pass.colorAttachments[0].loadAction = pass.colorAttachments[1].loadAction = pass.depthAttachment.loadAction = MTLLoadActionLoad;
    // The alpha doubles as the depth that testDepthOut gives: 0.25 for the first draw and 0.625
    // for the second.
    const float behind[4] = {1.0f, 1.0f, 1.0f, 0.25f}, front[4] = {0.0f, 0.0f, 1.0f, 0.625f};
    // The triangle's 0.9 would pass against the stored 0.5, but the function's 0.25 does not, so
    // both colour and depth keep their values.
    DrawTriangles(*device, pass, "testDepthOut", LeftHalf(0.9f), behind);
    EXPECT_EQ(read(*first, 0), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_FLOAT_EQ(read(*depth, 0)[0], 0.5f);
    // The reverse case: the triangle's 0.1 would fail against 0.5, while the function gives 0.625,
    // which passes and is stored. Testing early on the triangle's depth would lose this draw.
    DrawTriangles(*device, pass, "testDepthOut", LeftHalf(0.1f), front);
    EXPECT_EQ(read(*first, 0), (std::vector<float>{0.0f, 0.0f, 1.0f, 0.625f}));
    EXPECT_FLOAT_EQ(read(*depth, 0)[0], 0.625f);
}

// A large draw is shaded in bands of rows on several threads; every pixel sees its triangles' depth tests
// and blends in draw order, so the result is the one thread's to the byte.
TEST(MetalRasterTest, BandsOnSeveralThreadsDrawWhatOneThreadDraws)
{
    // The colour travels as varying 0, so it is interpolated across the triangle, and the bands
    // must compute the same interpolated values as a single thread for the bytes to match.
    MTLRegisterNativeVertexFunction("bandVertex", [](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
        in.Attribute(0, vertex, instance, out.position);
        in.Attribute(1, vertex, instance, out.varyings[0]);
    });
    MTLRegisterNativeFragmentFunction("bandFragment",
        [](const MTLNativeStageInput&, const MTLNativeVertexOut& in, float color[4]) { memcpy(color, in.varyings[0], 16); });
    const char* const source = "vertex float4 bandVertex(uint vid [[vertex_id]]) { return 0; }\n"
                               "fragment half4 bandFragment(float4 c) { return half4(c); }\n";
    // Overlapping translucent triangles at scattered depths, so that order decides every covered pixel.
    std::vector<float> vertices;
    // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same vertices in each run,
    // so a failure can be repeated. Dividing by 2^32 brings the numbers into the range from 0 to
    // 1.
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0f; };
    for (int32_t i = 0; i < 3 * 60; ++i)
    {
        // Braces evaluate their entries from left to right, so the order of the random calls is
        // defined. Positions run from about -1.2 to 1.2, which puts some triangles partly outside
        // the clip volume. The alpha stays between 0.3 and 0.9, so no layer fully hides what lies
        // below it.
        const float v[8] = {next() * 2.4f - 1.2f, next() * 2.4f - 1.2f, next(), 1.0f, next(), next(), next(), 0.3f + 0.6f * next()};
        vertices.insert(vertices.end(), v, v + 8);
    }
    // samples > 1: multisampled targets whose colour is resolved, in bands too, into a target of one sample.
    auto draw = [&](uint32_t threads, uint32_t samples, std::vector<uint8_t>& colour, std::vector<uint8_t>& depth) {
        // The thread count is part of the device's configuration, so each draw builds its own
        // device and all objects that belong to it.
        MTLDeviceConfig config = StepConfig();
        config.rasterThreads = threads;
        Strong<MTLDevice> device = Strong<MTLDevice>::Adopt(new MTLDevice(config));
        Strong<MTLLibrary> library = device->newLibraryWithSource(source, MTLCompileOptions(), nullptr);
        ASSERT_TRUE(library);
        MTLRenderPipelineDescriptor pd;
        pd.vertexFunction = library->newFunctionWithName("bandVertex");
        pd.fragmentFunction = library->newFunctionWithName("bandFragment");
        pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
        pd.colorAttachments[0].blendingEnabled = true;
        pd.colorAttachments[0].sourceRGBBlendFactor = MTLBlendFactorSourceAlpha;
        pd.colorAttachments[0].destinationRGBBlendFactor = MTLBlendFactorOneMinusSourceAlpha;
        pd.depthAttachmentPixelFormat = MTLPixelFormatDepth32Float;
        // Has to match the sample count of both targets made below.
        pd.sampleCount = samples;
        pd.hasVertexDescriptor = true;
        pd.vertexDescriptor.attributes[0] = {MTLVertexFormatFloat4, 0, 1};
        pd.vertexDescriptor.attributes[1] = {MTLVertexFormatFloat4, 16, 1};
        // Eight floats a vertex: the position at byte 0 and the colour at byte 16, 32 bytes
        // together.
        pd.vertexDescriptor.layouts[1].stride = 32;
        Strong<MTLRenderPipelineState> pipeline = device->newRenderPipelineStateWithDescriptor(pd, nullptr);
        ASSERT_TRUE(pipeline);
        MTLDepthStencilDescriptor dd;
        dd.depthCompareFunction = MTLCompareFunctionLessEqual;
        dd.depthWriteEnabled = true;
        Strong<MTLDepthStencilState> depthState = device->newDepthStencilStateWithDescriptor(dd);
        Strong<MTLTexture> target = MakeTexture(*device, MTLPixelFormatRGBA8Unorm, 200, 300, samples);
        Strong<MTLTexture> depthTarget = MakeTexture(*device, MTLPixelFormatDepth32Float, 200, 300, samples);
        // With one sample this is the target itself under a second name, so the copy at the end
        // reads the final colours in both cases.
        Strong<MTLTexture> resolved = samples > 1 ? MakeTexture(*device, MTLPixelFormatRGBA8Unorm, 200, 300) : target;
        Strong<MTLBuffer> buffer = device->newBufferWithBytes(vertices.data(), vertices.size() * sizeof(float), 0);
        Strong<MTLCommandBuffer> commands = device->newCommandQueue()->commandBuffer();
        MTLRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = MTLLoadActionClear;
        pass.colorAttachments[0].storeAction = samples > 1 ? MTLStoreActionStoreAndMultisampleResolve : MTLStoreActionStore;
        pass.colorAttachments[0].resolveTexture = samples > 1 ? resolved : nullptr;
        pass.depthAttachment.texture = depthTarget;
        pass.depthAttachment.loadAction = MTLLoadActionClear;
        pass.depthAttachment.storeAction = MTLStoreActionStore;
        Strong<MTLRenderCommandEncoder> encoder = commands->renderCommandEncoderWithDescriptor(pass);
        encoder->setRenderPipelineState(pipeline.get());
        encoder->setDepthStencilState(depthState.get());
        encoder->setVertexBuffer(buffer.get(), 0, 1);
        encoder->drawPrimitives(MTLPrimitiveTypeTriangle, 0, static_cast<uint32_t>(vertices.size() / 8));
        encoder->endEncoding();
        commands->commit();
        device->CompleteAll();
        EXPECT_TRUE(device->Violations().empty());
        // Copies the bytes out, since the device and its textures end with this call. A draw that
        // stopped at an assertion leaves the vectors empty, which the size check below catches.
        colour.assign(resolved->Texel(0, 0, 0, 0, 0), resolved->Texel(0, 0, 0, 0, 0) + resolved->levelImageBytes(0));
        depth.assign(depthTarget->Texel(0, 0, 0, 0, 0), depthTarget->Texel(0, 0, 0, 0, 0) + depthTarget->levelImageBytes(0));
    };
    for (uint32_t samples : {1u, 4u})
    {
        std::vector<uint8_t> oneColour, oneDepth, bandedColour, bandedDepth;
        draw(1, samples, oneColour, oneDepth);
        draw(4, samples, bandedColour, bandedDepth);
        ASSERT_EQ(oneColour.size(), 200u * 300u * 4u);
        EXPECT_GT(std::count(oneColour.begin(), oneColour.end(), 0), 0) << samples << " samples";
        // A pixel that still has the clear colour, opaque black, holds three zero bytes out of
        // four. An empty target would count 75 percent zeros, so staying under half shows that
        // enough was drawn to compare.
        EXPECT_LT(std::count(oneColour.begin(), oneColour.end(), 0), static_cast<std::ptrdiff_t>(oneColour.size() / 2))
            << "the triangles cover most of the target, " << samples << " samples";
        // Compared as a plain condition, so a mismatch prints the sample count and not 240,000
        // bytes.
        EXPECT_TRUE(oneColour == bandedColour) << samples << " samples";
        EXPECT_TRUE(oneDepth == bandedDepth) << samples << " samples";
    }
}

// A pixel's samples are drawn alike but blend with what each holds, and a combined depth-stencil target takes
// the depth in every sample beside the stencil it had.
TEST_F(MetalTest, EachSampleBlendsWithItsOwnColourAndKeepsItsStencil)
{
    RegisterFixtureNatives();
    Strong<MTLLibrary> library = device->newLibraryWithSource(kFixtureSource, MTLCompileOptions(), nullptr);
    ASSERT_TRUE(library);
    constexpr uint32_t kSamples = 4;
    Strong<MTLTexture> target = MakeTexture(*device, MTLPixelFormatRGBA8Unorm, 4, 4, kSamples);
    Strong<MTLTexture> depthTarget = MakeTexture(*device, MTLPixelFormatDepth32Float_Stencil8, 4, 4, kSamples);
    const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u;
    const float far = 1.0f;
    // Fills the samples directly: a draw without per-sample shading could not give the samples of
    // one pixel different colours.
    for (uint32_t s = 0; s < kSamples; ++s)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
            {
                // The left half's samples differ from each other, the right half's agree.
                const uint32_t stored = x < 2 && s >= 2 ? blue : red;
                memcpy(target->Texel(0, 0, s, x, y), &stored, 4);
                // The combined texel is used as a four-byte float depth with the stencil byte
                // behind it at index 4. The stencils run from 7 to 10, one value for each sample,
                // so writing one sample's stencil over another's would show.
                uint8_t* d = depthTarget->Texel(0, 0, s, x, y);
                memcpy(d, &far, 4);
                d[4] = static_cast<uint8_t>(7 + s);
            }
    MTLRenderPipelineDescriptor pd;
    pd.vertexFunction = library->newFunctionWithName("testVertex");
    pd.fragmentFunction = library->newFunctionWithName("testFragment");
    pd.sampleCount = kSamples;
    pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
    pd.colorAttachments[0].blendingEnabled = true;
    pd.colorAttachments[0].sourceRGBBlendFactor = MTLBlendFactorSourceAlpha;
    pd.colorAttachments[0].destinationRGBBlendFactor = MTLBlendFactorOneMinusSourceAlpha;
    // Depth and stencil share one texture, so the pipeline names the combined format for both, and
    // the pass attaches the same texture twice.
    pd.depthAttachmentPixelFormat = MTLPixelFormatDepth32Float_Stencil8;
    pd.stencilAttachmentPixelFormat = MTLPixelFormatDepth32Float_Stencil8;
    pd.hasVertexDescriptor = true;
    pd.vertexDescriptor.attributes[0] = {MTLVertexFormatFloat2, 0, 1};
    pd.vertexDescriptor.layouts[1].stride = 8;
    Strong<MTLRenderPipelineState> pipeline = device->newRenderPipelineStateWithDescriptor(pd, nullptr);
    ASSERT_TRUE(pipeline);
    MTLDepthStencilDescriptor dd;
    // The quad lies at z = 0, since its vertices have only x and y, and passes against the stored
    // 1. A second fragment at the same depth would fail, 0 < 0, so no sample could blend twice
    // along the triangles' shared edge.
    dd.depthCompareFunction = MTLCompareFunctionLess;
    dd.depthWriteEnabled = true;
    Strong<MTLDepthStencilState> depthState = device->newDepthStencilStateWithDescriptor(dd);
    const float quad[] = {-1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, -1};
    Strong<MTLBuffer> vertices = device->newBufferWithBytes(quad, sizeof(quad), 0);
    const float green[4] = {0.0f, 1.0f, 0.0f, 0.5f};
    Strong<MTLBuffer> constants = device->newBufferWithBytes(green, 16, 0);
    Strong<MTLCommandBuffer> buffer = device->newCommandQueue()->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    // Loading is essential in all three attachments: the test is about blending with, and
    // preserving, what was written into the samples above.
    pass.colorAttachments[0].loadAction = MTLLoadActionLoad;
    pass.colorAttachments[0].storeAction = MTLStoreActionStore;
    pass.depthAttachment.texture = depthTarget;
    pass.depthAttachment.loadAction = MTLLoadActionLoad;
    pass.depthAttachment.storeAction = MTLStoreActionStore;
    pass.stencilAttachment.texture = depthTarget;
    pass.stencilAttachment.loadAction = MTLLoadActionLoad;
    pass.stencilAttachment.storeAction = MTLStoreActionStore;
    Strong<MTLRenderCommandEncoder> encoder = buffer->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(pipeline.get());
    encoder->setDepthStencilState(depthState.get());
    encoder->setVertexBuffer(vertices.get(), 0, 1);
    encoder->setFragmentBuffer(constants.get(), 0, 0);
    encoder->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
    encoder->endEncoding();
    buffer->commit();
    device->CompleteAll();
    // Half green over red, and over blue: half of each channel, and the source's alpha.
    const uint32_t overRed = 0x80008080u, overBlue = 0x80808000u;
    for (uint32_t s = 0; s < kSamples; ++s)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
            {
                uint32_t colour;
                memcpy(&colour, target->Texel(0, 0, s, x, y), 4);
                // Samples 2 and 3 of the left half must show the blend over blue while samples 0
                // and 1 of the same pixels show it over red. Blending once and copying the result
                // to all samples would fail here.
                EXPECT_EQ(colour, x < 2 && s >= 2 ? overBlue : overRed) << "sample " << s << " at " << x << "," << y;
                const uint8_t* d = depthTarget->Texel(0, 0, s, x, y);
                float depth;
                memcpy(&depth, d, 4);
                EXPECT_EQ(depth, 0.0f) << "sample " << s;
                // The new depth fills the first four bytes only; the stencil behind it has to
                // survive although it shares the texel.
                EXPECT_EQ(d[4], 7 + s) << "sample " << s;
            }
}
