#pragma once
// A fixture that draws built content on llvmpipe: a square OpenGL ES target behind the device (4x4 unless a
// derived fixture asks for more), a screen of that size, a renderer scene and the material passes; the
// objects a test makes and the built data go at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"

void InstallMaterialPasses();

class BuiltSceneDrawTest : public ::testing::Test
{
protected:
    explicit BuiltSceneDrawTest(int32_t size = 4) : m_Size(size) {}

    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason, m_Size);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        SetGfxDevice(m_Device.get());
        SetRenderThreadGfxDevice(m_Device.get());
        CreateFileSystem();
        m_Saved = GetScreenRecord();
        GetScreenRecord().screenWidth = GetScreenRecord().screenHeight = m_Size;
        CreateScreenManager();
        SetRendererScene(&m_Scene);
        InstallMaterialPasses();
    }
    void TearDown() override
    {
        if (!m_Context || !m_Device)
            return;
        for (GameObject* go : m_Made)
            DestroyGameObjectHierarchy(*go);
        for (Object* object : m_Objects)
            DestroyObjectAndFree(object);
        SetRenderMaterialOps(nullptr);
        SetRendererScene(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = m_Saved;
        DestroyAllBuiltObjects();
        if (GetPathNamePersistentManager())
            DestroyPathNamePersistentManager();
        DestroyFileSystem();
        RemoveBuiltData(m_Root);
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }

    GameObject* Make(const char* name, const char* const* classes)
    {
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        m_Made.push_back(go);
        return go;
    }
    // A 4x4 opaque white texture, uploaded, destroyed with the test.
    Texture2D* MakeWhiteTexture()
    {
        Texture2D* texture = ObjectProduce<Texture2D>();
        m_Objects.push_back(texture);
        EXPECT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1, -1));
        ImageReference image;
        EXPECT_TRUE(texture->GetWritableImage(0, 0, image));
        memset(image.pixels, 0xFF, 4 * 4 * 4);
        texture->Apply(false, false);
        return texture;
    }
    // RGBA8 rows from the bottom of the screen up.
    std::vector<uint8_t> Pixels()
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(m_Size) * m_Size * 4, 0);
        ImageReference image;
        ImageReferenceInit(image, m_Size, m_Size, m_Size * 4, kTexFormatRGBA32, pixels.data());
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, m_Size, m_Size, 0, 0));
        return pixels;
    }

    // The side of the target and the screen, in pixels.
    const int32_t m_Size;
    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    ScreenRecord m_Saved;
    RendererScene m_Scene;
    std::vector<GameObject*> m_Made;
    // Objects a test made outside game objects, destroyed after them.
    std::vector<Object*> m_Objects;
    std::string m_Root;
};
