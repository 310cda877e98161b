// An animation clip built from outside bytes, with bounded counts: byte 0 the streamed curve count (below
// 64), byte 1 the dense curve count (below 16), byte 2 the dense frame count (below 64), byte 3 the sample
// rate, byte 4 the constant count (below 16), byte 5 how many 32-bit words of the rest form the key stream
// (times 16); the dense samples and constants follow, short when the input runs out. A clip that passes
// the check must then sample anywhere, forward and backward, within its own data.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    SetConsoleHook(&Quiet);
    const uint32_t streamedCurves = data[0] % 64, denseCurves = data[1] % 16, frames = data[2] % 64;
    const float rate = float(data[3]) * 0.5f;
    const uint32_t constants = data[4] % 16;
    const size_t streamWords = size_t(data[5]) * 16;
    data += 6;
    size -= 6;
    auto takeWords = [&](size_t count) {
        std::vector<uint32_t> words(std::min(count, size / 4));
        if (!words.empty())
            memcpy(words.data(), data, words.size() * 4);
        data += words.size() * 4;
        size -= words.size() * 4;
        return words;
    };
    std::vector<uint32_t> stream = takeWords(streamWords);
    std::vector<uint32_t> samples = takeWords(size_t(frames) * denseCurves);
    std::vector<uint32_t> constantWords = takeWords(constants);

    kinetra::Clip clip;
    clip.m_StreamedClip.dataSize = uint32_t(stream.size());
    clip.m_StreamedClip.data.Set(stream.empty() ? nullptr : stream.data());
    clip.m_StreamedClip.curveCount = streamedCurves;
    clip.m_DenseClip.m_FrameCount = int32_t(frames);
    clip.m_DenseClip.m_CurveCount = denseCurves;
    clip.m_DenseClip.m_SampleRate = rate;
    clip.m_DenseClip.m_SampleArraySize = uint32_t(samples.size());
    clip.m_DenseClip.m_SampleArray.Set(samples.empty() ? nullptr : reinterpret_cast<float*>(samples.data()));
    clip.m_ConstantClip.dataSize = uint32_t(constantWords.size());
    clip.m_ConstantClip.data.Set(constantWords.empty() ? nullptr : reinterpret_cast<float*>(constantWords.data()));
    if (!kinetra::ValidateClip(clip))
        return 0;

    kinetra::memory::KinetraAllocator allocator(kMemAnimation);
    kinetra::ClipMemory* memory = kinetra::CreateClipMemory(clip, kinetra::ClipCurveCount(clip), allocator);
    kinetra::ClipOutput* output = kinetra::CreateClipOutput(clip, allocator);
    if (memory != nullptr && output != nullptr)
    {
        const float times[] = {0.0f, 0.25f, 1.0f, 3.5f, 1e30f, 2.0f, -1.0f, 0.5f, std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), 0.75f};
        for (float t : times)
            kinetra::EvaluateClip(clip, t, *memory, *output);
    }
    kinetra::DestroyClipMemory(memory, allocator);
    kinetra::DestroyClipOutput(output, allocator);
    return 0;
}
