#pragma once
// The stored forms of float curves and colour gradients, shared by the records that nest them (line and
// trail parameters, script fields), and the packed colours older data kept.
#include <cstdint>

#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

// A colour stored packed in 32 bits, red in the low byte. Each byte is divided by 255: a product with the
// rounded reciprocal is one float step off for about half the values, and a re-saved colour would differ.
inline ColorRGBA ColorFromPacked32(uint32_t packed)
{
    return ColorRGBA(static_cast<float>(packed & 0xFF) / 255.0f, static_cast<float>((packed >> 8) & 0xFF) / 255.0f,
        static_cast<float>((packed >> 16) & 0xFF) / 255.0f, static_cast<float>(packed >> 24) / 255.0f);
}

// The packed colour's stored form, as older data kept colours.
struct StoredPackedColor
{
    ORVIX_DECLARE_SERIALIZE(ColorRGBA)
    uint32_t rgba = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(rgba, "rgba", 1);
    }
};

// A colour as four byte members, the form text transfers give packed colours.
struct StoredByteColor
{
    ORVIX_DECLARE_SERIALIZE(ColorRGBA)
    uint8_t r = 0, g = 0, b = 0, a = 0;
    uint32_t Packed() const { return r | (g << 8) | (b << 16) | (static_cast<uint32_t>(a) << 24); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(r, "r");
        transfer.Transfer(g, "g");
        transfer.Transfer(b, "b");
        transfer.Transfer(a, "a");
    }
};

// Text readers know the version a value was written with by its own member.
template<class TransferFunction>
constexpr bool kSpellsPackedColorsAsBytes = requires(TransferFunction& t) { t.GetSerializedVersion(); };

template<>
struct SerializeTraits<Keyframe>
{
    static const char* GetTypeString(const Keyframe*) { return "Keyframe"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 16;
    static constexpr bool kGrowsZeroed = true;
    template<class TransferFunction>
    static void Transfer(Keyframe& key, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(key.time, "time");
        transfer.Transfer(key.value, "value");
        transfer.Transfer(key.inSlope, "inSlope");
        transfer.Transfer(key.outSlope, "outSlope");
    }
};

template<>
struct SerializeTraits<AnimationCurve>
{
    static const char* GetTypeString(const AnimationCurve*) { return "AnimationCurve"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 16;
    template<class TransferFunction>
    static void Transfer(AnimationCurve& curve, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(curve.m_Curve, "m_Curve", kTransferInternalPart);
        transfer.Align();
        transfer.Transfer(curve.m_PreInfinity, "m_PreInfinity", kTransferInternalPart);
        transfer.Transfer(curve.m_PostInfinity, "m_PostInfinity", kTransferInternalPart);
        transfer.Transfer(curve.m_RotationOrder, "m_RotationOrder", kTransferInternalPart);
        if constexpr (TransferFunction::IsReading())
            curve.ResetCaches();
    }
};

template<>
struct SerializeTraits<Gradient>
{
    static const char* GetTypeString(const Gradient*) { return "Gradient"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 168;
    template<class TransferFunction>
    static void Transfer(Gradient& gradient, TransferFunction& transfer)
    {
        static const char* const kKeys[kGradientMaxKeys] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
        static const char* const kColorTimes[kGradientMaxKeys] = {"ctime0", "ctime1", "ctime2", "ctime3", "ctime4", "ctime5", "ctime6", "ctime7"};
        static const char* const kAlphaTimes[kGradientMaxKeys] = {"atime0", "atime1", "atime2", "atime3", "atime4", "atime5", "atime6", "atime7"};
        transfer.SetVersion(2);
        StoredByteColor byteKey;
        for (int32_t i = 0; i < kGradientMaxKeys; ++i)
        {
            // Version 1 kept its keys as packed 32-bit colours; its text form spells them as byte members
            // read into one temporary, which each key takes whether or not the text held it. A text names
            // any version up to 1 so.
            if constexpr (kSpellsPackedColorsAsBytes<TransferFunction>)
            {
                if (transfer.IsVersionSmallerOrEqual(1))
                {
                    transfer.Transfer(byteKey, kKeys[i], 1);
                    gradient.m_Keys[i] = ColorFromPacked32(byteKey.Packed());
                    continue;
                }
            }
            if (transfer.IsOldVersion(1))
            {
                StoredPackedColor packed;
                transfer.Transfer(packed, kKeys[i], 1);
                if (transfer.DidReadLastProperty())
                    gradient.m_Keys[i] = ColorFromPacked32(packed.rgba);
            }
            else
            {
                StoredColorRGBA key{gradient.m_Keys[i]};
                transfer.Transfer(key, kKeys[i], 1);
                gradient.m_Keys[i] = key.value;
            }
        }
        for (int32_t i = 0; i < kGradientMaxKeys; ++i)
            transfer.Transfer(gradient.m_ColorTimes[i], kColorTimes[i], 1);
        for (int32_t i = 0; i < kGradientMaxKeys; ++i)
            transfer.Transfer(gradient.m_AlphaTimes[i], kAlphaTimes[i], 1);
        transfer.Transfer(gradient.m_Mode, "m_Mode", 1);
        transfer.Transfer(gradient.m_NumColorKeys, "m_NumColorKeys", 1);
        transfer.Transfer(gradient.m_NumAlphaKeys, "m_NumAlphaKeys", 1);
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
        {
            // Stored counts are not checked by the writer's side: at most the eight keys there are.
            if (gradient.m_NumColorKeys > kGradientMaxKeys)
                gradient.m_NumColorKeys = kGradientMaxKeys;
            if (gradient.m_NumAlphaKeys > kGradientMaxKeys)
                gradient.m_NumAlphaKeys = kGradientMaxKeys;
            GradientEnsureTwoColorKeys(gradient);
            GradientEnsureTwoAlphaKeys(gradient);
        }
    }
};
