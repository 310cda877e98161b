#pragma once
// What the texture tests share: a device of the test's choosing made current over capabilities that
// allow large and non-power-of-two textures, and the objects a test made, destroyed after it.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Core/BaseObject.h"

template<class Device>
class TextureDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().npotSupport = 2;
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        for (Object* object : m_Made)
            DestroyObjectAndFree(object);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    template<class T>
    T* Keep(T* object)
    {
        m_Made.push_back(object);
        return object;
    }

    Device m_Device;
    std::vector<Object*> m_Made;
};
