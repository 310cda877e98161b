#pragma once
// The four-component constant shaders decode high-dynamic-range texels with (scale, exponent, bias,
// alpha-multiplier switch) for a texture's encoding, and the global-illumination settings record the
// lighting settings embed.
#include <cstdint>

#include "Runtime/Foundation/Math/Vector4.h"

// gammaInLinear: the project renders linear and the texture holds sRGB data.
Vector4f GetTextureHDRDecodeValues(int32_t encoding, bool gammaInLinear);
Vector4f GetTextureHDRDecodeValuesWithIntensity(int32_t encoding, bool gammaInLinear, int32_t activeColorSpace, float intensity);

struct GISettings
{
    float m_BounceScale = 1.0f;
    float m_IndirectOutputScale = 1.0f;
    float m_AlbedoBoost = 1.0f;
    float m_TemporalCoherenceThreshold = 1.0f;
    int32_t m_EnvironmentLightingMode = 0;
    bool m_EnableBakedLightmaps = true;
    bool m_EnableRealtimeLightmaps = true;

    static const char* GetTypeString() { return "GISettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_BounceScale, "m_BounceScale");
        transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
        transfer.Transfer(m_AlbedoBoost, "m_AlbedoBoost");
        transfer.Transfer(m_TemporalCoherenceThreshold, "m_TemporalCoherenceThreshold");
        transfer.Transfer(m_EnvironmentLightingMode, "m_EnvironmentLightingMode");
        transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
        transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
        transfer.Align();
    }
};

void GISettingsSetDefaults(GISettings& settings);
bool IsRealtimeEnvironmentLighting(const GISettings& settings);
