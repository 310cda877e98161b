#include <gtest/gtest.h>

#include <string>

#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"

namespace
{
int32_t s_Seen = -1;
std::string s_Order;
void OnDeviceEvent(int32_t eventType)
{
    s_Seen = eventType;
    s_Order += "callback ";
}
void OnDeviceEventToo(int32_t) { s_Order += "second "; }
struct BracketDevice final : TraceGfxDevice
{
    void BeforePluginEvent() override { s_Order += "before "; }
    void AfterPluginEvent() override { s_Order += "after "; }
};
} // namespace

// The first registration of an identifier stays; both lookups find it; the graphics interface is there
// from the start, hands out event identifiers from 9 and learns the renderer from initialise events, and
// subscribed callbacks hear the device's events between its plug-in brackets.
TEST(GfxPluginInterfacesTest, RegistryAndGraphicsInterface)
{
    OrvixInterfaces* interfaces = GetPluginInterfaces();
    int first = 0, second = 0;
    interfaces->RegisterInterface(OrvixInterfaceGUID{5, 6}, &first);
    interfaces->RegisterInterfaceSplit(5, 6, &second);
    EXPECT_EQ(interfaces->GetInterfaceSplit(5, 6), &first);
    EXPECT_EQ(interfaces->GetInterface(OrvixInterfaceGUID{5, 7}), nullptr);
    EXPECT_EQ(interfaces->GetInterface(OrvixInterfaceGUID{4, 6}), nullptr);

    auto* graphics = static_cast<OrvixGraphicsInterface*>(interfaces->GetInterface(kOrvixGraphicsInterfaceGUID));
    ASSERT_NE(graphics, nullptr);
    // Identifiers are handed out once per process: a repeated run goes on from where the last one ended.
    static uint32_t nextID = 11;
    EXPECT_EQ(graphics->ReserveEventIDRange(2), nextID);
    EXPECT_EQ(graphics->ReserveEventIDRange(2), nextID + 2);
    nextID += 4;

    s_Order.clear();
    BracketDevice device;
    graphics->RegisterDeviceEventCallback(&OnDeviceEvent);
    graphics->RegisterDeviceEventCallback(&OnDeviceEventToo);
    device.NotifyPluginsOfDeviceEvent(0);
    EXPECT_EQ(s_Seen, 0);
    // Each subscriber between brackets of its own, in subscription order.
    EXPECT_EQ(s_Order, "before callback after before second after ");
    EXPECT_EQ(graphics->GetRenderer(), device.GetRenderer());
    graphics->UnregisterDeviceEventCallback(&OnDeviceEvent);
    graphics->UnregisterDeviceEventCallback(&OnDeviceEventToo);
    s_Seen = -1;
    s_Order.clear();
    // Without subscribers the device is not bracketed at all.
    device.NotifyPluginsOfDeviceEvent(1);
    EXPECT_EQ(s_Seen, -1);
    EXPECT_EQ(s_Order, "");
}

namespace
{
std::string s_Calls;
void HookEvent(int32_t event, void*) { s_Calls += "event " + std::to_string(event) + "\n"; }
uint32_t QueryYes(int32_t) { return s_Calls += "yes\n", 1u; }
uint32_t QueryNo(int32_t) { return s_Calls += "no\n", 2u; }
int32_t KeywordIndex(const char* name) { return std::string(name) == "_FANCY" ? 70 : -1; }
} // namespace

// Without extensions every question answers no; with them the modes combine the hooks' answers, and the
// reserved keywords and handled types come from the configuration and the records.
TEST(GfxPluginInterfacesTest, ExtensionHooksAndChecks)
{
    ResetShaderCompilerExtensions();
    uint64_t keywords[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    EXPECT_FALSE(QueryExtensions(8, 1));
    EXPECT_FALSE(KeywordsUseReservedKeyword(keywords));
    EXPECT_FALSE(ExtensionHandlesProgramType(4));

    AddShaderCompilerExtEventHook(ShaderCompilerExtEventHook{nullptr, &HookEvent, &QueryYes});
    AddShaderCompilerExtEventHook(ShaderCompilerExtEventHook{nullptr, nullptr, &QueryNo});
    s_Calls.clear();
    EXPECT_TRUE(QueryExtensions(8, 1));
    EXPECT_FALSE(QueryExtensions(8, 0));
    EXPECT_FALSE(QueryExtensions(8, 2));
    EXPECT_EQ(s_Calls, "yes\nno\nyes\nno\nyes\nno\n");
    s_Calls.clear();
    EXPECT_FALSE(QueryExtensions(8, 3));
    DispatchExtensionEvent(4, nullptr);
    EXPECT_EQ(s_Calls, "event 4\n");

    SetShaderKeywordIndexLookup(&KeywordIndex);
    GetShaderCompilerExtPluginConfigure().ReserveKeyword("_FANCY");
    GetShaderCompilerExtPluginConfigure().ReserveKeyword("_PLAIN");
    GetShaderCompilerExtPluginConfigure().ReserveKeyword(nullptr);
    uint64_t fancy[4] = {0, uint64_t(1) << 6, 0, 0}, plain[4] = {~0ull, ~(uint64_t(1) << 6), ~0ull, ~0ull};
    EXPECT_TRUE(KeywordsUseReservedKeyword(fancy));
    EXPECT_FALSE(KeywordsUseReservedKeyword(plain));

    AddShaderCompilerExtRecord(ShaderCompilerExtRecord{{}, 1u << 4, 1u << 1});
    EXPECT_TRUE(ExtensionHandlesProgramType(36)); // 36 mod 32
    EXPECT_FALSE(ExtensionHandlesProgramType(5));
    EXPECT_TRUE(ExtensionHandlesShaderKind(1));
    EXPECT_FALSE(ExtensionHandlesShaderKind(4));
    SetShaderKeywordIndexLookup(nullptr);
    ResetShaderCompilerExtensions();
}

// Shutdown takes the registry's entries and the configuration with it; the next start-up begins from the
// graphics interface alone and an empty configuration.
TEST(GfxPluginInterfacesTest, ShutdownDestroysTheRegistryAndTheConfiguration)
{
    int plugin = 0;
    GetPluginInterfaces()->RegisterInterfaceSplit(5, 60, &plugin);
    GetShaderCompilerExtPluginConfigure().SetGPUProgramMask(4);
    DestroyPluginInterfaces();
    CreatePluginInterfaces();
    OrvixInterfaces* interfaces = GetPluginInterfaces();
    EXPECT_EQ(interfaces->GetInterfaceSplit(5, 60), nullptr);
    EXPECT_NE(interfaces->GetInterface(kOrvixGraphicsInterfaceGUID), nullptr);
    EXPECT_EQ(GetShaderCompilerExtPluginConfigure().m_ProgramMask, 0u);
}
