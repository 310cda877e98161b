// The VR layer's own drawing on Mesa with the built shaders: the occlusion mesh masks what the lens hides
// in an eye texture, and the distortion mirror shows each eye through its grid in its half of the screen.
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Cameras/VR/VREyeTextures.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTargetClear.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The left half of the eye is hidden by the lens: two triangles over x 0..0.5.
const float kOcclusionVertices[] = {0, 0, 0.5f, 0, 0.5f, 1, 0, 1};
const uint16_t kOcclusionIndices[] = {0, 1, 2, 0, 2, 3};
void OcclusionMesh(int32_t, const float** vertices, const uint16_t** indices, int32_t* count)
{
    *vertices = kOcclusionVertices;
    *indices = kOcclusionIndices;
    *count = 6;
}

// A 2 x 2 grid over the whole eye whose texture coordinates run right to left: the eye is shown mirrored.
void MirroredGrid(int32_t, int32_t columns, int32_t rows, float* vertices, float* uvs, uint16_t* indices)
{
    ASSERT_EQ(columns, 2);
    ASSERT_EQ(rows, 2);
    const float xy[] = {0, 0, 1, 0, 0, 1, 1, 1};
    memcpy(vertices, xy, sizeof(xy));
    for (int v = 0; v < 4; ++v)
        uvs[v * 2] = 1.0f - xy[v * 2], uvs[v * 2 + 1] = xy[v * 2 + 1];
    const uint16_t triangles[] = {2, 0, 1, 1, 3, 2};
    memcpy(indices, triangles, sizeof(triangles));
}

int32_t s_MirrorMode = 0;
int32_t s_DepthFormatCode = 0;
int32_t Initialize(VRDeviceBlock* block, int32_t)
{
    block->depthFormatCode = s_DepthFormatCode;
    block->eyeWidth = block->eyeHeight = 4;
    block->setCount = 1;
    block->supportedLayouts = kVRLayoutSeparate;
    block->mirrorMode = s_MirrorMode;
    block->distortionColumns = block->distortionRows = 2;
    block->GetOcclusionMesh = &OcclusionMesh;
    block->GetDistortionMesh = &MirroredGrid;
    return 1;
}
bool Present(VRDevice*)
{
    return true;
}

class VRContentMesaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        SetGfxDevice(m_Device.get());
        SetRenderThreadGfxDevice(m_Device.get());
        m_Screen = GetScreenRecord();
        GetScreenRecord().screenWidth = GetScreenRecord().screenHeight = 4;
        CreateScreenManager();
        CreateFileSystem();
        ASSERT_TRUE(BuildAndLoadPlayerData("orvix-vr", m_Root));
        ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
        memset(&m_Descriptor, 0, sizeof(m_Descriptor));
        strcpy(m_Descriptor.name, "pixels");
        m_Descriptor.Initialize = &Initialize;
        m_Descriptor.IsPresent = &Present;
    }
    void TearDown() override
    {
        if (!m_Context || !m_Device)
            return;
        if (m_VR)
        {
            m_VR->Shutdown();
            SetCurrentVRDevice(nullptr);
            delete m_VR;
        }
        DestroyAllBuiltObjects();
        if (GetPathNamePersistentManager())
            DestroyPathNamePersistentManager();
        DestroyFileSystem();
        RemoveBuiltData(m_Root);
        DestroyScreenManager();
        GetScreenRecord() = m_Screen;
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }
    VRDevice& Load(int32_t mirrorMode, int32_t depthFormatCode = 0)
    {
        s_MirrorMode = mirrorMode;
        s_DepthFormatCode = depthFormatCode;
        m_VR = new VRDevice(&m_Descriptor);
        SetCurrentVRDevice(m_VR);
        EXPECT_TRUE(m_VR->Initialize(true));
        EXPECT_TRUE(m_VR->IsActive());
        m_VR->FrameBegin();
        return *m_VR;
    }
    // The active target's 4 x 4 pixels as 0xRRGGBB, row by row from the bottom.
    std::vector<uint32_t> Pixels()
    {
        std::vector<uint8_t> bytes(4 * 4 * 4, 0);
        ImageReference image;
        ImageReferenceInit(image, 4, 4, 16, kTexFormatRGBA32, bytes.data());
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
        std::vector<uint32_t> out;
        for (size_t i = 0; i < bytes.size(); i += 4)
            out.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
        return out;
    }
    std::vector<uint32_t> Row(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const
    {
        std::vector<uint32_t> all;
        for (int y = 0; y < 4; ++y)
            all.insert(all.end(), {a, b, c, d});
        return all;
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    ScreenRecord m_Screen;
    std::string m_Root;
    VRDeviceDescriptor m_Descriptor;
    VRDevice* m_VR = nullptr;
};
} // namespace

TEST_F(VRContentMesaTest, TheOcclusionMeshBlacksOutWhatTheLensHidesInTheEyeTexture)
{
    VRDevice& vr = Load(0);
    RenderTexture* eye = vr.GetEyeTexture(0);
    ASSERT_NE(eye, nullptr);
    ASSERT_TRUE(RenderTextureSetActive(eye, 0, -1, 0, 0));
    m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    vr.BeginEye(nullptr, 0, 0);
    vr.DrawOcclusionMesh(Rectf(0, 0, 0.5f, 1)); // a camera on part of the eye draws no mask
    EXPECT_EQ(Pixels(), Row(0xFF, 0xFF, 0xFF, 0xFF));
    vr.DrawOcclusionMesh(vr.GetEyeViewportRect(0));
    EXPECT_EQ(Pixels(), Row(0, 0, 0xFF, 0xFF));
    vr.EndEye(nullptr, 0);
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

TEST_F(VRContentMesaTest, TheDistortionMirrorShowsEachEyeThroughItsGridInItsHalfOfTheScreen)
{
    VRDevice& vr = Load(4);
    ASSERT_NE(FindShaderByName("Hidden/VR/Internal-VRDistortion"), nullptr);
    // The left eye: red on its left half, green on its right; the right eye all blue.
    RenderTexture* left = vr.GetEyeTexture(0);
    RenderTexture* right = vr.GetEyeTexture(1);
    ASSERT_TRUE(left && right && left != right);
    left->SetFilterMode(0);
    ASSERT_TRUE(RenderTextureSetActive(left, 0, -1, 0, 0));
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 1, 0, 1), 1.0f, 0);
    m_Device->SetViewport(RectInt {0, 0, 2, 4});
    ClearActiveRenderTarget(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0, nullptr);
    ASSERT_TRUE(RenderTextureSetActive(right, 0, -1, 0, 0));
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);

    vr.DrawMirrorView();
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    // Mirrored by the grid: the left eye's green comes first.
    EXPECT_EQ(Pixels(), Row(0x00FF00, 0xFF0000, 0xFF, 0xFF));

    // Its meshes and material destroyed with the other objects, the mirror makes them again.
    dynamic_array<Object*> made(kMemTempAlloc);
    for (const Type* type : {TypeOf(Mesh), TypeOf(Material)})
        CollectObjectsOfType(type, made, true);
    int32_t destroyed = 0;
    for (Object* object : made)
        if (strcmp(object->GetName(), "DistortMesh") == 0 ||
            (object->Is<Material>() && MaterialGetShader(*static_cast<Material*>(object)) == FindShaderByName("Hidden/VR/Internal-VRDistortion")))
        {
            DestroyObjectAndFree(object);
            ++destroyed;
        }
    EXPECT_EQ(destroyed, 3);
    vr.DrawMirrorView();
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    EXPECT_EQ(Pixels(), Row(0x00FF00, 0xFF0000, 0xFF, 0xFF));
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// Rendering into one array texture for a device that takes separate textures: each frame the engine copies
// slice 0 into the left and slice 1 into the right device texture through the array blit shader.
TEST_F(VRContentMesaTest, AnArrayEngineSetIsCopiedSliceBySliceIntoTheDevicesTextures)
{
    PlayerSettings* player = ObjectProduce<PlayerSettings>();
    SetGameManager(kPlayerSettingsSlot, player);
    player->m_StereoRenderingPath = 2; // instancing: the array layout
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps saved = caps;
    caps.hasSinglePassStereo = 1;
    // Without depth: an array texture's depth surface has one layer only, so its second slice cannot be a
    // target with depth here.
    VRDevice& vr = Load(0, 3);
    VREyeTextureManager* textures = vr.GetEyeTextures();
    ASSERT_NE(textures, nullptr);
    ASSERT_TRUE(textures->IsEngineSetMode());
    RenderTexture* array = textures->GetEngineSet().textures[0];
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->GetVolumeDepth(), 2);
    const ColorRGBA colours[2] = {ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 0, 1, 1)};
    for (int32_t slice = 0; slice < 2; ++slice)
    {
        ASSERT_TRUE(RenderTextureSetActive(array, 0, -1, slice, 0));
        m_Device->Clear(kGfxClearColor, colours[slice], 1.0f, 0);
    }
    vr.EndCameraRendering();
    const uint32_t expected[2] = {0xFF0000, 0xFF};
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        ASSERT_TRUE(RenderTextureSetActive(textures->GetDeviceSets()[0].textures[eye], 0, -1, 0, 0));
        EXPECT_EQ(Pixels(), Row(expected[eye], expected[eye], expected[eye], expected[eye])) << "eye " << eye;
    }
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    m_VR->Shutdown();
    SetCurrentVRDevice(nullptr);
    delete m_VR;
    m_VR = nullptr;
    caps = saved;
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(player);
}
