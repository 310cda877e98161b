#pragma once
// Where a streamed sound's samples come from while it plays, when they are not all there when the sound is
// made: the caller's read callback (a live feed, or samples a script makes), or a file that is still
// arriving (a download). The mix pulls frames as it needs them, under the system lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "Host/Audio/Audio.h"
#include "Host/Audio/AudioDecode.h"

namespace FMOD
{
class SoundFeed
{
public:
    virtual ~SoundFeed() = default;
    // Up to `frames` interleaved float frames into out. Fewer only at the end: where the source has nothing
    // yet, silence stands in, so a late source is heard as a gap and never as old samples.
    virtual unsigned int Read(float* out, unsigned int frames) = 0;
    // Continues at this frame; false when the source cannot go there.
    virtual bool Seek(unsigned int frame) = 0;
    // Frames handed out since the start or the last seek.
    uint64_t Position() const { return m_Position; }

protected:
    uint64_t m_Position = 0;
};

// A user sound read through its PCM read callback, one decode buffer at a time. A call that does not answer
// FMOD_OK (a feed with nothing queued answers FMOD_ERR_NOTREADY) gives a buffer of silence.
std::unique_ptr<SoundFeed> MakeCallbackFeed(Sound* sound, const FMOD_CREATESOUNDEXINFO& exinfo, FMOD_RESULT* result);

// A sound read through file functions as far as the file has arrived: WAV, raw PCM or Ogg Vorbis. The
// format is what the first bytes say (raw PCM: the caller's layout); FMOD_ERR_NOTREADY when they are not
// there yet. The feed keeps the file open until it goes.
struct FeedFile
{
    FMOD_FILE_OPENCALLBACK open = nullptr;
    FMOD_FILE_CLOSECALLBACK close = nullptr;
    FMOD_FILE_READCALLBACK read = nullptr;
    FMOD_FILE_SEEKCALLBACK seek = nullptr;
};
struct FeedFormat
{
    int channels = 0;
    int rate = 0;
    FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    int bits = 0;
    unsigned int frames = 0; // 0xFFFFFFFF: not known until the end is read
};
std::unique_ptr<SoundFeed> MakeFileFeed(const FeedFile& files, const char* name, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO& exinfo,
                                        FeedFormat* format, FMOD_RESULT* result);
} // namespace FMOD
