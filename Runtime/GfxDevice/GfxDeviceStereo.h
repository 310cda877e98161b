#pragma once
// Per-eye camera matrices and the two shader-visible stereo constant blocks the device base keeps. A
// device that renders both eyes itself asks for viewports, scissors and uploads through its
// ISinglePassStereoImpl; the others get the one that does nothing.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

// Both eyes side by side (slot e = eye) or the single view (slot 0); column-major matrices.
struct GfxStereoBlock
{
    Matrix4x4f deviceProjection[2];
    Matrix4x4f view[2];
    Matrix4x4f inverseView[2];
    Matrix4x4f viewProjection[2];
    Matrix4x4f cameraProjection[2];
    Matrix4x4f cameraInverseProjection[2];
    Matrix4x4f worldToCamera[2];
    Matrix4x4f cameraToWorld[2];
    Vector4f cameraPosition[2];
    Vector4f eyeScaleOffset[2];
};
static_assert(sizeof(GfxStereoBlock) == 1088, "the stereo constant block is 1,088 bytes");

enum GfxStereoSet : int32_t
{
    kStereoSetSingleView = 0, // "OrvixStereoGlobals"
    kStereoSetBothEyes = 1,   // "OrvixStereoGlobals_LeftRight"
};

enum : int32_t
{
    kStereoEyeSingleView = 2,
};

class ISinglePassStereoImpl
{
public:
    virtual void StereoSetViewport(const RectInt& rect) = 0;
    virtual void StereoEnableScissor() = 0;
    virtual void StereoSetScissorRect(const RectInt& rect) = 0;
    virtual void StereoSetupEyeConstants(int32_t eye, bool apply) = 0;
    virtual void StereoCreateConstantBuffer(int32_t set, const char* name, int32_t size, const void* data) = 0;
    virtual void StereoUploadBlock(int32_t set, const GfxStereoBlock& block) = 0;
    virtual void StereoUploadMatrix(int32_t set, int32_t offset, const Matrix4x4f& matrix) = 0;
    virtual void StereoUploadVector(int32_t set, int32_t offset, const Vector4f& vector) = 0;
    virtual void StereoDrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount,
        const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration, uint32_t channelMask, bool bothEyes) = 0;

protected:
    ~ISinglePassStereoImpl() = default;
};

// The implementation whose operations do nothing.
class DefaultGfxDeviceImpl final : public ISinglePassStereoImpl
{
public:
    void StereoSetViewport(const RectInt&) override {}
    void StereoEnableScissor() override {}
    void StereoSetScissorRect(const RectInt&) override {}
    void StereoSetupEyeConstants(int32_t, bool) override {}
    void StereoCreateConstantBuffer(int32_t, const char*, int32_t, const void*) override {}
    void StereoUploadBlock(int32_t, const GfxStereoBlock&) override {}
    void StereoUploadMatrix(int32_t, int32_t, const Matrix4x4f&) override {}
    void StereoUploadVector(int32_t, int32_t, const Vector4f&) override {}
    void StereoDrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange*, int32_t, VertexDeclaration*, uint32_t, bool) override {}
};
DefaultGfxDeviceImpl& GetDefaultGfxDeviceImpl();

// The stereo record of the device base.
struct GfxStereoState
{
    GfxStereoBlock singleView;
    GfxStereoBlock bothEyes;
    GfxStereoBlock savedBothEyes;
    bool saved = false;
    RectInt viewports[2] = {};
    RectInt scissors[2] = {};
    // CPU copies per eye, by slot: device projection, view, (never written), view-projection, camera
    // projection, camera inverse projection, world-to-camera, camera-to-world, projection as given.
    Matrix4x4f cpu[2][9];
    bool enabled = false;
    int32_t currentEye = kStereoEyeSingleView;
    ISinglePassStereoImpl* impl = nullptr;
    GfxDevice* device = nullptr;

    // Blocks zeroed but for the eye scale and offset; current eye 2; the given implementation or the
    // one that does nothing.
    void Setup(GfxDevice* owner, ISinglePassStereoImpl* implementation);
    // Asks the implementation for the two blocks' constant buffers (a device calls it once it is built).
    void CreateConstantBuffers();
};
