// The texture caches pick their API from the shell's choice; failures print the OpenGL ES wording for
// both APIs and give no texture.
#include <gtest/gtest.h>

#include "Classes/Orvix/CVTextureCache.h"
#include "Host/Media/CoreVideo.h"
#include "Host/Metal/Metal.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
// What the console is given while it lives, kept off the console.
class ConsoleText
{
public:
    // Text is shared by every instance and emptied here, so a nested instance would wipe what the
    // outer one had gathered.
    ConsoleText()
    {
        s_Text.clear();
        m_Saved = GetConsoleHook();
        // The lambda captures nothing and can reach the text only because it is static. Each
        // message is cut to 255 characters plus the terminator, then appended, so several messages
        // run together in call order.
        SetConsoleHook([](int32_t, const char* format, va_list args) {
            char text[256];
            vsnprintf(text, sizeof(text), format, args);
            s_Text += text;
            return false;
        });
    }
    ~ConsoleText() { SetConsoleHook(m_Saved); }
    static std::string s_Text;

private:
    ConsoleHook m_Saved;
};
std::string ConsoleText::s_Text;

class CVTextureCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Saved = GetShellCallbacks().selectedRenderingAPI;
        GetShellCallbacks().selectedRenderingAPI = [] { return static_cast<int32_t>(apiMetal); };
    }
    // Runs even when an ASSERT ends a test early, so a test that took the device away cannot leave
    // later tests without one.
    void TearDown() override
    {
        GetShellCallbacks().selectedRenderingAPI = m_Saved;
        host::MTLSetSystemDefaultDeviceConfig(host::MTLDeviceConfig(), true);
    }
    int32_t (*m_Saved)() = nullptr;
};

TEST_F(CVTextureCacheTest, MetalReadableTargetsAreTheirPixelBuffers)
{
    std::shared_ptr<CVTextureCache> cache = CreateCVTextureCache();
    ASSERT_NE(cache, nullptr);
    std::shared_ptr<host::CVPixelBuffer> pixels;
    std::shared_ptr<CVTextureCacheTexture> texture = CreateReadableRTFromCVTextureCache(cache.get(), 8, 4, &pixels);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(pixels, nullptr);
    host::MTLTexture* metal = GetMetalTextureFromCVTextureCache(texture.get());
    ASSERT_NE(metal, nullptr);
    // The API-neutral handle is the Metal texture's pointer as an integer.
    EXPECT_EQ(GetTextureFromCVTextureCache(texture.get()), reinterpret_cast<uintptr_t>(metal));
    // Equal addresses, not equal contents: the first texel is the pixel buffer's own memory, so no
    // copy lies between them.
    EXPECT_EQ(metal->Texel(0, 0, 0, 0, 0), pixels->BaseAddress());
    EXPECT_EQ(metal->pixelFormat(), static_cast<uint32_t>(host::MTLPixelFormatBGRA8Unorm));
}

TEST_F(CVTextureCacheTest, FailuresPrintTheOpenGLESWordingAndGiveNothing)
{
    // Metal selected but no device: the cache cannot be made.
    host::MTLSetSystemDefaultDeviceConfig(host::MTLDeviceConfig(), false);
    {
        // The inner scope puts the previous hook back before the device returns and the second
        // capture begins.
        ConsoleText console;
        EXPECT_EQ(CreateCVTextureCache(), nullptr);
        // Searching back from position 0 can match only at the start, giving 0 or npos. The text
        // ends at the minus sign, so any negative code passes.
        EXPECT_EQ(ConsoleText::s_Text.rfind("Error at CVOpenGLESTextureCacheCreate: -", 0), 0u) << ConsoleText::s_Text;
    }
    host::MTLSetSystemDefaultDeviceConfig(host::MTLDeviceConfig(), true);
    std::shared_ptr<CVTextureCache> cache = CreateCVTextureCache();
    ASSERT_NE(cache, nullptr);
    ConsoleText console;
    // The cache is valid here, so the null image is what makes the call fail.
    EXPECT_EQ(CreateTextureFromCVTextureCache(cache.get(), nullptr, 4, 4), nullptr);
    EXPECT_EQ(ConsoleText::s_Text.rfind("Error at CVOpenGLESTextureCacheCreateTextureFromImage: -", 0), 0u) << ConsoleText::s_Text;
}
} // namespace
