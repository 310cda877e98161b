#pragma once
// What the sprite tests share: a trace device made current over capabilities that sample and render
// every format, textures of a chosen size, and the objects a test made, destroyed after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/Core/BaseObject.h"

class Texture2D;

// The trace device with buffers that exist, so that what holds them can be told apart.
class SpriteTraceDevice : public TraceGfxDevice
{
public:
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData) override
    {
        TraceGfxDevice::CreateBuffer(desc, initialData);
        return new GfxBuffer(desc);
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        TraceGfxDevice::DeleteBuffer(buffer);
        delete buffer;
    }
};

class SpriteDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    template<class T>
    T* Keep(T* object)
    {
        m_Made.push_back(object);
        return object;
    }
    Texture2D* MakeTexture(int32_t width, int32_t height);
    // Calls of the operation logged since the last ClearLog.
    int CountCalls(const char* operation) const;

    SpriteTraceDevice m_Device;
    std::vector<Object*> m_Made;
};
