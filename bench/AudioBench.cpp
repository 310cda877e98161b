// The audio kit's mix: 32 voices of a 44.1 kHz sound resampled to 48 kHz and panned in 3D, ten seconds of
// output per iteration, against a plain loop doing the same interpolation and multiply-add over the same
// samples (no graph, no voice selection, no delays), measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "Host/Audio/Audio.h"
#include "Host/Audio/AudioDecode.h"

namespace
{
const int kVoices = 32;
const int kOutputRate = 48000;
const int kSoundRate = 44100;
const unsigned int kFrames = 10 * kOutputRate;

// Fills the caller's samples with one second of mono sine, peaking at 12000 so it fits 16 bits,
// and returns the same samples wrapped as a WAV. The system and the plain loop therefore mix
// identical data.
std::vector<uint8_t> LoopWav(std::vector<int16_t>& samples)
{
    samples.resize(kSoundRate);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(12000.0 * std::sin(i * 0.05));
    return FMOD::MakeWavPcm16(samples.data(), samples.size(), 1, kSoundRate);
}

// Gain is 1/distance, held at 1 inside distance 1 so that a near or zero distance can't boost the
// sound or divide by zero.
float Rolloff(FMOD::Channel*, float distance) { return 1.0f / std::max(1.0f, distance); }
} // namespace

static void BM_AudioMix32Voices(benchmark::State& state)
{
    FMOD::System* system = nullptr;
    FMOD::System_Create(&system);
    system->setSoftwareFormat(kOutputRate, FMOD_SOUND_FORMAT_PCM16, 0, 8, FMOD_DSP_RESAMPLER_LINEAR);
    system->setSoftwareChannels(kVoices);
    system->set3DRolloffCallback(&Rolloff);
    system->init(64, 0, nullptr);
    std::vector<int16_t> samples;
    std::vector<uint8_t> wav = LoopWav(samples);
    FMOD_CREATESOUNDEXINFO info{};
    // With FMOD_OPENMEMORY the first argument is a bare pointer, so the byte count has to come
    // from info.length.
    info.cbsize = sizeof info;
    info.length = static_cast<unsigned int>(wav.size());
    FMOD::Sound* sound = nullptr;
    system->createSound(reinterpret_cast<const char*>(wav.data()), FMOD_OPENMEMORY | FMOD_LOOP_NORMAL | FMOD_3D, &info, &sound);
    for (int v = 0; v < kVoices; ++v)
    {
        FMOD::Channel* channel = nullptr;
        system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel);
        // Voice v sits at angle 0.2 * v and distance v + 1, so Rolloff gives 1 for voice 0 and
        // 1/32 for voice 31; the plain loop divides its gains by the same v + 1.
        const FMOD_VECTOR at = {std::cos(v * 0.2f) * (v + 1), 0.0f, std::sin(v * 0.2f) * (v + 1)};
        channel->set3DAttributes(&at, nullptr);
        channel->setVolume(0.03f);
    }

    // The reference: per voice, the same linear interpolation and two gains into a stereo buffer.
    const float* pcm = nullptr;
    std::vector<float> source(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        source[i] = samples[i] / 32768.0f;
    pcm = source.data();
    std::vector<float> out(2 * 1024);
    // Source samples per output frame: 44100 / 48000 = 0.91875.
    const double step = static_cast<double>(kSoundRate) / kOutputRate;
    // One mix before the clock starts: the first touches every buffer's pages.
    system->mixFrames(kFrames);
    double oursSeconds = 0, plainSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        system->mixFrames(kFrames);
        auto t1 = std::chrono::steady_clock::now();
        // Each voice's read position carries over from block to block, but starts again at zero in
        // each iteration.
        double positions[kVoices] = {};
        // Whole blocks only: 480000 / 1024 is 468.75, so 469 blocks run.
        for (unsigned int done = 0; done < kFrames; done += 1024)
        {
            // The voices add into the block, so it must start silent.
            std::memset(out.data(), 0, out.size() * sizeof(float));
            for (int v = 0; v < kVoices; ++v)
            {
                const float left = 0.02f / (v + 1), right = 0.01f / (v + 1);
                double p = positions[v];
                for (unsigned int i = 0; i < 1024; ++i)
                {
                    size_t at = static_cast<size_t>(p);
                    // Interpolation reads at + 1, so the position wraps once at reaches the last
                    // sample: 44099.5 becomes 0.5. The step is below 1, so one subtraction is
                    // enough.
                    if (at + 1 >= source.size())
                    {
                        p -= static_cast<double>(source.size() - 1);
                        at = static_cast<size_t>(p);
                    }
                    const float t = static_cast<float>(p - at);
                    const float s = pcm[at] + (pcm[at + 1] - pcm[at]) * t;
                    out[2 * i] += s * left;
                    out[2 * i + 1] += s * right;
                    p += step;
                }
                positions[v] = p;
            }
            // Makes the block count as used, so the compiler can't drop the mixing.
            benchmark::DoNotOptimize(out.data());
        }
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    system->release();
    state.counters["ours_ms_per_10s"] = oursSeconds * 1000.0 / state.iterations();
    state.counters["plain_ms_per_10s"] = plainSeconds * 1000.0 / state.iterations();
    // Above 1 means the system mixed faster than the plain loop.
    state.counters["ratio_vs_plain_loop"] = oursSeconds > 0 ? plainSeconds / oursSeconds : 0;
}
// The time the library reports covers both mixes together; only the counters tell them apart.
BENCHMARK(BM_AudioMix32Voices)->Unit(benchmark::kMillisecond);
