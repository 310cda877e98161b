#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Lighting/GUIElementLayer.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Platform/Services/ScreenManager.h"

namespace
{
std::vector<int> s_Drawn;
std::vector<bool> s_SRGBAtDraw;

class SRGBDevice final : public TraceGfxDevice
{
public:
    void SetSRGBWrite(bool enable) override { sRGB = enable; }
    bool GetSRGBWrite() override { return sRGB; }
    bool sRGB = true;
};

// An element class of the test's own: a fixed pixel rectangle, and a mark when drawn.
class RectElement : public GUIElement
{
public:
    RectElement(MemoryLabel label, ObjectCreationMode mode) : GUIElement(label, mode) {}
    Rectf GetScreenRect(const Rectf&) const override { return rect; }
    void RenderGUIElement(const Rectf&, Camera&) override
    {
        s_Drawn.push_back(mark);
        if (GfxDevice* device = GetGfxDevicePtr())
            s_SRGBAtDraw.push_back(device->GetSRGBWrite());
    }
    Rectf rect;
    int mark = 0;
};

class GUIElementLayerTest : public LightingTest
{
protected:
    void SetUp() override
    {
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 100;
        GetScreenRecord().screenHeight = 50;
        CreateScreenManager();
        const char* const classes[] = {"Transform", "Camera", "GUILayer", nullptr};
        GameObject* cameraObject = CreateGameObjectWithComponents("Camera", classes);
        made.push_back(cameraObject);
        camera = cameraObject->QueryComponent<Camera>();
        layer = cameraObject->QueryComponent<GUILayer>();
        s_Drawn.clear();
    }
    void TearDown() override
    {
        LightingTest::TearDown();
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    RectElement& Element(int mark, const Rectf& rect, float z, uint32_t layerIndex = 0)
    {
        const char* const classes[] = {"Transform", nullptr};
        GameObject* go = CreateGameObjectWithComponents("element", classes);
        made.push_back(go);
        go->SetLayer(layerIndex);
        TransformSetLocalPosition(*go->QueryComponent<Transform>(), Vector3f(0, 0, z));
        RectElement* e = static_cast<RectElement*>(ObjectAssignInstanceIDAndRegister(ProduceObjectOfClass<RectElement>(kMemBaseObject, kCreateObjectDefault)));
        e->rect = rect;
        e->mark = mark;
        go->AddComponentInternal(e);
        go->Activate();
        return *e;
    }
    ScreenRecord saved;
    Camera* camera = nullptr;
    GUILayer* layer = nullptr;
};
} // namespace

// Drawn by local z, smallest first, when the camera's mask holds the element's layer (layer 2 included);
// a removed element is gone at the next use.
TEST_F(GUIElementLayerTest, ElementsDrawInLocalZOrderWithinTheMask)
{
    Element(1, Rectf(0, 0, 10, 10), 3.0f);
    Element(2, Rectf(0, 0, 10, 10), -1.0f, 2);
    Element(3, Rectf(0, 0, 10, 10), 1.0f, 5);
    RectElement& gone = Element(4, Rectf(0, 0, 10, 10), 0.0f);
    gone.SetEnabled(false);
    RenderGUIElements(~(1u << 5), *camera, camera->GetScreenViewportRect());
    EXPECT_EQ(s_Drawn, (std::vector<int>{2, 1}));

    // Elements draw with sRGB writes off; the device's mode comes back afterwards.
    SRGBDevice device;
    SetGfxDevice(&device);
    s_SRGBAtDraw.clear();
    RenderGUIElements(~(1u << 5), *camera, camera->GetScreenViewportRect());
    SetGfxDevice(nullptr);
    EXPECT_EQ(s_SRGBAtDraw, (std::vector<bool>{false, false}));
    EXPECT_TRUE(device.sRGB);
}

// Edges: the right and top edges are outside. The greatest local z wins; layer 2 never takes a hit, nor
// does a point outside the camera's viewport.
TEST_F(GUIElementLayerTest, HitTestsFindTheFrontElementUnderThePoint)
{
    RectElement& back = Element(1, Rectf(10, 10, 20, 20), 1.0f);
    RectElement& front = Element(2, Rectf(20, 20, 20, 20), 5.0f);
    Element(3, Rectf(0, 0, 100, 50), 9.0f, 2);
    struct Case
    {
        Vector2f point;
        GUIElement* expected;
    };
    const Case cases[] = {
        {{10, 10}, &back},
        {{29.5f, 29.5f}, &front},
        {{30, 15}, nullptr}, // back's right edge
        {{15, 30}, nullptr}, // back's top edge
        {{39.9f, 39.9f}, &front},
        {{-1, 5}, nullptr},
        {{100, 5}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        EXPECT_EQ(HitTestGUIElements(*layer, c.point), c.expected);
    }
}

// The registry's set takes its nodes from a pool of its own, kept for the process.
TEST_F(GUIElementLayerTest, RegisteredElementsTakeTheirNodesFromTheirOwnPool)
{
    Element(1, Rectf(0, 0, 10, 10), 0.0f);
    EXPECT_EQ(GetRegisteredGUIElementCount(), 1);
    const FixedSizeBlockAllocator* pool = GetGUIElementNodePool();
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->name, "mempoolalloc");
    EXPECT_EQ(pool->label, kMemPoolAlloc);
    EXPECT_EQ(pool->blockSize, 0x8000u);
    EXPECT_EQ(pool->blockAlignment, 16u);
    EXPECT_FALSE(pool->blocks.empty());
}

// The registry is the GUI layer class's: made by its initialisation, gone with its clean-up.
TEST_F(GUIElementLayerTest, TheRegistryLivesWithTheLayerClass)
{
    EXPECT_TRUE(GUIElementRegistryExists());
    ASSERT_EQ(GetRegisteredGUIElementCount(), 0);
    GUILayer::CleanupClass();
    EXPECT_FALSE(GUIElementRegistryExists());
    GUILayer::InitializeClass();
    EXPECT_TRUE(GUIElementRegistryExists());
    EXPECT_EQ(GetRegisteredGUIElementCount(), 0);
}
