/*
 * Synthesizes the game's sounds from numeric recipes, encodes them as WAV or Ogg Vorbis, packs
 * them into one resource file and attaches them to the scene. AddGameSounds drives it: it finds
 * the ball's and the screens' scripts, which must already be loaded, makes a clip per recipe
 * through MakeGameSound, saves the packed bytes, and then creates the sources and the listener.
 * Clips go to the shared file, sources and listener to the level file. A recipe's position in
 * kRecipes ties together its clip's identifier, its stream serial and its slot in the clip array.
 */
#include "Tools/ContentBuilder/Build/AudioContent.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <vorbis/vorbisenc.h>

#include "Game/Core/GameFlow.h"
#include "Game/Core/Screens.h"
#include "Host/Audio/AudioDecode.h"
#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioListener.h"
#include "Modules/Audio/AudioSource.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

const char kSoundResourceFile[] = "sharedassets0.resource";

namespace
{
// Rendering, both encoders and the clips' format all use this rate; if one of them differed, pitch
// and length would be wrong.
const int32_t kRate = 44100;
const float kTwoPi = 6.28318530718f;

// A small fixed generator, so the noise in the recipes is the same in every build.
struct Noise
{
    uint32_t state;
    float Next()
    {
        // Unsigned overflow wraps by definition, so the sequence depends on the seed alone.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly. Dividing by 2^23 gives 0 up to just under 2, and
        // subtracting 1 moves that to -1 up to just under 1; 12582912, for example, becomes 0.5.
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// The pitch slides linearly from frequency to endFrequency over the length; equal values hold a
// steady note. The level applies before the envelope.
struct Tone
{
    float start, length; // seconds
    float frequency, endFrequency;
    float level;
};

// Sine tones with a quick attack and an exponential fall, plus a little noise for the thumps.
std::vector<float> Render(float seconds, std::initializer_list<Tone> tones, float noiseLevel, float decay, uint32_t seed)
{
    std::vector<float> samples(static_cast<size_t>(seconds * kRate), 0.0f);
    Noise noise{seed};
    for (const Tone& tone : tones)
    {
        double phase = 0.0;
        const size_t first = static_cast<size_t>(tone.start * kRate);
        const size_t count = static_cast<size_t>(tone.length * kRate);
        // A tone that would run past the end of the sound is cut off there instead of making the
        // buffer longer.
        for (size_t i = 0; i < count && first + i < samples.size(); ++i)
        {
            const float t = static_cast<float>(i) / kRate;
            const float frequency = tone.frequency + (tone.endFrequency - tone.frequency) * (t / tone.length);
            // The phase is summed sample by sample, because the frequency changes on the way;
            // computing the sine from frequency times t would bend the slide and miss the intended
            // pitches.
            phase += kTwoPi * frequency / kRate;
            // The attack reaches full level after 1/400 s, about 110 samples, which avoids a click
            // at the start. The fall then takes over: with a decay of 28 about 6% is left after
            // 0.1 s.
            const float envelope = std::min(1.0f, t * 400.0f) * std::exp(-decay * t);
            samples[first + i] += tone.level * envelope * static_cast<float>(std::sin(phase));
        }
    }
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const float t = static_cast<float>(i) / kRate;
        // The noise fades four times as fast as the tones, so it colours only the start of the
        // sound.
        samples[i] += noiseLevel * std::exp(-decay * 4.0f * t) * noise.Next();
        // Overlapping tones and noise can add up past full scale. The clamp keeps the later
        // conversion to 16 bits within range.
        samples[i] = std::max(-1.0f, std::min(1.0f, samples[i]));
    }
    return samples;
}

void Append(dynamic_array<uint8_t>& out, const uint8_t* bytes, size_t count)
{
    const size_t at = out.size();
    out.resize_uninitialized(at + count);
    // The destination is taken after the resize, which may have moved the storage; for that reason
    // bytes must not point into out. An empty append skips the copy, as its source may be null.
    if (count)
        std::memcpy(out.data() + at, bytes, count);
}

void AppendPage(const ogg_page& page, dynamic_array<uint8_t>& out)
{
    Append(out, page.header, static_cast<size_t>(page.header_len));
    Append(out, page.body, static_cast<size_t>(page.body_len));
}

// Encodes mono samples as one Ogg stream and appends it to out. The order is fixed by the format:
// three header packets, then audio, then an end mark. It fails only if the encoder turns down the
// rate and quality, before anything has been appended.
bool EncodeVorbis(const std::vector<float>& samples, uint32_t serial, dynamic_array<uint8_t>& out)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, kRate, 0.3f) != 0)
    {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, static_cast<int>(serial));
    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    // Flushing forces the headers out even though they do not fill a page, so the audio starts on
    // a fresh page as Ogg Vorbis requires.
    while (ogg_stream_flush(&stream, &page))
        AppendPage(page, out);
    const size_t chunk = 1024;
    // Starting frames at 1 only lets the loop begin. A sound of 2500 samples takes passes of 1024,
    // 1024, 452 and 0.
    for (size_t at = 0, frames = 1; frames > 0; at += chunk)
    {
        // The pass that writes no frames marks the end of the stream.
        frames = at < samples.size() ? std::min(chunk, samples.size() - at) : 0;
        if (frames)
        {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(frames));
            std::memcpy(buffer[0], samples.data() + at, frames * sizeof(float));
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(frames));
        // A chunk can complete no block, one or several, because the encoder buffers samples and
        // picks its own block sizes; hence the nested draining loops.
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page))
                    AppendPage(page, out);
            }
        }
    }
    // The loop above hands out pages only as they fill up, so the last, partly filled one has to
    // be flushed or the end of the sound is lost.
    while (ogg_stream_flush(&stream, &page))
        AppendPage(page, out);
    // Cleared in reverse order of setup; the info goes last because the encoder state was
    // initialized from it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

// The flag picks PCM in a WAV over Vorbis. The renderer is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct SoundRecipe
{
    const char* name;
    bool wav;
    std::vector<float> (*render)();
};

// Reordering or inserting rows shifts the clips' identifiers and the stream serials. The names
// have to match those in kBallSounds and kScreenSounds, which look their clips up by name.
const SoundRecipe kRecipes[] = {
    {"bounce", true, [] { return Render(0.16f, {{0.0f, 0.16f, 210.0f, 90.0f, 0.8f}}, 0.25f, 28.0f, 11); }},
    {"click", true, [] { return Render(0.04f, {{0.0f, 0.04f, 2400.0f, 1800.0f, 0.4f}}, 0.1f, 90.0f, 12); }},
    {"pass", false, [] { return Render(0.3f, {{0.0f, 0.3f, 880.0f, 1175.0f, 0.45f}, {0.05f, 0.25f, 1320.0f, 1760.0f, 0.25f}}, 0.0f, 9.0f, 13); }},
    {"lose", false, [] { return Render(0.7f, {{0.0f, 0.7f, 392.0f, 196.0f, 0.6f}, {0.1f, 0.6f, 294.0f, 147.0f, 0.3f}}, 0.0f, 4.0f, 14); }},
    {"coin", false, [] { return Render(0.35f, {{0.0f, 0.12f, 988.0f, 988.0f, 0.5f}, {0.1f, 0.25f, 1319.0f, 1319.0f, 0.5f}}, 0.0f, 8.0f, 15); }},
    {"prize", false, [] {
         return Render(0.9f, {{0.0f, 0.3f, 523.0f, 523.0f, 0.4f}, {0.15f, 0.3f, 659.0f, 659.0f, 0.4f}, {0.3f, 0.6f, 784.0f, 784.0f, 0.45f}}, 0.0f, 3.5f, 16);
     }},
};

// The ball's sources: clip name and the game flow's field.
struct BallSound
{
    const char* clip;
    // A pointer to member, so one loop can fill a different field of the script for each row.
    Ref<OrvixEngine::AudioSource> GameFlow::*field;
};
const BallSound kBallSounds[] = {
    {"bounce", &GameFlow::BounceSound}, {"pass", &GameFlow::PassSound}, {"lose", &GameFlow::LoseSound}, {"coin", &GameFlow::CoinSound}};

// The screens' sources, on the screens' object.
struct ScreenSound
{
    const char* clip;
    Ref<OrvixEngine::AudioSource> UIManager::*field;
};
const ScreenSound kScreenSounds[] = {{"click", &UIManager::ClickSound}, {"prize", &UIManager::PrizeSound}};

// Returns the first loaded script instance whose class passes the check against T. The host is
// written only on success, so callers set it to null beforehand.
template<class T>
T* FindScript(GameObject*& host)
{
    dynamic_array<Object*> behaviours(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(MonoBehaviour), behaviours, true);
    for (Object* object : behaviours)
    {
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(object);
        System::Object* instance = behaviour->GetInstance();
        if (instance && instance->klass->HasParent(T::StaticClass()) && behaviour->GetGameObjectPtr())
        {
            host = behaviour->GetGameObjectPtr();
            return static_cast<T*>(instance);
        }
    }
    return nullptr;
}

// A source of the clip on the object, not playing on awake; null after logging when it cannot be made.
Ref<OrvixEngine::AudioSource> AddSource(ObjectFileWriter& level, int64_t id, GameObject& host, AudioClip* clip)
{
    // A missing clip makes no source at all, which the callers see as the same null as a failed
    // creation.
    AudioSource* source = clip ? level.CreateObject<AudioSource>(id) : nullptr;
    if (!source)
        return nullptr;
    source->Reset();
    source->SetClip(clip);
    source->SetPlayOnAwake(false);
    host.AddComponentNoAwake(source);
    System::Object* managed = ScriptingObjectForNative(source);
    // The script fields hold managed references, so the native source's managed object is fetched,
    // and its class is checked before the static_cast that relies on it.
    if (!managed || !managed->klass->HasParent(OrvixEngine::AudioSource::StaticClass()))
    {
        ErrorString("The game's audio sources have no managed class.");
        return nullptr;
    }
    return Ref<OrvixEngine::AudioSource>(static_cast<OrvixEngine::AudioSource*>(managed));
}

// Expects clips to run parallel to kRecipes, one entry per recipe in the same order.
AudioClip* ClipNamed(AudioClip* const* clips, const char* name)
{
    for (size_t i = 0; i < sizeof kRecipes / sizeof kRecipes[0]; ++i)
        if (std::strcmp(kRecipes[i].name, name) == 0)
            return clips[i];
    return nullptr;
}
} // namespace

// Renders and encodes the named recipe. For an unknown name it returns false with bytes empty and
// leaves the other two outputs as they were.
bool MakeGameSound(const char* name, dynamic_array<uint8_t>& bytes, bool& isWav, int32_t& frames)
{
    bytes.clear();
    for (size_t i = 0; i < sizeof kRecipes / sizeof kRecipes[0]; ++i)
    {
        const SoundRecipe& recipe = kRecipes[i];
        if (std::strcmp(recipe.name, name) != 0)
            continue;
        const std::vector<float> samples = recipe.render();
        frames = static_cast<int32_t>(samples.size());
        isWav = recipe.wav;
        if (recipe.wav)
        {
            std::vector<int16_t> pcm(samples.size());
            // Scaling by 32767 maps -1 and 1 to -32767 and 32767, so neither end overflows 16
            // bits.
            for (size_t k = 0; k < samples.size(); ++k)
                pcm[k] = static_cast<int16_t>(std::lrint(samples[k] * 32767.0f));
            const std::vector<uint8_t> wav = FMOD::MakeWavPcm16(pcm.data(), pcm.size(), 1, kRate);
            Append(bytes, wav.data(), wav.size());
            return true;
        }
        // Adding the recipe's index gives each Vorbis stream a serial number of its own.
        return EncodeVorbis(samples, 0x4F52u + static_cast<uint32_t>(i), bytes);
    }
    return false;
}

int32_t AddGameSounds(const char* outputFolder, ObjectFileWriter& shared, int64_t firstSharedId, ObjectFileWriter& level, int64_t firstLevelId,
    GameObject& camera, dynamic_array<CoreString>& files)
{
    GameObject* ball = nullptr;
    GameObject* screensHost = nullptr;
    GameFlow* flow = FindScript<GameFlow>(ball);
    UIManager* screens = FindScript<UIManager>(screensHost);
    if (!flow || !ball || !screens)
    {
        ErrorString("The game's sounds need the ball with its game flow and the screens.");
        return 0;
    }
    int32_t written = 0;
    dynamic_array<uint8_t> resource(kMemTempAlloc);
    AudioClip* clips[sizeof kRecipes / sizeof kRecipes[0]] = {};
    for (size_t i = 0; i < sizeof kRecipes / sizeof kRecipes[0]; ++i)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bool isWav = false;
        int32_t frames = 0;
        AudioClip* clip = shared.CreateObject<AudioClip>(firstSharedId + static_cast<int64_t>(i));
        if (!clip || !MakeGameSound(kRecipes[i].name, bytes, isWav, frames))
        {
            ErrorStringFormat("The game's sound '%s' could not be made.", kRecipes[i].name);
            return 0;
        }
        ++written;
        // Pads with zeros to the next multiple of 16 before the offset is taken, so each sound
        // starts aligned: a size of 100 becomes 112, and 112 stays as it is.
        resource.resize((resource.size() + 15) & ~size_t(15), 0);
        const uint64_t offset = resource.size();
        Append(resource, bytes.data(), bytes.size());
        clip->Reset();
        clip->SetName(kRecipes[i].name);
        // Format 0 is PCM, 1 our Vorbis; both decode into memory when loaded.
        clip->SetFormat(1, kRate, 16, static_cast<float>(frames) / kRate, isWav ? 0 : 1, kDecompressOnLoad);
        clip->SetResource(kSoundResourceFile, offset, bytes.size());
        clips[i] = clip;
    }
    CoreString path(outputFolder);
    path += "/";
    path += kSoundResourceFile;
    FILE* out = std::fopen(path.c_str(), "wb");
    // A file that did not open skips the write, and a short write counts as a failure too. The
    // name joins the list of files only after both have succeeded.
    const bool saved = out && std::fwrite(resource.data(), 1, resource.size(), out) == resource.size();
    if (out)
        std::fclose(out);
    if (!saved)
    {
        ErrorStringFormat("The sound resource file '%s' could not be written.", path.c_str());
        return 0;
    }
    files.push_back(CoreString(kSoundResourceFile));

    // Level identifiers are handed out in table order: four ball sources from firstLevelId, two
    // screen sources at +4 and +5, and the listener at +6. The caller has to keep these seven
    // free, along with six in the shared file.
    int64_t next = firstLevelId;
    for (const BallSound& sound : kBallSounds)
    {
        Ref<OrvixEngine::AudioSource> source = AddSource(level, next++, *ball, ClipNamed(clips, sound.clip));
        if (!source)
            return 0;
        ++written;
        flow->*sound.field = source;
    }
    for (const ScreenSound& sound : kScreenSounds)
    {
        Ref<OrvixEngine::AudioSource> source = AddSource(level, next++, *screensHost, ClipNamed(clips, sound.clip));
        if (!source)
            return 0;
        ++written;
        screens->*sound.field = source;
    }
    AudioListener* listener = level.CreateObject<AudioListener>(next++);
    if (!listener)
        return 0;
    ++written;
    listener->Reset();
    camera.AddComponentNoAwake(listener);
    // Counts six clips, six sources and the listener, so success gives 13; a return of 0 means
    // some step failed.
    return written;
}
