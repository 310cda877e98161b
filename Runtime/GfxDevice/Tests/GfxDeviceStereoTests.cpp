/*
 * Drives the stereo matrix, viewport and eye state of a TraceGfxDevice and checks both the
 * device's own copies and what it passes on. RecordingStereoImpl is attached through SetStereoImpl
 * and notes uploads and viewports, which the tests then match by constant set and byte offset or
 * by count. The propagation test attaches no implementation and reads the copies back instead.
 * Each test builds its own device, but within a test the steps build on each other, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Testing/LogCapture.h"

namespace
{
using gfxdevicetest::Translation;

// Records what the stereo layer asks of a device's implementation.
struct RecordingStereoImpl final : ISinglePassStereoImpl
{
    struct Upload
    {
        int32_t set, offset;
        float first, translationX;
    };
    std::vector<Upload> uploads;
    std::vector<RectInt> viewports;
    // Counted apart from uploads, so a restore that sends a block in one piece can be told from
    // per-matrix uploads.
    int32_t wholeBlocks = 0;

    void StereoSetViewport(const RectInt& rect) override { viewports.push_back(rect); }
    void StereoEnableScissor() override {}
    void StereoSetScissorRect(const RectInt&) override {}
    void StereoSetupEyeConstants(int32_t, bool) override {}
    void StereoCreateConstantBuffer(int32_t, const char*, int32_t, const void*) override {}
    void StereoUploadBlock(int32_t, const GfxStereoBlock&) override { ++wholeBlocks; }
    void StereoUploadMatrix(int32_t set, int32_t offset, const Matrix4x4f& m) override { uploads.push_back({set, offset, m[0], m[12]}); }
    // A vector has no translation column, so its x fills both value fields.
    void StereoUploadVector(int32_t set, int32_t offset, const Vector4f& v) override { uploads.push_back({set, offset, v.x, v.x}); }
    void StereoDrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange*, int32_t, VertexDeclaration*, uint32_t, bool) override {}

    // Matches place, not value, and entries pile up until cleared: an upload from an earlier step
    // would satisfy a later check, hence the clear before the view is set.
    bool Uploaded(int32_t set, int32_t offset) const
    {
        for (const Upload& u : uploads)
            if (u.set == set && u.offset == offset)
                return true;
        return false;
    }
};

TEST(GfxDeviceStereoTest, MatricesReachTheirCopiesAndBlockSlots)
{
    TraceGfxDevice device;
    RecordingStereoImpl impl;
    device.SetStereoImpl(&impl);

    device.SetStereoMatrix(1, kStereoMatrixCameraToWorld, Translation(4, 5, 6));
    // Held by reference across the later calls, so the inverse view checked below is read from the
    // same live block.
    const GfxStereoBlock& both = device.GetStereoState().bothEyes;
    // Eye 1's position lies one 16-byte vector after eye 0's, which puts the array at 1024; the
    // matrix slot below is likewise 896 plus one 64-byte matrix.
    EXPECT_EQ(offsetof(GfxStereoBlock, cameraPosition) + 16, 1040u);
    EXPECT_FLOAT_EQ(both.cameraPosition[1].y, 5.0f);
    EXPECT_FLOAT_EQ(both.cameraPosition[1].w, 1.0f);
    EXPECT_TRUE(impl.Uploaded(kStereoSetBothEyes, 1040));
    EXPECT_TRUE(impl.Uploaded(kStereoSetBothEyes, 896 + 64));

    // A view uploads view (128 + 64e), its inverse (256 + 64e) and the view-projection (384 + 64e).
    impl.uploads.clear();
    device.SetStereoMatrix(0, kStereoMatrixView, Translation(1, 0, 0));
    EXPECT_TRUE(impl.Uploaded(kStereoSetBothEyes, 128));
    EXPECT_TRUE(impl.Uploaded(kStereoSetBothEyes, 256));
    EXPECT_TRUE(impl.Uploaded(kStereoSetBothEyes, 384));
    // The inverse of a move by +1 in x is a move by -1, and element 12 holds the x translation.
    EXPECT_FLOAT_EQ(both.inverseView[0][12], -1.0f);

    // The single view keeps its own block and reads back through eye 0's copies.
    device.SetStereoMatrix(2, kStereoMatrixView, Translation(7, 0, 0));
    EXPECT_TRUE(impl.Uploaded(kStereoSetSingleView, 128));
    Matrix4x4f out;
    device.GetStereoMatrix(2, kStereoMatrixView, out);
    EXPECT_FLOAT_EQ(out[12], 7.0f);

    LogCapture log;
    // The view-projection is derived when a view is set, as the upload at 384 shows, so setting it
    // directly is refused with both messages.
    device.SetStereoMatrix(0, kStereoMatrixViewProjection, Translation(1, 1, 1));
    EXPECT_TRUE(log.Has("Trying to set an unsupported stereo matrix."));
    EXPECT_TRUE(log.Has("Invalid param to SetStereoMatrix()"));
    // A recognisable value goes in first, to show that a failed read leaves the caller's matrix
    // untouched.
    out = Translation(3, 3, 3);
    device.GetStereoMatrix(0, 9, out);
    EXPECT_TRUE(log.Has("Trying to get an unsupported stereo matrix."));
    EXPECT_FLOAT_EQ(out[12], 3.0f);
}

// With stereo on, a single-view view matrix reaches both eyes; the camera's other single-view matrices
// stay out of the eyes' view slots.
TEST(GfxDeviceStereoTest, SingleViewMatricesPropagateOnlyAsViews)
{
    TraceGfxDevice device;
    device.SetStereoEnabled(true);
    // The eyes get different values, so a stray write of 50 or a mix-up with eye 0 would show in
    // eye 1's 2.
    device.SetStereoMatrix(0, kStereoMatrixView, Translation(1, 0, 0));
    device.SetStereoMatrix(1, kStereoMatrixView, Translation(2, 0, 0));
    for (int32_t type : {int32_t(kStereoMatrixCameraToWorld), int32_t(kStereoMatrixWorldToCamera), int32_t(kStereoMatrixCameraInverseProjection), int32_t(kStereoMatrixProjection)})
    {
        device.SetStereoMatrix(2, type, Translation(50, 0, 0));
        EXPECT_FLOAT_EQ(device.GetStereoMatrixRef(1, kStereoMatrixView)[12], 2.0f) << type;
        EXPECT_FLOAT_EQ(device.GetStereoState().bothEyes.view[1][12], 2.0f) << type;
    }
    device.SetStereoMatrix(2, kStereoMatrixView, Translation(9, 0, 0));
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        EXPECT_FLOAT_EQ(device.GetStereoMatrixRef(eye, kStereoMatrixView)[12], 9.0f);
        EXPECT_FLOAT_EQ(device.GetStereoState().bothEyes.view[eye][12], 9.0f);
        // The loop gave a projection to index 2 alone; had it reached the eyes, this element would
        // be 50 + 9 = 59.
        EXPECT_FLOAT_EQ(device.GetStereoState().bothEyes.viewProjection[eye][12], 0.0f); // zero projection
    }

    // Stereo off: the device's own view and projection leave the stereo copies alone.
    device.SetStereoEnabled(false);
    device.SetViewMatrix(Translation(30, 0, 0));
    EXPECT_FLOAT_EQ(device.GetStereoMatrixRef(0, kStereoMatrixView)[12], 9.0f);
}

TEST(GfxDeviceStereoTest, SinglePassModesSetViewportsAndTheCurrentEye)
{
    TraceGfxDevice device;
    RecordingStereoImpl impl;
    device.SetStereoImpl(&impl);
    // Outside single-pass mode a viewport is just remembered; entering mode 1 sends it, and while
    // that mode lasts a new one goes out at once.
    device.SetStereoViewport(0, RectInt{0, 0, 50, 100});
    EXPECT_TRUE(impl.viewports.empty());
    device.SetSinglePassStereo(1);
    ASSERT_EQ(impl.viewports.size(), 1u);
    EXPECT_EQ(impl.viewports[0].width, 50);
    EXPECT_EQ(device.GetStereoState().currentEye, 0);
    device.SetStereoViewport(0, RectInt{0, 0, 40, 100});
    EXPECT_EQ(impl.viewports.size(), 2u);
    device.SetSinglePassStereo(0);
    EXPECT_EQ(impl.viewports.size(), 3u); // the full viewport back
    EXPECT_EQ(device.GetStereoState().currentEye, kStereoEyeSingleView);
    // Mode 2 sends no viewport on entering or leaving, so the count stays at 3.
    device.SetSinglePassStereo(2);
    device.SetSinglePassStereo(0);
    EXPECT_EQ(impl.viewports.size(), 3u);

    device.SaveStereoConstants();
    // Changed between save and restore: the 5 must be gone afterwards and the initial 0 back, sent
    // as a single whole block.
    device.SetStereoMatrix(0, kStereoMatrixWorldToCamera, Translation(5, 0, 0));
    device.RestoreStereoConstants();
    EXPECT_EQ(impl.wholeBlocks, 1);
    EXPECT_FLOAT_EQ(device.GetStereoState().bothEyes.worldToCamera[0][12], 0.0f);

    device.SetStereoEyeIndex(1);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(kBuiltinVectorStereoEyeIndex).x, 1.0f);
    EXPECT_FLOAT_EQ(device.GetStereoState().bothEyes.eyeScaleOffset[1].z, 0.5f);
}
} // namespace
