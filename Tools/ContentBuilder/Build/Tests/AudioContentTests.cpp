/*
 * Makes each named game sound twice to compare the bytes, then decodes the result to check its
 * channels, rate, length and peak level, and finally expects an unknown name to be refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Host/Audio/AudioDecode.h"
#include "Tools/ContentBuilder/Build/AudioContent.h"

TEST(AudioContent, EverySoundDecodesToItsLengthAndEveryBuildMakesTheSameBytes)
{
    const struct
    {
        const char* name;
        bool wav;
    } sounds[] = {{"bounce", true}, {"click", true}, {"pass", false}, {"lose", false}, {"coin", false}, {"prize", false}};
    for (const auto& sound : sounds)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc), again(kMemTempAlloc);
        bool isWav = false;
        int32_t frames = 0;
        ASSERT_TRUE(MakeGameSound(sound.name, bytes, isWav, frames)) << sound.name;
        EXPECT_EQ(isWav, sound.wav) << sound.name;
        // This call overwrites isWav and frames, so the length compared with the decoded sound is
        // the one reported by the second run.
        ASSERT_TRUE(MakeGameSound(sound.name, again, isWav, frames));
        EXPECT_TRUE(bytes.size() == again.size() && std::equal(bytes.begin(), bytes.end(), again.begin())) << sound.name;
        FMOD::DecodedSound decoded;
        // The table's flag picks the decoder, so a sound in the other format would fail here.
        const FMOD_RESULT result = sound.wav ? FMOD::DecodeWav(bytes.data(), bytes.size(), decoded) : FMOD::DecodeOggVorbis(bytes.data(), bytes.size(), decoded);
        ASSERT_EQ(result, FMOD_OK) << sound.name;
        EXPECT_EQ(decoded.channels, 1);
        EXPECT_EQ(decoded.rate, 44100);
        EXPECT_EQ(decoded.Frames(), static_cast<unsigned int>(frames)) << sound.name;
        float peak = 0.0f;
        for (float v : decoded.pcm)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.1f) << sound.name << " is audible";
        EXPECT_LE(peak, 1.0f);
    }
    dynamic_array<uint8_t> none(kMemTempAlloc);
    bool isWav = false;
    int32_t frames = 0;
    EXPECT_FALSE(MakeGameSound("missing", none, isWav, frames));
}
