/*
 * Checks a sound engine with an FMOD-style interface, from decoding bytes to filling a device
 * buffer. Many tests build a Kit, play a sound on its system, ask for an exact number of frames
 * and compare the floats that the mix listener has gathered in Kit::mix. The decoder tests call
 * the decode functions directly, and the output tests look at drivers, fill levels and buffer
 * sizes. Callbacks without captures reach their state through user data or through statics, which
 * a test resets before use. Tests with real-time output mix on another thread, so what they share
 * with it is atomic or under a mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Host/Audio/Audio.h"
#include "Host/Audio/AudioDecode.h"
#include "Host/Audio/AudioOutput.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"
#include "Testing/TestFolder.h"

namespace
{
// Gain of each side for a mono sound panned to the centre. The squares of both sides add up to
// one, so 0.7071 left and 0.7071 right carry the power of a single side at full gain.
const float kHalfPower = std::sqrt(0.5f);

// Per process: the same test may run in another process at the same time (parallel and shuffled runs).
std::string TempPath(const char* name) { return orvix_test::FolderPath(name); }

// The stream is flushed and closed when it goes out of scope, so the bytes are on disk before the
// caller opens the path again.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector and no error, so a test that needs a fixture
// asserts that the result is not empty.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The samples are interleaved and the count passed on is of single 16-bit values, not frames: a
// stereo sound of 1000 frames needs 2000 values.
std::vector<uint8_t> MakeWav(const std::vector<int16_t>& samples, int rate, int channels = 1)
{
    return FMOD::MakeWavPcm16(samples.data(), samples.size(), channels, rate);
}

// A running system on the no-sound output, mixing only when the test says so.
struct Kit
{
    FMOD::System* system = nullptr;
    FMOD::ChannelGroup* master = nullptr;
    // Left and right alternate, so frame n sits at 2n and 2n + 1. Nothing clears it between calls
    // to mixFrames, so an index counts from the first frame the system mixed.
    std::vector<float> mix; // everything mixed so far, stereo

    // Output, format, buffer size and channel count come before init, which starts the engine with
    // them. Blocks are 256 frames long, which is why tests look at frames such as 255 and 256 and
    // ask for odd totals to get partial blocks.
    explicit Kit(int softwareChannels = 32, const char* capture = nullptr, int rate = 48000)
    {
        EXPECT_EQ(FMOD::System_Create(&system), FMOD_OK);
        EXPECT_EQ(system->setOutput(FMOD_OUTPUTTYPE_NOSOUND), FMOD_OK);
        EXPECT_EQ(system->setSoftwareFormat(rate, FMOD_SOUND_FORMAT_PCM16, 0, 8, FMOD_DSP_RESAMPLER_LINEAR), FMOD_OK);
        EXPECT_EQ(system->setDSPBufferSize(256, 4), FMOD_OK);
        EXPECT_EQ(system->setSoftwareChannels(softwareChannels), FMOD_OK);
        if (capture)
        {
            EXPECT_EQ(system->setCaptureFile(capture), FMOD_OK);
        }
        EXPECT_EQ(system->init(64, 0, nullptr), FMOD_OK);
        EXPECT_EQ(system->getMasterChannelGroup(&master), FMOD_OK);
        // The lambda has to be a plain function pointer, so the Kit travels as user data. The
        // system keeps that address, so a Kit must stay where it was built and not be copied or
        // moved.
        system->setMixListener(
            [](const float* frames, unsigned int count, int channels, void* self) {
                auto& out = static_cast<Kit*>(self)->mix;
                out.insert(out.end(), frames, frames + count * channels);
            },
            this);
    }
    // The body runs before the members are destroyed, so mix still exists if the listener is
    // called during the release.
    ~Kit() { system->release(); }

    // With FMOD_OPENMEMORY the first argument is the data itself and info.length is its size in
    // bytes. The WAV bytes are local and gone on return, so tests that play the sound also rely on
    // it holding its own copy.
    FMOD::Sound* Sound(const std::vector<int16_t>& samples, int rate, FMOD_MODE mode = FMOD_DEFAULT, int channels = 1)
    {
        std::vector<uint8_t> wav = MakeWav(samples, rate, channels);
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.length = static_cast<unsigned int>(wav.size());
        FMOD::Sound* sound = nullptr;
        EXPECT_EQ(system->createSound(reinterpret_cast<const char*>(wav.data()), mode | FMOD_OPENMEMORY, &info, &sound),
                  FMOD_OK);
        return sound;
    }
    // The checked access throws for a frame that was not mixed, so a mix that came out too short
    // fails the test and does not read past the vector.
    float Left(size_t frame) const { return mix.at(2 * frame); }
    float Right(size_t frame) const { return mix.at(2 * frame + 1); }
};

// Starts at one step and not at zero, so even the first frame differs from silence, and a value
// tells which frame it came from. For the ramp to keep rising, count * scale must stay within
// 32767, as 600 * 50 = 30000 does.
std::vector<int16_t> Ramp(int count, int scale = 100)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(static_cast<int16_t>((i + 1) * scale));
    return samples;
}
} // namespace

TEST(AudioDecode, WavFromTheRiffTablesIncludingAnOddChunkBeforeTheData)
{
    std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "tone.wav.hex"));
    // The next test cuts and patches this fixture at fixed offsets, so a change in its length has
    // to be carried over there.
    ASSERT_EQ(bytes.size(), 74u);
    FMOD::DecodedSound sound;
    ASSERT_EQ(FMOD::DecodeWav(bytes.data(), bytes.size(), sound), FMOD_OK);
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.rate, 8000);
    EXPECT_EQ(sound.format, FMOD_SOUND_FORMAT_PCM16);
    // Samples are divided by 32768, so 16384 becomes exactly 0.5 while the largest positive value,
    // 32767, stays just under one.
    const float expected[] = {0.0f, 0.5f, 32767 / 32768.0f, 0.5f, 0.0f, -0.5f, -32767 / 32768.0f, -0.5f};
    ASSERT_EQ(sound.pcm.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(sound.pcm[i], expected[i]) << i;
}

// Starts from a good file and damages one thing per row. The eight samples take the last 16 of the
// 74 bytes, so the data begins at 58: keeping 68 bytes leaves 10 of them, which is five samples.
// Keeping 50 bytes stops before the data chunk's own header.
TEST(AudioDecode, DamagedWavBytesAreRefusedOrCutToWhatIsThere)
{
    const std::vector<uint8_t> good = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "tone.wav.hex"));
    struct Case
    {
        const char* what;
        size_t keep; // bytes kept from the front
        // Byte offset of the 32-bit word to overwrite; it counts only when patch is not zero.
        size_t patchAt;
        // Written in the byte order of the machine, which on a little-endian one is the order WAV
        // uses. Adding one to the RIFF word changes its first letter from R to S.
        uint32_t patch;
        FMOD_RESULT result;
        size_t samples;
    } cases[] = {
        {"data cut short plays what is there", 74 - 6, 0, 0, FMOD_OK, 5},
        {"LIST size past the end", 74, 40, 0x7FFFFFF0u, FMOD_ERR_FORMAT, 0},
        {"fmt shorter than its fields", 74, 16, 4, FMOD_ERR_FORMAT, 0},
        {"no data chunk", 50, 0, 0, FMOD_ERR_FORMAT, 0},
        {"not RIFF", 74, 0, 0x46464952u + 1, FMOD_ERR_FORMAT, 0},
        {"huge RIFF size is bounded by the bytes", 74, 4, 0xFFFFFFFFu, FMOD_OK, 8},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(c.keep));
        // Zero stands for no patch, so a row cannot ask for a zero word to be written.
        if (c.patch)
            std::memcpy(bytes.data() + c.patchAt, &c.patch, 4);
        FMOD::DecodedSound sound;
        EXPECT_EQ(FMOD::DecodeWav(bytes.data(), bytes.size(), sound), c.result) << c.what;
        // The length is compared for accepted input alone; the zero in the refused rows is not
        // looked at.
        if (c.result == FMOD_OK)
        {
            EXPECT_EQ(sound.pcm.size(), c.samples) << c.what;
        }
    }
}

// Vorbis is lossy, so single samples are not compared. The frame count must be exact, 22050 frames
// at 22050 Hz being one second, while the peak of each side may be off by 0.05. Different levels
// left and right would show swapped channels.
TEST(AudioDecode, OggVorbisDecodesToItsLengthAndLevel)
{
    std::vector<uint8_t> bytes = ReadFile(TestFixturePath(ORVIX_TEST_FIXTURES, "tone.ogg"));
    ASSERT_FALSE(bytes.empty());
    FMOD::DecodedSound sound;
    ASSERT_EQ(FMOD::DecodeOggVorbis(bytes.data(), bytes.size(), sound), FMOD_OK);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.rate, 22050);
    EXPECT_EQ(sound.Frames(), 22050u);
    float peakLeft = 0, peakRight = 0;
    // The samples are interleaved, and testing i + 1 keeps the right-hand read inside the vector
    // even if the count were odd.
    for (size_t i = 0; i + 1 < sound.pcm.size(); i += 2)
    {
        peakLeft = std::max(peakLeft, std::fabs(sound.pcm[i]));
        peakRight = std::max(peakRight, std::fabs(sound.pcm[i + 1]));
    }
    EXPECT_NEAR(peakLeft, 0.5f, 0.05f);
    EXPECT_NEAR(peakRight, 0.25f, 0.05f);
    // Cut in the middle of a page: what decodes is kept, nothing is read past the end.
    FMOD::DecodedSound cut;
    // Either result will do, since half a file may or may not hold something playable. What must
    // hold in both cases is that fewer frames come out than from the whole file.
    FMOD_RESULT result = FMOD::DecodeOggVorbis(bytes.data(), bytes.size() / 2, cut);
    EXPECT_TRUE(result == FMOD_OK || result == FMOD_ERR_FORMAT);
    EXPECT_LT(cut.Frames(), 22050u);
}

TEST(AudioKit, SoundsOpenFromAFileRangeThroughTheSystemFileFunctions)
{
    // The fixture at offset 100 of a larger file, as clips sit in a resource file.
    std::vector<uint8_t> wav = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "tone.wav.hex"));
    // 100 bytes of 0xAB, the 74 of the WAV and 50 of 0xCD make 224. The filler is neither silence
    // nor a RIFF header, so an open that ignored the offset would find no WAV at the start of the
    // file.
    std::vector<uint8_t> file(100 + wav.size() + 50, 0xCD);
    std::fill_n(file.begin(), 100, 0xAB);
    std::copy(wav.begin(), wav.end(), file.begin() + 100);
    const std::string path = TempPath("range.resource");
    WriteFile(path, file);

    // The file functions are lambdas without captures, so the counters must be static. They are
    // set to zero here because statics keep their values when the test is repeated in one process.
    static std::atomic<int> opens, closes;
    opens = closes = 0;
    Kit kit;
    kit.system->setFileSystem(
        [](const char* name, int, unsigned int* size, void** handle, void**) -> FMOD_RESULT {
            FILE* f = std::fopen(name, "rb");
            if (!f)
                return FMOD_ERR_FILE_NOTFOUND;
            ++opens;
            // The size is found by seeking to the end. The seek back matters, because the first
            // read is expected to begin at byte zero.
            std::fseek(f, 0, SEEK_END);
            *size = static_cast<unsigned int>(std::ftell(f));
            std::fseek(f, 0, SEEK_SET);
            *handle = f;
            return FMOD_OK;
        },
        [](void* handle, void*) -> FMOD_RESULT {
            ++closes;
            std::fclose(static_cast<FILE*>(handle));
            return FMOD_OK;
        },
        [](void* handle, void* buffer, unsigned int size, unsigned int* read, void*) -> FMOD_RESULT {
            *read = static_cast<unsigned int>(std::fread(buffer, 1, size, static_cast<FILE*>(handle)));
            // A short read still hands over the bytes it got and reports their number through
            // read; the error code only says that the request was not filled.
            return *read < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
        },
        [](void* handle, unsigned int pos, void*) -> FMOD_RESULT {
            return std::fseek(static_cast<FILE*>(handle), pos, SEEK_SET) == 0 ? FMOD_OK : FMOD_ERR_FILE_COULDNOTSEEK;
        },
        nullptr, nullptr, -1);

    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.fileoffset = 100;
    info.length = static_cast<unsigned int>(wav.size());
    info.suggestedsoundtype = FMOD_SOUND_TYPE_FSB;
    FMOD::Sound* sound = nullptr;
    // No sample bank here: the bank suggestion fails as unsupported, and the retry without it finds the WAV.
    EXPECT_EQ(kit.system->createSound(path.c_str(), FMOD_DEFAULT, &info, &sound), FMOD_ERR_FORMAT);
    info.suggestedsoundtype = FMOD_SOUND_TYPE_UNKNOWN;
    ASSERT_EQ(kit.system->createSound(path.c_str(), FMOD_DEFAULT, &info, &sound), FMOD_OK);
    unsigned int frames = 0;
    sound->getLength(&frames, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(frames, 8u);
    FMOD_SOUND_TYPE type;
    sound->getFormat(&type, nullptr, nullptr, nullptr);
    EXPECT_EQ(type, FMOD_SOUND_TYPE_WAV);
    // The refused bank attempt opened the file too, so equal counts also show that a failed create
    // closes its handle.
    EXPECT_EQ(opens.load(), closes.load());
    sound->release();

    // A range reaching past the end of the file is an error, not a short sound.
    info.length = static_cast<unsigned int>(file.size());
    EXPECT_EQ(kit.system->createSound(path.c_str(), FMOD_DEFAULT, &info, &sound), FMOD_ERR_FILE_EOF);
    // The variable still held the sound released above, so finding null here shows that a failed
    // create clears the output pointer.
    EXPECT_EQ(sound, nullptr);
    EXPECT_EQ(kit.system->createSound((path + ".missing").c_str(), FMOD_DEFAULT, nullptr, &sound),
              FMOD_ERR_FILE_NOTFOUND);
    std::remove(path.c_str());
}

namespace
{
// File functions whose open waits until the test lets it go, so a load can be caught half way.
struct HeldOpen
{
    // These callbacks get no pointer of ours, so the gate is static and shared by every open that
    // goes through them.
    static std::mutex lock;
    static std::condition_variable wake;
    // Read and set under lock. Once true it stays true and later opens pass straight through, so a
    // test has to put it back to false before it relies on the wait.
    static bool released;
    static FMOD_RESULT Open(const char* name, int, unsigned int* size, void** handle, void**)
    {
        {
            // The inner scope gives the lock back before the file is touched, so one open does not
            // hold up another. The predicate covers a wake-up without cause and a release that
            // came before the wait began.
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [] { return released; });
        }
        FILE* f = std::fopen(name, "rb");
        if (!f)
            return FMOD_ERR_FILE_NOTFOUND;
        std::fseek(f, 0, SEEK_END);
        *size = static_cast<unsigned int>(std::ftell(f));
        std::fseek(f, 0, SEEK_SET);
        *handle = f;
        return FMOD_OK;
    }
    static FMOD_RESULT Close(void* handle, void*)
    {
        std::fclose(static_cast<FILE*>(handle));
        return FMOD_OK;
    }
    static FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
    {
        *read = static_cast<unsigned int>(std::fread(buffer, 1, size, static_cast<FILE*>(handle)));
        return *read < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    static FMOD_RESULT Seek(void* handle, unsigned int pos, void*)
    {
        return std::fseek(static_cast<FILE*>(handle), pos, SEEK_SET) == 0 ? FMOD_OK : FMOD_ERR_FILE_COULDNOTSEEK;
    }
    // The flag changes under the lock, so a waiter cannot test it and then miss the notification.
    // All waiters are woken because more than one load can be held at the gate.
    static void Release()
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        wake.notify_all();
    }
};
std::mutex HeldOpen::lock;
std::condition_variable HeldOpen::wake;
bool HeldOpen::released = false;
} // namespace

TEST(AudioKitConcurrent, NonBlockingOpenReportsLoadingThenReadyOrError)
{
    const std::string path = TempPath("nonblocking.wav");
    WriteFile(path, MakeWav(Ramp(4800, 5), 48000));
    // Done before this test hands the gate to a system, so no load of its own can be reading the
    // flag and the lock is not needed.
    HeldOpen::released = false;
    Kit kit;
    kit.system->setFileSystem(HeldOpen::Open, HeldOpen::Close, HeldOpen::Read, HeldOpen::Seek, nullptr, nullptr, -1);
    FMOD::Sound *sound = nullptr, *broken = nullptr;
    ASSERT_EQ(kit.system->createSound(path.c_str(), FMOD_NONBLOCKING, nullptr, &sound), FMOD_OK);
    // Creating from a missing path still succeeds here: the open happens later, and its failure
    // shows in the open state and not in this return value.
    ASSERT_EQ(kit.system->createSound((path + ".missing").c_str(), FMOD_NONBLOCKING, nullptr, &broken), FMOD_OK);
    // Starts at the value the test does not expect, so LOADING must really have been written by
    // the call.
    FMOD_OPENSTATE state = FMOD_OPENSTATE_READY;
    sound->getOpenState(&state, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, FMOD_OPENSTATE_LOADING);
    FMOD::Channel* channel = nullptr;
    // A sound still loading can't be played, not even paused. The check has to come before
    // Release, while the open is certain to be waiting.
    EXPECT_EQ(kit.system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel), FMOD_ERR_NOTREADY);
    HeldOpen::Release();
    // Both loads are waited for in turn. The loop also ends when getOpenState itself returns an
    // error, so a failed load cannot keep it spinning.
    for (FMOD::Sound* s : {sound, broken})
        while (s->getOpenState(&state, nullptr, nullptr, nullptr) == FMOD_OK && state == FMOD_OPENSTATE_LOADING)
            std::this_thread::yield();
    // Asked again because after the loop state describes the broken sound, which was waited for
    // last.
    sound->getOpenState(&state, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, FMOD_OPENSTATE_READY);
    EXPECT_EQ(kit.system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel), FMOD_OK);
    broken->getOpenState(&state, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, FMOD_OPENSTATE_ERROR);
    // The play answers with a format error, although the open function itself returned
    // FMOD_ERR_FILE_NOTFOUND.
    EXPECT_EQ(kit.system->playSound(FMOD_CHANNEL_FREE, broken, true, &channel), FMOD_ERR_FORMAT);
    std::remove(path.c_str());
}

TEST(AudioKit, MonoSoundAtTheOutputRateMixesWithCentrePanAndGroupVolume)
{
    Kit kit;
    FMOD::Sound* sound = kit.Sound(Ramp(600, 50), 48000);
    FMOD::ChannelGroup* group = nullptr;
    kit.system->createChannelGroup("G", &group);
    group->setVolume(0.5f);
    FMOD::Channel* channel = nullptr;
    // Played paused so that group and volume are in place before the first frame is mixed.
    ASSERT_EQ(kit.system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel), FMOD_OK);
    channel->setChannelGroup(group);
    channel->setVolume(0.8f);
    channel->setPaused(false);
    // 100 frames more than the sound has, so it ends inside this call and frame 600 is the first
    // one after it.
    kit.system->mixFrames(700);
    // The first two frames, the two on either side of the 256-frame block edge, and the last one
    // of the sound.
    for (int i : {0, 1, 255, 256, 599})
    {
        // Sample, channel volume, group volume and centre pan multiply. For frame 0 that is 50 /
        // 32768 * 0.8 * 0.5 * 0.7071, about 0.00043.
        const float expected = (i + 1) * 50 / 32768.0f * 0.8f * 0.5f * kHalfPower;
        EXPECT_NEAR(kit.Left(i), expected, 1e-6f) << i;
        EXPECT_NEAR(kit.Right(i), expected, 1e-6f) << i;
    }
    EXPECT_NEAR(kit.Left(600), 0.0f, 1e-7f);
    bool playing = false;
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing); // the sound has ended; the end callback waits for update
    EXPECT_EQ(kit.system->update(), FMOD_OK);
    // Update retires the ended channel, and from then on the old handle is refused and must not be
    // used for anything else.
    EXPECT_EQ(channel->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE);
}

TEST(AudioKit, DspClockStartAndEndDelaysLandOnTheirFrameAndTheClockRunsWhilePaused)
{
    Kit kit;
    FMOD::Sound* sound = kit.Sound(Ramp(2000, 10), 48000);
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(kit.system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel), FMOD_OK);
    // Full right gives that side a gain of one, so the values below need no pan factor and the
    // left must be silent.
    channel->setPan(1.0f);
    // Paused channels do not hold the clock back.
    kit.system->mixFrames(300);
    // The clock is 64 bits wide, split into a high and a low half. The high half starts at 1 here
    // so that the zero below proves it was written.
    unsigned int hi = 1, lo = 0;
    kit.system->getDSPClock(&hi, &lo);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(lo, 300u);
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 1001); // inside a block of 256
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, 0, 1501);
    unsigned int gotHi = 9, gotLo = 0;
    channel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &gotHi, &gotLo);
    EXPECT_EQ(gotLo, 1001u);
    channel->setPaused(false);
    // The clock goes from 300 to 2000. The paused frames were mixed as silence and are in the mix
    // as well, so an index into it equals the clock.
    kit.system->mixFrames(1700);
    EXPECT_EQ(kit.Right(1000), 0.0f);
    EXPECT_NEAR(kit.Right(1001), 10 / 32768.0f, 1e-7f);
    // The start is inclusive and the end exclusive. Frame 1001 plays the first sample, so frame
    // 1500 plays sample 1500 - 1001 + 1 = 500, which is 500 * 10 = 5000, and frame 1501 is already
    // silent.
    EXPECT_NEAR(kit.Right(1500), 5000 / 32768.0f, 1e-7f);
    EXPECT_EQ(kit.Right(1501), 0.0f);
    EXPECT_EQ(kit.Left(1200), 0.0f); // full right pan
}

TEST(AudioKit, EndCallbacksComeFromUpdateAndFromInsideStop)
{
    // Static because the callback cannot capture, and cleared so that a repeated run starts with
    // an empty list.
    static std::vector<FMOD::Channel*> ended;
    ended.clear();
    FMOD_CHANNEL_CALLBACK record = [](FMOD::Channel* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*) -> FMOD_RESULT {
        if (type == FMOD_CHANNEL_CALLBACKTYPE_END)
            ended.push_back(channel);
        return FMOD_OK;
    };
    Kit kit;
    FMOD::Sound* sound = kit.Sound(Ramp(100), 48000);
    FMOD::Channel *a = nullptr, *b = nullptr;
    kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &a);
    kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &b);
    a->setCallback(record);
    b->setCallback(record);
    // The callback has run by the time stop returns, without an update in between.
    ASSERT_EQ(b->stop(), FMOD_OK);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], b);
    // The 100-frame sound ends within the first block, but its callback is kept back, so user code
    // does not run in the middle of a mix.
    kit.system->mixFrames(512);
    EXPECT_EQ(ended.size(), 1u); // finished in the mix, not yet told
    kit.system->update();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1], a);
}

TEST(AudioKit, ChannelsBeyondTheSoftwareCountGoVirtualAndKeepTheirPlace)
{
    // One software channel for two sounds, so the engine must choose which of them is heard.
    Kit kit(1);
    FMOD::Sound* sound = kit.Sound(Ramp(1000, 20), 48000, FMOD_LOOP_NORMAL);
    FMOD::Channel *loud = nullptr, *quiet = nullptr;
    kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &quiet);
    kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &loud);
    // The quiet one was started first, so it is its lower audibility that makes it lose the place
    // and not the order of playing.
    quiet->setVolume(0.25f);
    kit.system->mixFrames(256);
    bool isVirtual = false;
    quiet->isVirtual(&isVirtual);
    EXPECT_TRUE(isVirtual);
    loud->isVirtual(&isVirtual);
    EXPECT_FALSE(isVirtual);
    EXPECT_NEAR(kit.Left(10), 11 * 20 / 32768.0f * kHalfPower, 1e-6f); // only the loud one is heard
    // A virtual channel moves on without being heard: after one block it stands at 256, as if it
    // had been mixed.
    unsigned int position = 0;
    quiet->getPosition(&position, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(position, 256u);
    // A higher priority (lower number) wins over audibility.
    quiet->setPriority(0);
    kit.system->mixFrames(256);
    quiet->isVirtual(&isVirtual);
    EXPECT_FALSE(isVirtual);
    // Now the quiet channel is heard, from the place it had reached silently. Output frame 266
    // carries its sample 267, so (256 + 11) * 20, at a quarter of the volume.
    EXPECT_NEAR(kit.Left(256 + 10), (256 + 11) * 20 / 32768.0f * 0.25f * kHalfPower, 1e-6f);
}

TEST(AudioKit, ThreeDChannelsTakeTheRolloffCallbackGainAndPanTowardsTheListenersRight)
{
    static float lastDistance = -1;
    Kit kit;
    // Returns the same gain for any distance, so the 0.25 below can only come from this callback,
    // and records the distance it was given.
    kit.system->set3DRolloffCallback([](FMOD::Channel*, float distance) {
        lastDistance = distance;
        return 0.25f;
    });
    // Looking along +z with +y up, the listener has +x on the right, so the source placed at x = 3
    // below is directly to the right at a distance of 3.
    FMOD_VECTOR origin{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
    kit.system->set3DListenerAttributes(0, &origin, nullptr, &forward, &up);
    // Every sample is 16384, which is 0.5, so the level does not depend on which frame is looked
    // at.
    FMOD::Sound* sound = kit.Sound(std::vector<int16_t>(512, 16384), 48000, FMOD_3D);
    FMOD::Channel* channel = nullptr;
    kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel);
    FMOD_VECTOR right{3, 0, 0};
    // No update comes before the mix, so the new position must be taken up by the next block
    // itself.
    channel->set3DAttributes(&right, nullptr);
    kit.system->mixFrames(256);
    EXPECT_FLOAT_EQ(lastDistance, 3.0f);
    EXPECT_NEAR(kit.Left(5), 0.0f, 1e-6f);
    EXPECT_NEAR(kit.Right(5), 0.5f * 0.25f, 1e-6f);
    // Half 3D: the gain and the pan move halfway towards the 2D values.
    channel->set3DPanLevel(0.5f);
    kit.system->mixFrames(256);
    // Halfway from the 3D gain of 0.25 to the 2D gain of 1 is 0.625, which makes 0.3125 with the
    // sample of 0.5. The pan goes halfway from hard right to the centre, 0.75 of the power right
    // and 0.25 left. The square roots turn power into gain, giving about 0.156 left and 0.271
    // right.
    const float gain = 0.5f * (1.0f + (0.25f - 1.0f) * 0.5f);
    EXPECT_NEAR(kit.Left(256 + 5), gain * std::sqrt(0.25f), 1e-6f);
    EXPECT_NEAR(kit.Right(256 + 5), gain * std::sqrt(0.75f), 1e-6f);
    // A value that is not a number is refused before it can get into the gains.
    EXPECT_EQ(channel->set3DPanLevel(NAN), FMOD_ERR_INVALID_FLOAT);
}

namespace
{
struct Recorder
{
    // One name per call of a unit's read function, in the order in which the units ran.
    std::vector<std::string> order;
};

// Finds its recorder through the unit's user data, which must be set before the first mix because
// it is used without a null check. Doubling the samples makes the number of units that ran visible
// in the level.
FMOD_RESULT Tag(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int, int outchannels)
{
    void* data = nullptr;
    state->instance->getUserData(&data);
    char name[32];
    state->instance->getInfo(name, nullptr, nullptr, nullptr, nullptr);
    static_cast<Recorder*>(data)->order.push_back(name);
    for (unsigned int i = 0; i < length * outchannels; ++i)
        out[i] = in[i] * 2.0f;
    return FMOD_OK;
}

// Reports success without touching the output buffer, for the case where the input has to pass
// through unchanged.
FMOD_RESULT LeaveAlone(FMOD_DSP_STATE*, float*, float*, unsigned int, int, int) { return FMOD_OK; }

// Everything else is zeroed, so read is the one callback a unit gets. The name is cut to fit its
// array and always ends in a zero.
FMOD_DSP_DESCRIPTION Description(const char* name, FMOD_DSP_READCALLBACK read)
{
    FMOD_DSP_DESCRIPTION d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.read = read;
    return d;
}
} // namespace

TEST(AudioKit, GroupUnitsRunFromTheHeadOutwardsAndAReadThatWritesNothingPassesTheSoundOn)
{
    Kit kit;
    Recorder recorder;
    FMOD_DSP_DESCRIPTION first = Description("first", Tag), second = Description("second", Tag),
                         idle = Description("idle", LeaveAlone);
    FMOD::DSP *a = nullptr, *b = nullptr, *c = nullptr;
    kit.system->createDSP(&first, &a);
    kit.system->createDSP(&second, &b);
    kit.system->createDSP(&idle, &c);
    a->setUserData(&recorder);
    b->setUserData(&recorder);
    // Each added unit goes further out than the ones before it: the first sits next to the head
    // and is read first.
    kit.master->addDSP(a, nullptr);
    kit.master->addDSP(b, nullptr);
    kit.master->addDSP(c, nullptr);
    FMOD::DSP* head = nullptr;
    kit.master->getDSPHead(&head);
    FMOD::DSP* above = nullptr;
    head->getOutput(0, &above, nullptr);
    EXPECT_EQ(above, a);
    FMOD::Sound* sound = kit.Sound(std::vector<int16_t>(256, 4096), 48000);
    kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, nullptr);
    // Exactly one block, so each unit is read once and two recorded names are the full count.
    kit.system->mixFrames(256);
    ASSERT_EQ(recorder.order.size(), 2u);
    EXPECT_EQ(recorder.order[0], "first");
    EXPECT_EQ(recorder.order[1], "second");
    // 4096 / 32768 is 0.125. Two doubling units make it 0.5 and the centre pan about 0.354; the
    // idle unit changes nothing.
    EXPECT_NEAR(kit.Left(3), 4096 / 32768.0f * kHalfPower * 4.0f, 1e-6f);
    // Taking the middle unit out joins its neighbours.
    a->remove();
    head->getOutput(0, &above, nullptr);
    EXPECT_EQ(above, b);
    // With one doubling unit removed and the other bypassed, no recording unit is read any more,
    // so the count stays at two through the next block.
    b->setBypass(true);
    kit.system->mixFrames(256);
    EXPECT_EQ(recorder.order.size(), 2u);
}

TEST(AudioKit, AUnitPlayedAsASoundIsResampledAtItsChannelFrequency)
{
    Kit kit;
    static int produced = 0;
    produced = 0;
    FMOD_DSP_DESCRIPTION d = Description("Counter", [](FMOD_DSP_STATE*, float*, float* out, unsigned int length, int,
                                                        int outchannels) -> FMOD_RESULT {
        // Each source frame carries its own index times 0.001, so a mixed value tells which source
        // position it was taken from.
        for (unsigned int i = 0; i < length; ++i, ++produced)
            for (int c = 0; c < outchannels; ++c)
                out[i * outchannels + c] = produced * 0.001f;
        return FMOD_OK;
    });
    d.channels = 2;
    FMOD::DSP* unit = nullptr;
    kit.system->createDSP(&d, &unit);
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(kit.system->playDSP(FMOD_CHANNEL_FREE, unit, true, &channel), FMOD_OK);
    // Half of the 48000 Hz output rate, so one source frame lasts two output frames and the odd
    // ones fall between two source frames. Output frame 3 is at 1.5, giving 0.0015 by linear
    // interpolation.
    channel->setFrequency(24000.0f);
    channel->setPaused(false);
    kit.system->mixFrames(512);
    // Half speed: frame i of the output sits at source frame i / 2.
    for (int i : {0, 1, 2, 3, 101, 511})
        EXPECT_NEAR(kit.Left(i), 0.001f * (i / 2.0f), 1e-6f) << i;
    // 512 output frames use up about 256 source frames. Reaching 512 would mean that the unit ran
    // at the output rate, however far its values were stretched afterwards.
    EXPECT_LT(produced, 512);
}

TEST(AudioKit, CaptureFileIsAWholeWavAfterEveryBlock)
{
    const std::string path = TempPath("capture.wav");
    {
        // The inner scope destroys the Kit, and so releases the system, before the finished file
        // is read back below.
        Kit kit(32, path.c_str(), 44100);
        FMOD::Sound* sound = kit.Sound(std::vector<int16_t>(2000, 8192), 44100, FMOD_DEFAULT, 2);
        kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, nullptr);
        // 300 is not a multiple of the 256-frame block, so the remainder has to reach the file
        // too, with sizes in the header that match it.
        kit.system->mixFrames(300);
        // Readable while the system still runs.
        FMOD::DecodedSound partial;
        std::vector<uint8_t> bytes = ReadFile(path);
        ASSERT_EQ(FMOD::DecodeWav(bytes.data(), bytes.size(), partial), FMOD_OK);
        EXPECT_EQ(partial.Frames(), 300u);
        kit.system->mixFrames(300);
    }
    std::vector<uint8_t> bytes = ReadFile(path);
    FMOD::DecodedSound captured;
    ASSERT_EQ(FMOD::DecodeWav(bytes.data(), bytes.size(), captured), FMOD_OK);
    EXPECT_EQ(captured.rate, 44100);
    EXPECT_EQ(captured.channels, 2);
    ASSERT_EQ(captured.Frames(), 600u);
    // The left sample of the last frame. 8192 / 32768 is 0.25, and the tolerance is one 16-bit
    // step for the rounding on the way to the file.
    EXPECT_NEAR(captured.pcm[2 * 599], 0.25f, 1.0f / 32768);
    std::remove(path.c_str());
}

TEST(AudioKit, TheOutputClockDecidesHowMuchEachUpdateMixesWithFractionsCarried)
{
    Kit kit;
    static double now = 0.0;
    now = 0.0;
    kit.system->setOutputClock([](void*) { return now; }, nullptr);
    // The first update sees the clock at zero and gives the later ones their starting point.
    kit.system->update();
    for (int frame = 1; frame <= 60; ++frame)
    {
        // The tiny addition keeps rounding from leaving a tick just short of a whole frame, where
        // it would count as 799 and not 800.
        now = frame / 60.0 + 1e-9; // 800 frames a tick at 48 kHz
        kit.system->update();
    }
    now += 1.0 / 7.0; // 6857.14 frames: the fraction waits for the next update
    kit.system->update();
    unsigned int lo = 0;
    kit.system->getDSPClock(nullptr, &lo);
    // 60 ticks of 800 frames make 48000, and 48000 / 7 is 6857.14, of which the whole frames are
    // mixed.
    EXPECT_EQ(lo, 48000u + 6857u);
    // The listener must have been given as many frames as the clock counts, at two floats each.
    EXPECT_EQ(kit.mix.size(), 2u * lo);
}

TEST(AudioKit, StreamsKeepOneChannelAndReleasingASoundEndsItsChannels)
{
    static int ends = 0;
    ends = 0;
    Kit kit;
    FMOD::Sound* stream = kit.Sound(Ramp(4000), 48000, FMOD_CREATESTREAM);
    FMOD::Channel *first = nullptr, *second = nullptr;
    kit.system->playSound(FMOD_CHANNEL_FREE, stream, false, &first);
    // Counts calls of any callback type, so the exact totals below also show that nothing but the
    // two endings was reported.
    first->setCallback([](FMOD::Channel*, FMOD_CHANNEL_CALLBACKTYPE, void*, void*) -> FMOD_RESULT {
        ++ends;
        return FMOD_OK;
    });
    // A stream has a single read position, so playing it again takes it away from the first
    // channel, whose callback runs inside this call.
    kit.system->playSound(FMOD_CHANNEL_FREE, stream, false, &second);
    EXPECT_EQ(ends, 1);
    second->setCallback([](FMOD::Channel*, FMOD_CHANNEL_CALLBACKTYPE, void*, void*) -> FMOD_RESULT {
        ++ends;
        return FMOD_OK;
    });
    int playing = 0;
    kit.system->getChannelsPlaying(&playing);
    EXPECT_EQ(playing, 1);
    // Releasing a sound ends the channel playing it at once; neither update nor mixing is needed
    // for the callback.
    stream->release();
    EXPECT_EQ(ends, 2);
    kit.system->getChannelsPlaying(&playing);
    EXPECT_EQ(playing, 0);
}

TEST(AudioKit, AnOggStreamReadsAsItDecodesAndPlaysAsTheWholeDecodeWould)
{
    const std::vector<uint8_t> ogg = ReadFile(TestFixturePath(ORVIX_TEST_FIXTURES, "tone.ogg"));
    ASSERT_FALSE(ogg.empty());
    Kit kit;
    auto open = [&](const std::vector<uint8_t>& bytes, FMOD_MODE mode) {
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.length = static_cast<unsigned int>(bytes.size());
        FMOD::Sound* sound = nullptr;
        EXPECT_EQ(kit.system->createSound(reinterpret_cast<const char*>(bytes.data()), mode | FMOD_OPENMEMORY, &info, &sound), FMOD_OK);
        return sound;
    };
    // Reads in odd pieces, until the end.
    auto readAll = [](FMOD::Sound* sound) {
        std::vector<int16_t> all;
        // Room for 1001 stereo frames, an odd number, so that pieces do not line up with round
        // block sizes.
        std::vector<int16_t> piece(2 * 1001);
        unsigned int got = 0;
        FMOD_RESULT result = FMOD_OK;
        while (result == FMOD_OK)
        {
            result = sound->readData(piece.data(), static_cast<unsigned int>(piece.size() * 2), &got);
            // The piece is added before the result is looked at, because the last read returns
            // both data and the end of the file: 22050 frames are 22 full pieces of 1001 and a
            // last one of 28. Dividing by two turns bytes into samples.
            all.insert(all.end(), piece.begin(), piece.begin() + got / 2);
        }
        EXPECT_EQ(result, FMOD_ERR_FILE_EOF);
        return all;
    };
    FMOD::Sound* sample = open(ogg, FMOD_CREATESAMPLE);
    std::vector<uint8_t> copy = ogg;
    FMOD::Sound* stream = open(copy, FMOD_CREATESTREAM);
    // Done after the open and before any read, so a stream that still pointed into the caller's
    // memory would now find zeros.
    std::fill(copy.begin(), copy.end(), 0); // the stream keeps bytes of its own
    unsigned int sampleLength = 0, streamLength = 0;
    sample->getLength(&sampleLength, FMOD_TIMEUNIT_PCM);
    stream->getLength(&streamLength, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(sampleLength, 22050u);
    EXPECT_EQ(streamLength, 22050u) << "the length comes from the last page before anything is decoded";
    const std::vector<int16_t> expected = readAll(sample);
    ASSERT_EQ(expected.size(), 2u * 22050u);
    EXPECT_EQ(readAll(stream), expected) << "the same samples, rounded alike";

    // Played after being read, the stream is decoded whole from its start: a seek and a play both work.
    ASSERT_EQ(stream->seekData(1000), FMOD_OK);
    std::vector<int16_t> later(2 * 10);
    unsigned int got = 0;
    ASSERT_EQ(stream->readData(later.data(), 40, &got), FMOD_OK);
    EXPECT_EQ(std::vector<int16_t>(later.begin(), later.end()), std::vector<int16_t>(expected.begin() + 2000, expected.begin() + 2020));
    // A stream that was never read, to show that playing does not depend on an earlier readData or
    // seek.
    FMOD::Sound* fresh = open(ogg, FMOD_CREATESTREAM);
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(kit.system->playSound(FMOD_CHANNEL_FREE, fresh, false, &channel), FMOD_OK);
    kit.system->mixFrames(1024);
    float peak = 0;
    for (float v : kit.mix)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.2f);

    // A stream cut short ends where its data does.
    std::vector<uint8_t> cut(ogg.begin(), ogg.begin() + ogg.size() * 3 / 4);
    FMOD::Sound* broken = open(cut, FMOD_CREATESTREAM);
    ASSERT_NE(broken, nullptr);
    // readAll also expects the normal end of file here, so the cut must look like an early end and
    // not like a read error.
    EXPECT_LT(readAll(broken).size(), expected.size());
    for (FMOD::Sound* sound : {sample, stream, fresh, broken})
        sound->release();
}

TEST(AudioKit, ErrorTextsCoverTheTableAndNothingElse)
{
    EXPECT_STREQ(FMOD_ErrorString(FMOD_OK), "No errors.");
    // One step outside the table at each end: -1 below it and 96 above, with 95 as the last code
    // that has a text.
    EXPECT_STREQ(FMOD_ErrorString(-1), "Unknown error.");
    EXPECT_STREQ(FMOD_ErrorString(96), "Unknown error.");
    EXPECT_STRNE(FMOD_ErrorString(95), "Unknown error.");
}

TEST(AudioKitConcurrent, RealtimeOutputMixesOnItsOwnThreadWhileTheCallerPlays)
{
    FMOD::System* system = nullptr;
    FMOD::System_Create(&system);
    // Never the machine's sound server: a test is not heard.
    system->setOutput(FMOD_OUTPUTTYPE_NOSOUND);
    // From init on a thread of the engine's own does the mixing, which is why the listener is set
    // before init and its counter is atomic.
    system->setRealtimeOutput(true);
    system->setDSPBufferSize(64, 2);
    static std::atomic<unsigned int> mixed{0};
    mixed = 0;
    system->setMixListener([](const float*, unsigned int count, int, void*) { mixed += count; }, nullptr);
    ASSERT_EQ(system->init(16, 0, nullptr), FMOD_OK);
    std::vector<int16_t> samples(48000, 1000);
    std::vector<uint8_t> wav = MakeWav(samples, 48000);
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.length = static_cast<unsigned int>(wav.size());
    FMOD::Sound* sound = nullptr;
    system->createSound(reinterpret_cast<const char*>(wav.data()), FMOD_OPENMEMORY, &info, &sound);
    // Keeps starting, changing and stopping a channel until four blocks of 64 frames have been
    // mixed, so that the calls fall at different points of the running mix.
    while (mixed < 64 * 4)
    {
        FMOD::Channel* channel = nullptr;
        system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel);
        channel->setVolume(0.5f);
        channel->stop();
        system->update();
    }
    system->release();
    EXPECT_GE(mixed.load(), 256u);
}

namespace
{
// A live feed the test fills: the read callback takes a whole buffer only when that much is queued, and
// scribbles over the buffer when it is not, as a careless source might.
struct LiveFeed
{
    // Has no lock, so it suits a Kit, where the read callback runs within the test's own call to
    // mixFrames. A feed filled during a real-time mix needs a mutex.
    std::vector<int16_t> queue;
    int calls = 0;
    static FMOD_RESULT Read(FMOD::Sound* sound, void* data, unsigned int length)
    {
        void* self = nullptr;
        sound->getUserData(&self);
        LiveFeed& feed = *static_cast<LiveFeed*>(self);
        ++feed.calls;
        const size_t count = length / 2;
        // All or nothing: what is queued stays there until a whole buffer can be served. The 0x5A
        // bytes would be clearly audible, so silence in the mix proves that the buffer of a failed
        // read is thrown away.
        if (feed.queue.size() < count)
        {
            std::memset(data, 0x5A, length);
            return FMOD_ERR_NOTREADY;
        }
        std::memcpy(data, feed.queue.data(), length);
        feed.queue.erase(feed.queue.begin(), feed.queue.begin() + static_cast<std::ptrdiff_t>(count));
        return FMOD_OK;
    }
};

// A file that arrives piece by piece, read through a sound's own file functions.
struct Arriving
{
    std::vector<uint8_t> bytes;
    // How much of bytes may be read so far. The tests only raise it while a sound is open, and
    // position never passes it, which the subtraction in Read depends on.
    size_t received = 0;
    size_t position = 0;
    static Arriving& Of(void* handle) { return *static_cast<Arriving*>(handle); }
    static FMOD_RESULT Open(const char* name, int, unsigned int* size, void** handle, void**)
    {
        // The name is not text but the address of the object, put there by Create. This works as
        // long as the pointer is passed through as it is.
        Arriving& file = *reinterpret_cast<Arriving*>(const_cast<char*>(name));
        if (file.received == 0)
            return FMOD_ERR_NOTREADY;
        // The same object is opened again after a failed create, so reading has to restart at the
        // beginning.
        file.position = 0;
        *size = static_cast<unsigned int>(file.bytes.size());
        *handle = &file;
        return FMOD_OK;
    }
    // Nothing to free: the object belongs to the test and must outlive the sound that reads it.
    static FMOD_RESULT Close(void*, void*) { return FMOD_OK; }
    static FMOD_RESULT Read(void* handle, void* buffer, unsigned int count, unsigned int* got, void*)
    {
        Arriving& file = Of(handle);
        // Serves what has arrived and no more. A shortfall gives the same code whether the file is
        // over or just late; the full size reported by Open is what tells the two apart.
        const size_t n = std::min<size_t>(count, file.received - file.position);
        std::memcpy(buffer, file.bytes.data() + file.position, n);
        file.position += n;
        *got = static_cast<unsigned int>(n);
        return n < count ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    static FMOD_RESULT Seek(void* handle, unsigned int position, void*)
    {
        Arriving& file = Of(handle);
        // Seeking exactly to the end of what has arrived is allowed, and the next read then gets
        // nothing.
        if (position > file.received)
            return FMOD_ERR_FILE_COULDNOTSEEK;
        file.position = position;
        return FMOD_OK;
    }
    FMOD_RESULT Create(FMOD::System* system, FMOD::Sound** sound)
    {
        // The functions are given with the sound and not through setFileSystem, so other sounds of
        // the same system are not affected.
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.useropen = Open;
        info.userclose = Close;
        info.userread = Read;
        info.userseek = Seek;
        return system->createSound(reinterpret_cast<const char*>(this), FMOD_CREATESTREAM | FMOD_2D, &info, sound);
    }
};

// The left channel of a centred mono sound, back in sample units.
std::vector<int> Heard(const Kit& kit, size_t from, size_t count)
{
    std::vector<int> out;
    // Undoes the centre pan and the scaling to floats. Rounding is needed because a sample of 7
    // may come back as 6.9999, which a plain cast would turn into 6.
    for (size_t i = from; i < from + count; ++i)
        out.push_back(static_cast<int>(std::lround(kit.Left(i) / kHalfPower * 32768.0f)));
    return out;
}
} // namespace

TEST(AudioKit, AStreamedUserSoundIsPulledAsItPlaysAndAStarvedFeedIsSilence)
{
    Kit kit;
    LiveFeed feed;
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.length = 0xFFFFFFFFu; // no end
    info.numchannels = 1;
    info.defaultfrequency = 48000;
    info.format = FMOD_SOUND_FORMAT_PCM16;
    // The feed is asked for 256 frames at a time, 512 bytes in mono, so the amounts queued below
    // are whole numbers of such pulls.
    info.decodebuffersize = 256;
    info.pcmreadcallback = &LiveFeed::Read;
    info.userdata = &feed;
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(kit.system->createSound(nullptr, FMOD_OPENUSER | FMOD_CREATESTREAM | FMOD_2D, &info, &sound), FMOD_OK);
    EXPECT_EQ(feed.calls, 0) << "nothing is read before the mix asks";
    unsigned int length = 0;
    sound->getLength(&length, FMOD_TIMEUNIT_PCM);
    // Lengths are given in bytes and reported in frames, and a mono 16-bit frame has two bytes.
    EXPECT_EQ(length, 0xFFFFFFFFu / 2);

    std::vector<int16_t> first = Ramp(1024, 7);
    feed.queue = first;
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
    // Four pulls drain the queue, and the remaining 768 frames find it empty.
    kit.system->mixFrames(1024 + 768);
    EXPECT_EQ(Heard(kit, 0, 1024), std::vector<int>(first.begin(), first.end())) << "the mix is what the feed gave";
    EXPECT_EQ(Heard(kit, 1024, 768), std::vector<int>(768, 0)) << "a starved feed is heard as silence";

    // What comes later is heard after the gap, once, and silence again after it.
    feed.queue = std::vector<int16_t>(256, 3000);
    kit.system->mixFrames(2048);
    const std::vector<int> later = Heard(kit, 1024 + 768, 2048);
    // Counted and not looked up at a fixed frame, since it does not matter when the feed is asked
    // again. Exactly 256 hits rule out samples that are lost or played twice.
    EXPECT_EQ(std::count(later.begin(), later.end(), 3000), 256);
    EXPECT_EQ(std::count(later.begin(), later.end(), 0), 2048 - 256);
    bool playing = false;
    channel->isPlaying(&playing);
    EXPECT_TRUE(playing) << "an endless feed does not end by starving";
    sound->release();
}

TEST(AudioKit, AStreamOverFileFunctionsPlaysAsFarAsTheFileHasArrivedAndEndsWithIt)
{
    Kit kit;
    const std::vector<int16_t> samples = Ramp(2048, 9);
    Arriving file;
    file.bytes = MakeWav(samples, 48000);
    FMOD::Sound* sound = nullptr;
    file.received = 0;
    EXPECT_EQ(file.Create(kit.system, &sound), FMOD_ERR_NOTREADY) << "nothing has arrived";
    // 20 of the 44 header bytes. The answer is not ready and not a format error, so a caller knows
    // that trying again makes sense.
    file.received = 20;
    EXPECT_EQ(file.Create(kit.system, &sound), FMOD_ERR_NOTREADY) << "the header has not all arrived";
    // The whole header and the first 512 samples of two bytes each.
    file.received = 44 + 2 * 512;
    ASSERT_EQ(file.Create(kit.system, &sound), FMOD_OK);
    unsigned int length = 0;
    sound->getLength(&length, FMOD_TIMEUNIT_PCM);
    // The length comes from the header and covers the whole sound, although only a quarter of it
    // has arrived.
    EXPECT_EQ(length, 2048u);
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
    kit.system->mixFrames(1024);
    EXPECT_EQ(Heard(kit, 0, 512), std::vector<int>(samples.begin(), samples.begin() + 512));
    EXPECT_EQ(Heard(kit, 512, 512), std::vector<int>(512, 0)) << "bytes not yet there are silence";

    file.received = file.bytes.size();
    // 1536 samples are left, so 2048 frames leave up to 512 for a gap that is still being heard
    // when the rest arrives.
    kit.system->mixFrames(2048);
    kit.system->update();
    const std::vector<int> rest = Heard(kit, 1024, 2048);
    // Searched for as one unbroken run: a sample dropped or repeated where the gap closes would
    // make the search fail.
    auto at = std::search(rest.begin(), rest.end(), samples.begin() + 512, samples.end());
    EXPECT_NE(at, rest.end()) << "the rest follows the gap whole";
    bool playing = true;
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing) << "the end of the file ends the channel";
    sound->release();

    // An Ogg file all there plays as its decode.
    const std::vector<uint8_t> ogg = ReadFile(TestFixturePath(ORVIX_TEST_FIXTURES, "tone.ogg"));
    FMOD::DecodedSound decoded;
    ASSERT_EQ(FMOD::DecodeOggVorbis(ogg.data(), ogg.size(), decoded), FMOD_OK);
    Arriving vorbis;
    vorbis.bytes = ogg;
    vorbis.received = 30;
    EXPECT_EQ(vorbis.Create(kit.system, &sound), FMOD_ERR_NOTREADY);
    vorbis.received = ogg.size();
    ASSERT_EQ(vorbis.Create(kit.system, &sound), FMOD_OK);
    std::vector<int16_t> pcm(2 * 4000);
    unsigned int got = 0;
    ASSERT_EQ(sound->readData(pcm.data(), static_cast<unsigned int>(pcm.size() * 2), &got), FMOD_OK);
    // The step is odd, so the spot checks fall on both the left and the right channel.
    for (size_t i = 0; i < pcm.size(); i += 97)
        ASSERT_EQ(pcm[i], FMOD::FloatToPcm16(decoded.pcm[i])) << i;
    sound->release();
}

// The mix thread pulls a live feed while the caller fills it: what was queued is heard, nothing else.
TEST(AudioKitConcurrent, ALiveFeedIsPulledOnTheMixThreadWhileTheCallerFillsIt)
{
    struct Shared
    {
        std::mutex lock;
        std::condition_variable drained;
        std::vector<int16_t> queue;
        // How many times the queue was emptied; together with the queue it is guarded by lock.
        int taken = 0;
    };
    static Shared shared;
    shared.queue.clear();
    shared.taken = 0;
    static std::atomic<int> heard{0};
    heard = 0;
    FMOD::System* system = nullptr;
    FMOD::System_Create(&system);
    // Never the machine's sound server: a test is not heard.
    system->setOutput(FMOD_OUTPUTTYPE_NOSOUND);
    system->setRealtimeOutput(true);
    system->setDSPBufferSize(64, 2);
    // Counts frames that are not silent. The fed samples are all positive, so a frame above zero
    // on the left must come from the feed.
    system->setMixListener(
        [](const float* frames, unsigned int count, int, void*) {
            for (unsigned int i = 0; i < count; ++i)
                heard += frames[2 * i] > 0.0f;
        },
        nullptr);
    ASSERT_EQ(system->init(16, 0, nullptr), FMOD_OK);
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.length = 0xFFFFFFFFu;
    info.numchannels = 1;
    info.defaultfrequency = 48000;
    info.format = FMOD_SOUND_FORMAT_PCM16;
    info.decodebuffersize = 64;
    info.pcmreadcallback = [](FMOD::Sound*, void* data, unsigned int length) -> FMOD_RESULT {
        std::lock_guard<std::mutex> guard(shared.lock);
        // A pull takes 64 frames or nothing, so the 256 samples of a round go out in four pulls
        // and the queue ends up exactly empty.
        if (shared.queue.size() < length / 2)
            return FMOD_ERR_NOTREADY;
        std::memcpy(data, shared.queue.data(), length);
        shared.queue.erase(shared.queue.begin(), shared.queue.begin() + length / 2);
        if (shared.queue.empty())
        {
            ++shared.taken;
            shared.drained.notify_all();
        }
        return FMOD_OK;
    };
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(system->createSound(nullptr, FMOD_OPENUSER | FMOD_CREATESTREAM, &info, &sound), FMOD_OK);
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
    for (int round = 0; round < 4; ++round)
    {
        // Filling happens under the lock, and the wait gives it up so that the mix thread can take
        // the samples. A round ends only when the queue is empty, so assign never overwrites
        // samples still waiting.
        std::unique_lock<std::mutex> guard(shared.lock);
        shared.queue.assign(256, 1000);
        shared.drained.wait(guard, [&] { return shared.taken == round + 1; });
    }
    system->update();
    // Released before the system it belongs to, while the mix thread may still be running.
    sound->release();
    system->release();
    // An upper bound and not an exact count: the last samples may have been pulled but not yet
    // mixed when the sound is released.
    EXPECT_LE(heard.load(), 4 * 256) << "only what was queued is heard";
}

TEST(AudioKitOutput, ASystemOnAnOutsideClockHasOnlyTheNoSoundDriver)
{
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD::System_Create(&system), FMOD_OK);
    int drivers = -1;
    EXPECT_EQ(system->getNumDrivers(&drivers), FMOD_OK);
    // No real device is counted, yet index 0 is still accepted by getDriverCaps and setDriver
    // below, where it stands for the no-sound driver. Index 1 is refused by both.
    EXPECT_EQ(drivers, 0);
    // The no-sound driver takes any speaker mode, so a requested one is never lowered for it.
    unsigned int caps = 1;
    FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_RAW;
    EXPECT_EQ(system->getDriverCaps(0, &caps, nullptr, &mode), FMOD_OK);
    EXPECT_EQ(caps, 0u);
    EXPECT_EQ(mode, FMOD_SPEAKERMODE_7POINT1);
    EXPECT_EQ(system->getDriverCaps(1, &caps, nullptr, &mode), FMOD_ERR_INVALID_PARAM);
    char name[64];
    FMOD_GUID guid;
    // There is no device to describe, so even index 0 has no name to give.
    EXPECT_EQ(system->getDriverInfo(0, name, sizeof name, &guid), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(system->setDriver(1), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(system->setDriver(0), FMOD_OK);
    EXPECT_EQ(system->init(8, 0, nullptr), FMOD_OK);
    system->release();
}

TEST(AudioKitOutput, ARealTimeSystemWithNoSoundServerMixesSilentlyAndSaysWhy)
{
    // A writable array and not a string constant, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/orvix-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // A socket path inside a directory that was just created and is empty, so no server can be
    // listening there, whatever runs on the machine.
    const std::string nowhere = std::string("unix:") + pattern + "/native";
    const char* was = std::getenv("PULSE_SERVER");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string previous = was ? was : "";
    setenv("PULSE_SERVER", nowhere.c_str(), 1);
    FMOD::System* system = nullptr;
    FMOD::System_Create(&system);
    // Unlike the other real-time tests this one does not choose the no-sound output, so the system
    // looks for a server and has to cope with finding none.
    system->setRealtimeOutput(true);
    system->setDSPBufferSize(64, 2);
    static std::atomic<unsigned int> mixed{0};
    mixed = 0;
    system->setMixListener([](const float*, unsigned int count, int, void*) { mixed += count; }, nullptr);
    int drivers = -1;
    EXPECT_EQ(system->getNumDrivers(&drivers), FMOD_OK);
    EXPECT_EQ(drivers, 0);
    FMOD_OUTPUT_REPORT report;
    FMOD_GetOutputReport(&report);
    // The missing server is not an error from init, so the report is where its reason can be read.
    EXPECT_STRNE(report.problem, "");
    ASSERT_EQ(system->init(8, 0, nullptr), FMOD_OK);
    // The mix runs on all the same.
    while (mixed.load() < 256)
        std::this_thread::yield();
    // Released before the variable is put back, so this system never sees the real server's
    // address.
    system->release();
    if (was)
        setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    rmdir(pattern);
}

TEST(AudioKitOutput, TheFillBandPlacesTheStartAndCorrectsADriftButNotALateBlock)
{
    // Levels measured before each block: expected 1000 frames, slack 40, four blocks to a window after the
    // first measure, which is judged alone.
    struct Case
    {
        const char* what;
        // In these rows the highest level of a window is what counts, since a late block can only
        // lower a measure. 1030, 1045, 1060 and 1080 give 1080, which is 80 over and beyond the
        // slack of 40, so the change is -80. A highest level of 1010 is left alone, and so is a
        // window that stays below zero throughout.
        std::vector<long> levels;
        // One entry per level: zero, or the frames to add or, if negative, to take away. A
        // correction shows on the last block of its window, the first measure's at once, so 1300
        // gives -300 straight away.
        std::vector<long> changes;
    };
    const Case cases[] = {
        {"on time", {1000, 1000, 1000, 1000, 1000}, {0, 0, 0, 0, 0}},
        {"a stream that started late", {1300, 1000, 1000, 1000, 1000}, {-300, 0, 0, 0, 0}},
        {"a stream that started early", {930, 1000}, {70, 0}},
        {"late blocks only lower a measure", {1000, 1000, 700, -300, 990, 1010, 960, 1000, 100}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a server behind the mix", {1000, 1030, 1045, 1060, 1080}, {0, 0, 0, 0, -80}},
        {"a server ahead of it", {1000, 950, 940, 930, 920}, {0, 0, 0, 0, 50}},
        {"a window of dry buffer: the server skips what comes late", {1000, -500, -400, -300, -200}, {0, 0, 0, 0, 0}},
        {"each window judged anew", {1000, 1100, 0, 0, 0, 1000, 0, 0, 0}, {0, 0, 0, 0, -100, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // A fresh band for each row, because it carries its window from one call to the next.
        FMOD::FillBand band(1000, 40, 4);
        std::vector<long> changes;
        for (long level : c.levels)
            changes.push_back(band.Next(level));
        EXPECT_EQ(changes, c.changes) << c.what;
        // The placing at the start must be over by the end of the row; even the shortest one has a
        // second level after the first measure.
        EXPECT_FALSE(band.Placing()) << c.what;
    }
}

TEST(AudioKitOutput, TheDeviceStreamFollowsTheSpeakerModeAndHoldsAtMost50Milliseconds)
{
    // Pro Logic has two channels, as it folds its surround sound into a stereo pair.
    const std::pair<FMOD_SPEAKERMODE, int> channels[] = {{FMOD_SPEAKERMODE_MONO, 1}, {FMOD_SPEAKERMODE_STEREO, 2},
        {FMOD_SPEAKERMODE_QUAD, 4}, {FMOD_SPEAKERMODE_SURROUND, 5}, {FMOD_SPEAKERMODE_5POINT1, 6},
        {FMOD_SPEAKERMODE_7POINT1, 8}, {FMOD_SPEAKERMODE_PROLOGIC, 2}};
    for (const auto& [mode, count] : channels)
        EXPECT_EQ(FMOD::SpeakerModeChannels(mode), count) << mode;
    // The rows follow one rule: all the blocks, but no more than a twentieth of a second and no
    // less than two blocks. At 48000 Hz the limit is 2400 frames, so 4 * 1024 = 4096 is cut to
    // 2400 while 4 * 256 = 1024 stays. Two blocks of 2048 win over the limit and give 4096, so
    // long blocks do go past 50 ms.
    struct Case
    {
        int rate;
        unsigned int block;
        int blocks;
        unsigned int frames;
    };
    const Case cases[] = {
        {48000, 1024, 4, 2400}, // the kit's default: four blocks would be 85 ms
        {44100, 1024, 4, 2205},
        {48000, 256, 4, 1024},  // all of a short buffer
        {48000, 256, 2, 512},
        {48000, 2048, 4, 4096}, // a block longer than 25 ms: two of them, the least that plays without gaps
    };
    for (const Case& c : cases)
        EXPECT_EQ(FMOD::DeviceBufferFrames(c.rate, c.block, c.blocks), c.frames) << c.rate << " " << c.block << "x" << c.blocks;
}
