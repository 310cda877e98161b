/*
 * Puts the stereo record into its starting state and asks the implementation chosen there for its
 * constant buffers, so Setup has to run before CreateConstantBuffers.
 */
#include "Runtime/GfxDevice/GfxDeviceStereo.h"

DefaultGfxDeviceImpl& GetDefaultGfxDeviceImpl()
{
    static DefaultGfxDeviceImpl s_Impl;
    return s_Impl;
}

void GfxStereoState::Setup(GfxDevice* owner, ISinglePassStereoImpl* implementation)
{
    singleView = GfxStereoBlock();
    bothEyes = GfxStereoBlock();
    savedBothEyes = GfxStereoBlock();
    for (auto& eye : cpu)
        for (Matrix4x4f& m : eye)
            m = Matrix4x4f::zero;
    device = owner;
    impl = implementation ? implementation : &GetDefaultGfxDeviceImpl();
    for (int e = 0; e < 2; ++e)
    {
        singleView.eyeScaleOffset[e] = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
        // Scale in x and y, then offset: eye 0 gets (0.5, 1, 0, 0), the left half, and eye 1 gets
        // (0.5, 1, 0.5, 0), the right half.
        bothEyes.eyeScaleOffset[e] = Vector4f(0.5f, 1.0f, 0.5f * static_cast<float>(e), 0.0f);
    }
    currentEye = kStereoEyeSingleView;
    saved = false;
    enabled = false;
}

void GfxStereoState::CreateConstantBuffers()
{
    impl->StereoCreateConstantBuffer(kStereoSetSingleView, "OrvixStereoGlobals", sizeof(GfxStereoBlock), &singleView);
    impl->StereoCreateConstantBuffer(kStereoSetBothEyes, "OrvixStereoGlobals_LeftRight", sizeof(GfxStereoBlock), &bothEyes);
}
