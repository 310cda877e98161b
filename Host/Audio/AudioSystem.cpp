// The system object: configuration, object creation, file access and the output clock.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <cmath>
#include <cstring>

#include "Host/Audio/AudioDecode.h"
#include "Host/Audio/AudioMixer.h"

// Implements the audio system object: callers configure it, init builds the channels and master
// group, and sounds or DSP units are then started on free channels that feed the master group and,
// through it, the sound card unit. The mix advances in one of two ways: a realtime thread mixes
// one DSP block per deadline, or update mixes as many frames as a caller's clock has moved.
// Configuration and graph changes take the system's lock, which the mix thread also holds while it
// mixes. Rate, format, block size and speaker mode are refused once init has run, because the
// device and the thread are built from them. The device's figures go to a process-wide report with
// a lock of its own.
const char* FMOD_ErrorString(FMOD_RESULT result)
{
    switch (result)
    {
    case FMOD_OK: return "No errors.";
    case FMOD_ERR_CHANNEL_ALLOC: return "Every channel is in use; no channel could be allocated.";
    case FMOD_ERR_FILE_BAD: return "The file could not be read.";
    case FMOD_ERR_FILE_COULDNOTSEEK: return "The file could not be positioned.";
    case FMOD_ERR_FILE_EOF: return "The file ended before the data it was expected to hold.";
    case FMOD_ERR_FILE_NOTFOUND: return "The file was not found.";
    case FMOD_ERR_FORMAT: return "The sound's format is not supported.";
    case FMOD_ERR_INTERNAL: return "An error occurred inside the audio kit.";
    case FMOD_ERR_INVALID_FLOAT: return "A value was not a finite number.";
    case FMOD_ERR_INVALID_HANDLE: return "The object is no longer valid.";
    case FMOD_ERR_INVALID_PARAM: return "An argument was out of range or missing.";
    case FMOD_ERR_INVALID_POSITION: return "The position lies outside the sound.";
    case FMOD_ERR_MEMORY: return "Not enough memory.";
    case FMOD_ERR_NOTREADY: return "The sound is not ready yet.";
    case FMOD_ERR_OUTPUT_INIT: return "The output could not be started.";
    case FMOD_ERR_UNSUPPORTED: return "The operation is not supported by this kit.";
    default: break;
    }
    // A code inside the enumeration without a sentence of its own gets the general text. Zero was
    // answered above, so only negative codes and those from FMOD_ERR_COUNT up count as unknown.
    if (result > 0 && result < FMOD_ERR_COUNT)
        return "The audio kit reported an error.";
    return "Unknown error.";
}

namespace FMOD
{
namespace
{
// The lock has to be re-entrant: init holds it while it calls createChannelGroup, which takes it
// again on the same thread.
typedef std::lock_guard<SystemLock> Guard;

struct KitMemory
{
    FMOD_MEMORY_ALLOCCALLBACK alloc = nullptr;
    FMOD_MEMORY_REALLOCCALLBACK realloc = nullptr;
    FMOD_MEMORY_FREECALLBACK free = nullptr;
} g_memory;

unsigned int g_debugLevel = 0;

// The cast is unchecked. It holds because System_Create makes every System as a SystemImpl; a null
// pointer is not caught here either.
SystemImpl* Impl(System* system) { return static_cast<SystemImpl*>(system); }

// Reads the byte range a sound comes from through the sound's, the system's or the C library's file
// functions, in that order of preference.
FMOD_RESULT ReadSoundBytes(const FileFunctions& systemFiles, const char* name, const FMOD_CREATESOUNDEXINFO* exinfo,
                           std::vector<uint8_t>& bytes)
{
    FileFunctions files = systemFiles;
    // The sound's own functions replace the system's as a set, and only when both open and read
    // are given. With one of the two missing, the system's functions stay in use.
    if (exinfo && exinfo->useropen && exinfo->userread)
        files = {exinfo->useropen, exinfo->userclose, exinfo->userread, exinfo->userseek};
    const unsigned int offset = exinfo ? exinfo->fileoffset : 0;
    // A length of 0 means everything from the offset to the end of the file.
    const unsigned int wanted = exinfo ? exinfo->length : 0;
    void* userdata = exinfo ? exinfo->userdata : nullptr;
    if (!files.open)
    {
        FILE* file = std::fopen(name, "rb");
        if (!file)
            return FMOD_ERR_FILE_NOTFOUND;
        std::fseek(file, 0, SEEK_END);
        long size = std::ftell(file);
        // The offset is compared first so that the unsigned subtraction after it cannot wrap. With
        // a 1000-byte file, offset 900 and 200 bytes wanted, 100 are left, which is less than 200,
        // so the call ends with the end-of-file error before anything is allocated.
        if (size < 0 || static_cast<unsigned long>(size) < offset ||
            (wanted && static_cast<unsigned long>(size) - offset < wanted))
        {
            std::fclose(file);
            return FMOD_ERR_FILE_EOF;
        }
        size_t length = wanted ? wanted : static_cast<size_t>(size) - offset;
        bytes.resize(length);
        std::fseek(file, offset, SEEK_SET);
        size_t got = std::fread(bytes.data(), 1, length, file);
        std::fclose(file);
        return got == length ? FMOD_OK : FMOD_ERR_FILE_BAD;
    }
    unsigned int fileSize = 0;
    void* handle = nullptr;
    // The user data is passed by address, so the open callback may put its own pointer there; the
    // seek, read and close calls below then get that one. When open fails nothing was opened, and
    // close is not called.
    FMOD_RESULT result = files.open(name, 0, &fileSize, &handle, &userdata);
    if (result != FMOD_OK)
        return result;
    if (fileSize < offset || (wanted && fileSize - offset < wanted))
        result = FMOD_ERR_FILE_EOF;
    else if (offset && files.seek)
        result = files.seek(handle, offset, userdata);
    if (result == FMOD_OK)
    {
        size_t length = wanted ? wanted : fileSize - offset;
        bytes.resize(length);
        size_t at = 0;
        while (at < length && result == FMOD_OK)
        {
            unsigned int got = 0;
            // Each request is at most 1 MiB, and a callback may deliver less than was asked: the
            // loop goes on from wherever the last read ended. A 2.5 MiB range takes at least three
            // reads.
            unsigned int ask = static_cast<unsigned int>(std::min<size_t>(length - at, 1u << 20));
            result = files.read(handle, bytes.data() + at, ask, &got, userdata);
            // A callback that reports more than it was asked for is counted only up to the
            // request, so the write position can never pass the end of the buffer.
            at += std::min(got, ask);
            // A reader may report the end of the file along with the last bytes, which is a
            // success when the range is full and an error when it is short. An OK answer with no
            // bytes is taken as the end too, since the loop would otherwise never finish.
            if (result == FMOD_ERR_FILE_EOF)
                result = at == length ? FMOD_OK : FMOD_ERR_FILE_EOF;
            else if (result == FMOD_OK && got == 0)
                result = FMOD_ERR_FILE_EOF;
        }
    }
    // Close runs after a failed seek or a short read as well, so an opened handle is not left
    // behind on any path.
    if (files.close)
        files.close(handle, userdata);
    return result;
}

// Pulls a user sound's whole length through its read callback.
FMOD_RESULT ReadUserSound(SoundImpl* sound, const FMOD_CREATESOUNDEXINFO& exinfo)
{
    // A width of 0 stands for a format that has no fixed sample size; it is refused below, before
    // it is used as a divisor.
    const int width = BitsOfFormat(exinfo.format) / 8;
    if (exinfo.numchannels < 1 || exinfo.numchannels > 8 || exinfo.defaultfrequency <= 0 || width == 0)
        return FMOD_ERR_INVALID_PARAM;
    const size_t frameBytes = static_cast<size_t>(exinfo.numchannels) * width;
    // A trailing part of a frame is cut off. Stereo 16-bit sound has 4-byte frames, so a length of
    // 1003 bytes becomes 1000. Every request made in the loop is therefore a whole number of
    // frames.
    const size_t total = exinfo.length / frameBytes * frameBytes;
    // A user sound that is not streamed is read whole when it is made.
    if (total / width > (size_t(1) << 26))
        return FMOD_ERR_MEMORY;
    const size_t chunkFrames = exinfo.decodebuffersize ? exinfo.decodebuffersize : 1024;
    std::vector<uint8_t> chunk(chunkFrames * frameBytes);
    sound->pcm.clear();
    for (size_t at = 0; at < total; at += chunk.size())
    {
        size_t ask = std::min(chunk.size(), total - at);
        // The part to be filled is zeroed first, so a callback that writes less than it was asked
        // for leaves zeros and not the previous chunk's samples. Without a callback the whole
        // sound is zeros.
        std::memset(chunk.data(), 0, ask);
        if (exinfo.pcmreadcallback)
            exinfo.pcmreadcallback(sound, chunk.data(), static_cast<unsigned int>(ask));
        ConvertPcmToFloat(chunk.data(), ask, exinfo.format, sound->pcm);
    }
    sound->channels = exinfo.numchannels;
    sound->frequency = static_cast<float>(exinfo.defaultfrequency);
    sound->format = exinfo.format;
    sound->bits = width * 8;
    sound->type = FMOD_SOUND_TYPE_USER;
    return FMOD_OK;
}

// Takes the samples by swapping buffers, so nothing is copied and the decoder's result is used up.
// The frame count and loop points are not set here: FinishSound has to follow, as it works them
// out from the samples and channels stored now.
void TakeDecoded(SoundImpl* sound, DecodedSound& decoded)
{
    sound->pcm.swap(decoded.pcm);
    sound->channels = decoded.channels;
    sound->frequency = static_cast<float>(decoded.rate);
    sound->type = decoded.type;
    sound->format = decoded.format;
    sound->bits = decoded.bits;
}

// Derives the length and a loop over the whole sound from the interleaved samples. The loop end is
// the last frame itself, not one past it: 96000 samples in two channels give 48000 frames and a
// loop from 0 to 47999. An empty sound gets 0 for both, where subtracting one would wrap.
void FinishSound(SoundImpl* sound)
{
    sound->frames = sound->channels ? static_cast<unsigned int>(sound->pcm.size() / sound->channels) : 0;
    sound->loopStart = 0;
    sound->loopEnd = sound->frames ? sound->frames - 1 : 0;
}
} // namespace

FMOD_RESULT Memory_Initialize(void* poolmem, int poollen, FMOD_MEMORY_ALLOCCALLBACK useralloc,
                              FMOD_MEMORY_REALLOCCALLBACK userrealloc, FMOD_MEMORY_FREECALLBACK userfree,
                              unsigned int)
{
    // Only callbacks are accepted; a fixed pool of memory is refused, and so is a pool length
    // without a pool.
    if (poolmem || poollen)
        return FMOD_ERR_UNSUPPORTED;
    // True when exactly one of the two is given. Memory from one allocator cannot go back to
    // another, so allocate and free come as a pair or not at all.
    if (!useralloc != !userfree)
        return FMOD_ERR_INVALID_PARAM;
    g_memory = {useralloc, userrealloc, userfree};
    return FMOD_OK;
}

FMOD_RESULT Debug_SetLevel(unsigned int level)
{
    g_debugLevel = level;
    return FMOD_OK;
}

FMOD_RESULT Debug_GetLevel(unsigned int* level)
{
    if (!level)
        return FMOD_ERR_INVALID_PARAM;
    *level = g_debugLevel;
    return FMOD_OK;
}

FMOD_RESULT System_Create(System** system)
{
    if (!system)
        return FMOD_ERR_INVALID_PARAM;
    *system = new SystemImpl();
    return FMOD_OK;
}

// Tears down in a fixed order: close ends the mix thread and the device, the loaders are waited
// for, and only then are the objects deleted, when no other thread started here can still use
// them.
FMOD_RESULT System::release()
{
    SystemImpl* self = Impl(this);
    close();
    // A loader finishing its sound takes the lock: wait for them all without it.
    std::vector<SoundImpl*> sounds;
    {
        Guard guard(self->lock);
        // The list is copied so that the lock can be let go before the joins. Joining with the
        // lock held would deadlock with a loader that needs it to store its result.
        sounds = self->sounds;
    }
    for (SoundImpl* sound : sounds)
        if (sound->loader.joinable())
            sound->loader.join();
    {
        Guard guard(self->lock);
        for (SoundImpl* sound : self->sounds)
            delete sound;
        for (ChannelImpl* channel : self->channels)
            delete channel;
        // A connection is deleted through the unit that has it as an input, so each is freed once
        // and the unit at its other end must not free it as well.
        for (DSPImpl* unit : self->units)
        {
            for (ConnectionImpl* connection : unit->inputs)
                delete connection;
            delete unit;
        }
        for (GroupImpl* group : self->groups)
            delete group;
        for (ReverbImpl* reverb : self->reverbs)
            delete reverb;
    }
    // The lock is a member of this object, so the guard's block has to end before the object is
    // deleted; otherwise the guard would unlock a lock that no longer exists.
    delete self;
    return FMOD_OK;
}

FMOD_RESULT System::setOutput(FMOD_OUTPUTTYPE output)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    // Automatic choice is the sound server when one answers; the no-sound output never plays.
    if (output != FMOD_OUTPUTTYPE_AUTODETECT && output != FMOD_OUTPUTTYPE_NOSOUND)
        return FMOD_ERR_OUTPUT_INIT;
    self->output = output;
    return FMOD_OK;
}

FMOD_RESULT System::getOutput(FMOD_OUTPUTTYPE* output)
{
    if (!output)
        return FMOD_ERR_INVALID_PARAM;
    Guard guard(Impl(this)->lock);
    *output = Impl(this)->output;
    return FMOD_OK;
}

// The count is 0 both when there is no list and when the list is empty. The first question about
// drivers may also be what opens the connection to the sound server, since Drivers connects on
// demand.
FMOD_RESULT System::getNumDrivers(int* numdrivers)
{
    if (!numdrivers)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    const std::vector<FMOD::OutputDriver>* drivers = self->Drivers();
    *numdrivers = drivers ? static_cast<int>(drivers->size()) : 0;
    return FMOD_OK;
}

FMOD_RESULT System::getDriverInfo(int id, char* name, int namelen, FMOD_GUID* guid)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    const std::vector<FMOD::OutputDriver>* drivers = self->Drivers();
    if (!drivers || id < 0 || id >= static_cast<int>(drivers->size()))
        return FMOD_ERR_INVALID_PARAM;
    const FMOD::OutputDriver& driver = (*drivers)[id];
    if (name && namelen > 0)
    {
        // strncpy writes no terminator when the text fills the space, so the last byte is set by
        // hand. A longer description is cut, and a length of 1 gives an empty text.
        std::strncpy(name, driver.description.c_str(), static_cast<size_t>(namelen) - 1);
        name[namelen - 1] = '\0';
    }
    if (guid)
        *guid = driver.guid;
    return FMOD_OK;
}

FMOD_RESULT System::getDriverCaps(int id, unsigned int* caps, int*, FMOD_SPEAKERMODE* controlpanelspeakermode)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    // The no-sound driver plays whatever it is given.
    FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_7POINT1;
    // No list and an empty list differ here: without a list, id 0 is the no-sound driver and is
    // accepted, while an empty list has no valid id at all.
    const std::vector<FMOD::OutputDriver>* drivers = self->Drivers();
    if (drivers)
    {
        if (id < 0 || id >= static_cast<int>(drivers->size()))
            return FMOD_ERR_INVALID_PARAM;
        // Indexed by the sink's channel count, with counts that match no mode falling to a smaller
        // one: 3 channels give stereo and 7 give 5.1. The index is clamped to the table, so 12
        // channels read entry 8, which is 7.1.
        static const FMOD_SPEAKERMODE byChannels[] = {FMOD_SPEAKERMODE_STEREO, FMOD_SPEAKERMODE_MONO, FMOD_SPEAKERMODE_STEREO,
            FMOD_SPEAKERMODE_STEREO, FMOD_SPEAKERMODE_QUAD, FMOD_SPEAKERMODE_SURROUND, FMOD_SPEAKERMODE_5POINT1,
            FMOD_SPEAKERMODE_5POINT1, FMOD_SPEAKERMODE_7POINT1};
        mode = byChannels[std::min(8, std::max(0, (*drivers)[id].channels))];
    }
    else if (id != 0)
        return FMOD_ERR_INVALID_PARAM;
    if (caps)
        *caps = 0;
    if (controlpanelspeakermode)
        *controlpanelspeakermode = mode;
    return FMOD_OK;
}

FMOD_RESULT System::setDriver(int driver)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    const std::vector<FMOD::OutputDriver>* drivers = self->Drivers();
    const int count = drivers ? static_cast<int>(drivers->size()) : 0;
    // Driver 0 is accepted even when there are no drivers, because it stands for the default
    // output. Any other number has to be in the list.
    if (driver < 0 || (driver > 0 && driver >= count))
        return FMOD_ERR_INVALID_PARAM;
    if (driver == self->driver)
        return FMOD_OK;
    const int previous = self->driver;
    self->driver = driver;
    if (!self->playing)
        return FMOD_OK;
    // A running output moves to the new sink at once.
    self->StopDevice();
    if (self->StartDevice() == FMOD_OK)
        return FMOD_OK;
    // The new sink could not be opened, so the old choice is restored and started again. The
    // caller gets the error even when the old sink plays on, since the requested change did not
    // happen.
    self->driver = previous;
    self->StartDevice();
    return FMOD_ERR_OUTPUT_INIT;
}

FMOD_RESULT System::getDriver(int* driver)
{
    if (!driver)
        return FMOD_ERR_INVALID_PARAM;
    Guard guard(Impl(this)->lock);
    *driver = Impl(this)->driver;
    return FMOD_OK;
}

FMOD_RESULT System::setSoftwareChannels(int numsoftwarechannels)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (numsoftwarechannels < 0 || numsoftwarechannels > 4095)
        return FMOD_ERR_INVALID_PARAM;
    self->softwareChannels = numsoftwarechannels;
    return FMOD_OK;
}

FMOD_RESULT System::getSoftwareChannels(int* numsoftwarechannels)
{
    if (!numsoftwarechannels)
        return FMOD_ERR_INVALID_PARAM;
    Guard guard(Impl(this)->lock);
    *numsoftwarechannels = Impl(this)->softwareChannels;
    return FMOD_OK;
}

FMOD_RESULT System::setSoftwareFormat(int samplerate, FMOD_SOUND_FORMAT format, int, int maxinputchannels,
                                      FMOD_DSP_RESAMPLER resamplemethod)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    // Both the rate and the format are checked before either is stored, so a refused call leaves
    // the earlier settings whole. The rate is later a divisor for the mix thread's deadlines, so
    // it must never be 0.
    if (samplerate < 8000 || samplerate > 192000 || BitsOfFormat(format) == 0 || maxinputchannels < 0 ||
        maxinputchannels > 16)
        return FMOD_ERR_INVALID_PARAM;
    self->rate = samplerate;
    self->format = format;
    self->resampler = resamplemethod;
    return FMOD_OK;
}

// Each pointer may be null and is then skipped. The channel counts are constants: the mix is
// always stereo, whatever speaker mode the device is opened with.
FMOD_RESULT System::getSoftwareFormat(int* samplerate, FMOD_SOUND_FORMAT* format, int* numoutputchannels,
                                      int* maxinputchannels, FMOD_DSP_RESAMPLER* resamplemethod, int* bits)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (samplerate)
        *samplerate = self->rate;
    if (format)
        *format = self->format;
    if (numoutputchannels)
        *numoutputchannels = 2;
    if (maxinputchannels)
        *maxinputchannels = 8;
    if (resamplemethod)
        *resamplemethod = self->resampler;
    if (bits)
        *bits = BitsOfFormat(self->format);
    return FMOD_OK;
}

FMOD_RESULT System::setDSPBufferSize(unsigned int bufferlength, int numbuffers)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    // The length is the size of one mix block in frames, and so the period of the mix thread: 1024
    // frames at 48000 Hz are about 21.3 ms. At least two blocks are needed so that one can be
    // written while another plays.
    if (bufferlength < 64 || bufferlength > 8192 || numbuffers < 2 || numbuffers > 16)
        return FMOD_ERR_INVALID_PARAM;
    self->bufferLength = bufferlength;
    self->numBuffers = numbuffers;
    return FMOD_OK;
}

FMOD_RESULT System::getDSPBufferSize(unsigned int* bufferlength, int* numbuffers)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (bufferlength)
        *bufferlength = self->bufferLength;
    if (numbuffers)
        *numbuffers = self->numBuffers;
    return FMOD_OK;
}

FMOD_RESULT System::setFileSystem(FMOD_FILE_OPENCALLBACK useropen, FMOD_FILE_CLOSECALLBACK userclose,
                                  FMOD_FILE_READCALLBACK userread, FMOD_FILE_SEEKCALLBACK userseek,
                                  FMOD_FILE_ASYNCREADCALLBACK, FMOD_FILE_ASYNCCANCELCALLBACK, int)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    // An open callback without a read callback would give handles nobody can read. A null open
    // callback is allowed and brings back the C library's functions; sounds already being opened
    // keep the set they copied.
    if (useropen && !userread)
        return FMOD_ERR_INVALID_PARAM;
    self->files = {useropen, userclose, userread, userseek};
    return FMOD_OK;
}

FMOD_RESULT System::setSpeakerMode(FMOD_SPEAKERMODE speakermode)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    if (speakermode < FMOD_SPEAKERMODE_RAW || speakermode > FMOD_SPEAKERMODE_PROLOGIC)
        return FMOD_ERR_INVALID_PARAM;
    self->speakerMode = speakermode;
    return FMOD_OK;
}

FMOD_RESULT System::getSpeakerMode(FMOD_SPEAKERMODE* speakermode)
{
    if (!speakermode)
        return FMOD_ERR_INVALID_PARAM;
    Guard guard(Impl(this)->lock);
    *speakermode = Impl(this)->speakerMode;
    return FMOD_OK;
}

FMOD_RESULT System::setCallback(FMOD_SYSTEM_CALLBACK callback)
{
    Guard guard(Impl(this)->lock);
    Impl(this)->systemCallback = callback;
    return FMOD_OK;
}

FMOD_RESULT System::set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback)
{
    Guard guard(Impl(this)->lock);
    Impl(this)->rolloffCallback = callback;
    return FMOD_OK;
}

FMOD_RESULT System::setStreamBufferSize(unsigned int filebuffersize, FMOD_TIMEUNIT filebuffersizetype)
{
    if (filebuffersize == 0 || (filebuffersizetype != FMOD_TIMEUNIT_RAWBYTES && filebuffersizetype != FMOD_TIMEUNIT_MS &&
                                filebuffersizetype != FMOD_TIMEUNIT_PCM && filebuffersizetype != FMOD_TIMEUNIT_PCMBYTES))
        return FMOD_ERR_INVALID_PARAM;
    Guard guard(Impl(this)->lock);
    Impl(this)->streamBufferSize = filebuffersize;
    return FMOD_OK;
}

// Brings the system up in an order that matters: the device and the capture file first, since they
// can fail, then the units and the master group, and last the mix thread, which needs all of them.
// After close it can be called again; the sound card unit and the channels are then reused.
FMOD_RESULT System::init(int maxchannels, unsigned int, void* extradriverdata)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    if (maxchannels < 0 || maxchannels > 4095)
        return FMOD_ERR_INVALID_PARAM;
    // The pointer's type is not checked: whoever passes driver data must pass this record. It is
    // copied, so the caller's record need not outlive the call; null stores an empty one.
    self->outputRecord = extradriverdata ? *static_cast<const FMOD_IPHONE_EXTRADRIVERDATA*>(extradriverdata) : FMOD_IPHONE_EXTRADRIVERDATA{};
    // When no server answers, Drivers returns null and init carries on without a device: the mix
    // thread still runs on its deadlines. Once a server has answered, a stream that cannot be
    // opened makes init fail.
    if (self->realtime && self->output == FMOD_OUTPUTTYPE_AUTODETECT && self->Drivers())
    {
        if (self->StartDevice() != FMOD_OK)
            return FMOD_ERR_OUTPUT_INIT;
    }
    if (!self->capturePath.empty())
    {
        self->capture = std::fopen(self->capturePath.c_str(), "wb");
        if (!self->capture)
        {
            // The device may already be playing at this point, so it is stopped again before init
            // reports the failure; the system is then still uninitialised.
            self->StopDevice();
            return FMOD_ERR_OUTPUT_INIT;
        }
        self->capturedFrames = 0;
        // Writing no frames puts down just the header, so the file is a valid, empty WAV from the
        // start.
        self->WriteCapture(nullptr, 0);
    }
    if (!self->soundCard)
    {
        self->soundCard = new DSPImpl();
        self->soundCard->sys = self;
        self->soundCard->kind = UnitKind::SoundCard;
        std::strcpy(self->soundCard->desc.name, "SoundCard Unit");
        self->units.push_back(self->soundCard);
    }
    // Channels are only ever added. A first init with 32 and a second with 64 adds 32 more, and a
    // later one with 16 adds none and keeps all 64.
    for (int i = static_cast<int>(self->channels.size()); i < maxchannels; ++i)
    {
        ChannelImpl* channel = new ChannelImpl();
        channel->sys = self;
        channel->head = new DSPImpl();
        channel->head->sys = self;
        channel->head->kind = UnitKind::ChannelHead;
        channel->head->channel = channel;
        std::strcpy(channel->head->desc.name, "Channel Head");
        self->units.push_back(channel->head);
        self->channels.push_back(channel);
    }
    GroupImpl* master = nullptr;
    ChannelGroup* created = nullptr;
    // The flag has to be set before the group is made, because createChannelGroup refuses to work
    // on a system that is not initialised.
    self->initialised = true;
    // The master pointer is still null here, so the new group gets no parent. It is connected to
    // the sound card below instead, and from then on new groups are put under it.
    createChannelGroup("ChannelGroup", &created);
    master = static_cast<GroupImpl*>(created);
    Connect(master->head, self->soundCard);
    self->master = master;
    // The sample clock starts from 0 with every init, and a last clock of -1 marks that no reading
    // has been taken, so the first update only sets the starting point.
    self->dspClock = 0;
    self->lastClock = -1.0;
    self->carriedFrames = 0.0;
    if (self->realtime)
    {
        self->mixStop = false;
        // The thread starts while init still holds the lock, so it cannot mix before init has
        // returned. It is given the system by pointer, which is why close must join it before the
        // system goes away.
        self->mixThread = std::thread([self] {
            using Clock = std::chrono::steady_clock;
            if (self->playing)
                RaiseAudioPriority();
            auto next = Clock::now();
            std::unique_lock<SystemLock> hold(self->lock);
            while (!self->mixStop)
            {
                // The deadline moves on from the last deadline and not from the present time, so a
                // late block does not delay those after it: after a stall the thread mixes without
                // waiting until it has caught up. At 1024 frames and 48000 Hz each step is
                // 21,333,333 ns.
                next += std::chrono::nanoseconds(static_cast<int64_t>(1e9 * self->bufferLength / self->rate));
                // The wait gives up the lock until the deadline, which is when other calls get
                // their turn; the block itself is mixed with the lock held. The stop flag ends the
                // wait early, and it is tested again below so that no block is mixed after a stop.
                self->mixWake.wait_until(hold, next, [self] { return self->mixStop; });
                if (!self->mixStop)
                    self->MixBlock(self->bufferLength);
            }
        });
    }
    return FMOD_OK;
}

// May be called at any time: a system that is not initialised just returns OK. Sounds, channels,
// units and groups stay allocated until release.
FMOD_RESULT System::close()
{
    SystemImpl* self = Impl(this);
    {
        Guard guard(self->lock);
        if (!self->initialised)
            return FMOD_OK;
        // The flag is set under the lock the mix thread tests it with, so the wake-up cannot be
        // missed. The lock is then released before the join, since the thread has to take it again
        // to leave its wait.
        self->mixStop = true;
    }
    self->mixWake.notify_all();
    if (self->mixThread.joinable())
        self->mixThread.join();
    Guard guard(self->lock);
    self->StopAll();
    // This comes after the join, so no block can be written to a stream that is being closed. The
    // capture is finished here for the same reason.
    self->StopDevice();
    self->FinishCapture();
    // The next init makes a master group of its own: this one, and whatever still hangs under it, is no
    // longer heard (else a reloaded system plays every sound once per init).
    DisconnectInputs(self->soundCard);
    self->master = nullptr;
    self->initialised = false;
    return FMOD_OK;
}

FMOD_RESULT System::update()
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (!self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    if (!self->realtime && self->clock)
    {
        const double now = self->clock(self->clockContext);
        // Time that stands still or runs backwards mixes nothing. The last reading is also kept
        // when the clock goes back, so time already mixed is not mixed a second time.
        if (self->lastClock >= 0.0 && now > self->lastClock)
        {
            // The fraction of a frame left over is carried to the next update, so rounding never
            // adds up. At 44100 Hz, steps of 0.033 s are 1455.3 frames each: three updates mix
            // 1455, leaving 0.3, 0.6 and 0.9, and the fourth reaches 1456.2 and mixes 1456.
            double frames = (now - self->lastClock) * self->rate + self->carriedFrames;
            // A clock that advances by whole frames in decimal seconds lands a hair below the frame.
            double whole = std::floor(frames + 1e-6);
            self->carriedFrames = frames - whole;
            self->Mix(static_cast<uint64_t>(whole));
        }
        if (self->lastClock < 0.0 || now > self->lastClock)
            self->lastClock = now;
    }
    self->DeliverEnds();
    // The kit tells its owner of a changed device list from its update (type 0: the device list changed).
    if (self->FollowDriverList() && self->systemCallback)
        self->systemCallback(this, 0, nullptr, nullptr);
    return FMOD_OK;
}

FMOD_RESULT System::set3DSettings(float dopplerscale, float distancefactor, float rolloffscale)
{
    // Finiteness is tested before the ranges because every comparison with NaN is false, so a NaN
    // would pass the range test below.
    if (!Finite(dopplerscale) || !Finite(distancefactor) || !Finite(rolloffscale))
        return FMOD_ERR_INVALID_FLOAT;
    if (distancefactor <= 0.0f || dopplerscale < 0.0f || rolloffscale < 0.0f)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    self->dopplerScale = dopplerscale;
    self->distanceFactor = distancefactor;
    self->rolloffScale = rolloffscale;
    return FMOD_OK;
}

FMOD_RESULT System::get3DSettings(float* dopplerscale, float* distancefactor, float* rolloffscale)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (dopplerscale)
        *dopplerscale = self->dopplerScale;
    if (distancefactor)
        *distancefactor = self->distanceFactor;
    if (rolloffscale)
        *rolloffscale = self->rolloffScale;
    return FMOD_OK;
}

FMOD_RESULT System::set3DNumListeners(int numlisteners) { return numlisteners == 1 ? FMOD_OK : FMOD_ERR_UNSUPPORTED; }

FMOD_RESULT System::set3DListenerAttributes(int listener, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                            const FMOD_VECTOR* forward, const FMOD_VECTOR* up)
{
    if (listener != 0)
        return FMOD_ERR_INVALID_PARAM;
    // All four vectors are checked before one is stored, so a refused call leaves the listener as
    // it was. A null vector means that part stays unchanged.
    for (const FMOD_VECTOR* v : {pos, vel, forward, up})
        if (v && (!Finite(v->x) || !Finite(v->y) || !Finite(v->z)))
            return FMOD_ERR_INVALID_FLOAT;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (pos)
        self->listenerPos = *pos;
    if (vel)
        self->listenerVel = *vel;
    if (forward)
        self->listenerForward = *forward;
    if (up)
        self->listenerUp = *up;
    return FMOD_OK;
}

FMOD_RESULT System::get3DListenerAttributes(int listener, FMOD_VECTOR* pos, FMOD_VECTOR* vel, FMOD_VECTOR* forward,
                                            FMOD_VECTOR* up)
{
    if (listener != 0)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (pos)
        *pos = self->listenerPos;
    if (vel)
        *vel = self->listenerVel;
    if (forward)
        *forward = self->listenerForward;
    if (up)
        *up = self->listenerUp;
    return FMOD_OK;
}

FMOD_RESULT System::getVersion(unsigned int* version)
{
    if (!version)
        return FMOD_ERR_INVALID_PARAM;
    *version = 0x00044400;
    return FMOD_OK;
}

FMOD_RESULT System::getChannelsPlaying(int* channels)
{
    if (!channels)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    int count = 0;
    // Paused channels are counted. One that has ended but is still marked active is not.
    for (ChannelImpl* channel : self->channels)
        count += channel->active && !channel->ended;
    *channels = count;
    return FMOD_OK;
}

// Takes one of four ways: a user stream pulled through a callback, a stream over the sound's own
// file functions, a user sound read whole, or bytes from memory or a file, decoded here or on a
// loader thread. Until the sound is in the system's list it belongs to this call, which deletes it
// on failure. The slow work is done without the lock, so the mix is not held up.
FMOD_RESULT System::createSound(const char* name_or_data, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound)
{
    if (!sound)
        return FMOD_ERR_INVALID_PARAM;
    *sound = nullptr;
    // The size field must match exactly: a record built with another layout would have its fields
    // read from the wrong places.
    if (exinfo && exinfo->cbsize != static_cast<int>(sizeof(FMOD_CREATESOUNDEXINFO)))
        return FMOD_ERR_INVALID_PARAM;
    if (!(mode & FMOD_OPENUSER) && !name_or_data)
        return FMOD_ERR_INVALID_PARAM;
    if ((mode & (FMOD_OPENUSER | FMOD_OPENMEMORY | FMOD_OPENRAW)) && !exinfo)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    SoundImpl* created = new SoundImpl();
    created->sys = self;
    created->mode = mode;
    // The caller's user data is the sound's from the start, so the read callbacks can find their owner.
    created->userData = exinfo ? exinfo->userdata : nullptr;
    if ((mode & FMOD_OPENUSER) && (mode & FMOD_CREATESTREAM))
    {
        // A streamed user sound is pulled as it plays: a feed without end (0xFFFFFFFF bytes) is fine.
        FMOD_RESULT result = FMOD_OK;
        created->feed = MakeCallbackFeed(created, *exinfo, &result);
        if (!created->feed)
        {
            delete created;
            return result;
        }
        created->channels = exinfo->numchannels;
        created->frequency = static_cast<float>(exinfo->defaultfrequency);
        created->format = exinfo->format;
        created->bits = BitsOfFormat(exinfo->format);
        created->type = FMOD_SOUND_TYPE_USER;
        // The length is given in bytes and turned into frames. An endless stereo 16-bit feed of
        // 0xFFFFFFFF bytes comes out as 1,073,741,823 frames.
        created->frames = static_cast<unsigned int>(exinfo->length / (static_cast<unsigned int>(created->channels) * (created->bits / 8)));
        created->loopStart = 0;
        created->loopEnd = created->frames ? created->frames - 1 : 0;
        Guard guard(self->lock);
        self->sounds.push_back(created);
        *sound = created;
        return FMOD_OK;
    }
    if ((mode & FMOD_CREATESTREAM) && exinfo && exinfo->useropen && exinfo->userread && !(mode & (FMOD_OPENMEMORY | FMOD_OPENUSER)))
    {
        // A stream over file functions of its own (a download) reads as far as the file has come, as it plays.
        FMOD_RESULT result = FMOD_OK;
        FeedFormat format;
        created->feed = MakeFileFeed({exinfo->useropen, exinfo->userclose, exinfo->userread, exinfo->userseek}, name_or_data, mode, *exinfo,
            &format, &result);
        if (!created->feed)
        {
            delete created;
            return result;
        }
        // The format here is what the feed found in the file, and not what the caller suggested,
        // so it can only be filled in after the feed has been made.
        created->channels = format.channels;
        created->frequency = static_cast<float>(format.rate);
        created->format = format.format;
        created->bits = format.bits;
        created->type = format.type;
        created->frames = format.frames;
        created->loopStart = 0;
        created->loopEnd = created->frames ? created->frames - 1 : 0;
        Guard guard(self->lock);
        self->sounds.push_back(created);
        *sound = created;
        return FMOD_OK;
    }
    if (mode & FMOD_OPENUSER)
    {
        FMOD_RESULT result = ReadUserSound(created, *exinfo);
        if (result != FMOD_OK)
        {
            delete created;
            return result;
        }
        FinishSound(created);
        Guard guard(self->lock);
        self->sounds.push_back(created);
        *sound = created;
        return FMOD_OK;
    }
    // Everything the work needs is copied now: a non-blocking open outlives the caller's arguments.
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    if (exinfo)
        info = *exinfo;
    std::string name;
    // With file functions of the sound's own the name is theirs to read: it goes to them untouched.
    const char* opaqueName = info.useropen ? name_or_data : nullptr;
    if (!(mode & FMOD_OPENMEMORY) && !opaqueName)
        name = name_or_data;
    FileFunctions files;
    {
        // The file functions are copied under the lock, so the work uses one consistent set even
        // if setFileSystem is called while a loader is running.
        Guard guard(self->lock);
        files = self->files;
    }
    // Memory bytes are decoded where they lie; a file's are read first.
    auto work = [created, mode, info, name, opaqueName, files](const uint8_t* data, size_t size) -> FMOD_RESULT {
        FMOD_RESULT result = FMOD_OK;
        std::vector<uint8_t> bytes;
        if (!(mode & FMOD_OPENMEMORY))
        {
            result = ReadSoundBytes(files, opaqueName ? opaqueName : name.c_str(), &info, bytes);
            data = bytes.data();
            size = bytes.size();
        }
        if (result != FMOD_OK)
            return result;
        // An Ogg stream keeps its bytes and decodes as it is read.
        const bool oggStream = (mode & FMOD_CREATESTREAM) && !(mode & FMOD_OPENRAW) && size >= 4 && std::memcmp(data, "OggS", 4) == 0 &&
            (info.suggestedsoundtype == FMOD_SOUND_TYPE_UNKNOWN || info.suggestedsoundtype == FMOD_SOUND_TYPE_OGGVORBIS);
        if (oggStream)
        {
            // The bytes are empty only when the sound lies in memory. They are then copied,
            // because the stream goes on reading them after this call; a file's bytes are already
            // ours and are moved in without a copy.
            if (bytes.empty())
                bytes.assign(data, data + size);
            std::unique_ptr<OggVorbisStream> stream = OggVorbisStream::Open(std::move(bytes), &result);
            if (!stream)
                return result;
            // The lock is taken only to store the result, after the slow part is over. On a loader
            // thread the sound is already in the system's list, so its fields may not change while
            // others look at them.
            std::lock_guard<SystemLock> guard(created->sys->lock);
            created->channels = stream->Channels();
            created->frequency = static_cast<float>(stream->Rate());
            created->type = FMOD_SOUND_TYPE_OGGVORBIS;
            created->format = FMOD_SOUND_FORMAT_PCM16;
            created->bits = 16;
            created->frames = stream->LengthFrames();
            created->loopStart = 0;
            created->loopEnd = created->frames ? created->frames - 1 : 0;
            created->stream = std::move(stream);
            return FMOD_OK;
        }
        DecodedSound decoded;
        result = DecodeSoundBytes(data, size, mode, &info, decoded);
        if (result != FMOD_OK)
            return result;
        std::lock_guard<SystemLock> guard(created->sys->lock);
        TakeDecoded(created, decoded);
        FinishSound(created);
        return FMOD_OK;
    };
    if (mode & FMOD_NONBLOCKING)
    {
        // The suggestion is checked now, so that the caller's retry without it happens at once.
        if (info.suggestedsoundtype == FMOD_SOUND_TYPE_FSB)
        {
            delete created;
            return FMOD_ERR_FORMAT;
        }
        // The state is set before the sound is put in the list, so an early playSound gets the
        // not-ready error and never sees a half-filled sound.
        created->openState = FMOD_OPENSTATE_LOADING;
        {
            Guard guard(self->lock);
            self->sounds.push_back(created);
        }
        // A non-blocking open outlives the caller's memory: it works on a copy.
        std::vector<uint8_t> memory;
        if (mode & FMOD_OPENMEMORY)
            memory.assign(reinterpret_cast<const uint8_t*>(name_or_data), reinterpret_cast<const uint8_t*>(name_or_data) + info.length);
        created->loader = std::thread([created, work, memory = std::move(memory)]() {
            FMOD_RESULT result = work(memory.data(), memory.size());
            // The state changes last, once the work has stored its result. A sound that fails here
            // stays in the list with the error state until it is released, because the caller
            // already holds it; a blocking open deletes it instead.
            created->openState = result == FMOD_OK ? FMOD_OPENSTATE_READY : FMOD_OPENSTATE_ERROR;
        });
        *sound = created;
        return FMOD_OK;
    }
    // For a file the size is 0 and the pointer is just the name: the work replaces both with the
    // bytes it reads.
    FMOD_RESULT result = work(reinterpret_cast<const uint8_t*>(name_or_data), (mode & FMOD_OPENMEMORY) ? info.length : 0);
    if (result != FMOD_OK)
    {
        delete created;
        return result;
    }
    Guard guard(self->lock);
    self->sounds.push_back(created);
    *sound = created;
    return FMOD_OK;
}

FMOD_RESULT System::createStream(const char* name_or_data, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound)
{
    return createSound(name_or_data, mode | FMOD_CREATESTREAM, exinfo, sound);
}

FMOD_RESULT System::createDSP(FMOD_DSP_DESCRIPTION* description, DSP** dsp)
{
    if (!description || !dsp)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    DSPImpl* unit = new DSPImpl();
    unit->sys = self;
    unit->kind = UnitKind::Custom;
    unit->desc = *description;
    // The name comes from the caller and may fill its array without a terminator, so the last byte
    // is forced to 0 in our copy.
    unit->desc.name[sizeof unit->desc.name - 1] = 0;
    // The state must point back to the unit before the create callback runs, since the callback
    // gets nothing but the state.
    unit->state.instance = unit;
    // The description's user data is the unit's from the start, so its create callback can read it.
    unit->userData = description->userdata;
    for (int i = 0; i < description->numparameters && description->paramdesc; ++i)
        unit->params.push_back(description->paramdesc[i].defaultval);
    // A unit whose create callback fails is not made; the caller keeps what it handed in.
    if (unit->desc.create)
        if (const FMOD_RESULT created = unit->desc.create(&unit->state); created != FMOD_OK)
        {
            delete unit;
            *dsp = nullptr;
            return created;
        }
    self->units.push_back(unit);
    *dsp = unit;
    return FMOD_OK;
}

FMOD_RESULT System::createDSPByType(FMOD_DSP_TYPE type, DSP** dsp)
{
    if (!dsp)
        return FMOD_ERR_INVALID_PARAM;
    if (type != FMOD_DSP_TYPE_MIXER)
        return FMOD_ERR_UNSUPPORTED;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    DSPImpl* unit = new DSPImpl();
    unit->sys = self;
    unit->kind = UnitKind::Mixer;
    unit->type = type;
    std::strcpy(unit->desc.name, "Mixer");
    unit->state.instance = unit;
    self->units.push_back(unit);
    *dsp = unit;
    return FMOD_OK;
}

FMOD_RESULT System::createChannelGroup(const char* name, ChannelGroup** channelgroup)
{
    if (!channelgroup)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (!self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    GroupImpl* group = new GroupImpl();
    group->sys = self;
    group->name = name ? name : "";
    group->head = new DSPImpl();
    group->head->sys = self;
    group->head->kind = UnitKind::GroupHead;
    group->head->group = group;
    std::snprintf(group->head->desc.name, sizeof group->head->desc.name, "%s", "ChannelGroup");
    self->units.push_back(group->head);
    self->groups.push_back(group);
    // A new group plays into the master group until it is added elsewhere.
    if (self->master)
    {
        group->parent = self->master;
        self->master->children.push_back(group);
        Connect(group->head, self->master->head);
    }
    *channelgroup = group;
    return FMOD_OK;
}

FMOD_RESULT System::createReverb(Reverb** reverb)
{
    if (!reverb)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    ReverbImpl* created = new ReverbImpl();
    created->sys = self;
    self->reverbs.push_back(created);
    *reverb = created;
    return FMOD_OK;
}

namespace
{
// The shared start for sounds and generators: one of the two is given and the other is null. The
// caller must hold the system's lock, so the mix sees the channel either not at all or fully set
// up.
FMOD_RESULT StartChannel(SystemImpl* self, FMOD_CHANNELINDEX channelid, SoundImpl* sound, DSPImpl* generator,
                         bool paused, Channel** channel)
{
    if (!self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    if (channelid != FMOD_CHANNEL_FREE)
        return FMOD_ERR_INVALID_PARAM;
    if (sound)
    {
        if (sound->openState == FMOD_OPENSTATE_LOADING)
            return FMOD_ERR_NOTREADY;
        if (sound->openState == FMOD_OPENSTATE_ERROR)
            return FMOD_ERR_FORMAT;
        // Playing reads the samples anywhere (loops, positions): a stream not decoded yet is decoded now.
        Materialize(*sound);
        // A stream has one read position, so one channel: a new play takes it over.
        if (sound->mode & FMOD_CREATESTREAM)
            for (ChannelImpl* other : self->channels)
                if (other->active && other->sound == sound)
                    self->StopChannel(other);
    }
    // The first idle channel in the list is used. A playing channel is not taken away for a new
    // one, whatever their priorities, so a full list is an error.
    ChannelImpl* picked = nullptr;
    for (ChannelImpl* candidate : self->channels)
        if (!candidate->active)
        {
            picked = candidate;
            break;
        }
    if (!picked)
        return FMOD_ERR_CHANNEL_ALLOC;
    ChannelImpl& c = *picked;
    // Channels are reused, so every setting of the last play has to be overwritten here. A new
    // per-play field in the channel needs its reset in this block, or the next sound inherits it.
    c.active = true;
    c.ended = false;
    c.isVirtual = false;
    c.sound = sound;
    c.generator = generator;
    c.position = 0.0;
    // A generator runs at the mix rate, so its output needs no resampling.
    c.frequency = sound ? sound->frequency : static_cast<float>(self->rate);
    c.volume = sound ? sound->volume : 1.0f;
    c.pan = sound ? sound->pan : 0.0f;
    c.priority = sound ? sound->priority : 128;
    c.mode = sound ? sound->mode : FMOD_LOOP_OFF;
    // Since the lock is held until the start is complete, a channel started paused makes no sound
    // before its caller has had time to set it up.
    c.paused = paused;
    c.mute = false;
    c.loopCount = -1;
    c.pos = c.vel = FMOD_VECTOR{};
    c.cone = FMOD_VECTOR{0, 0, 1};
    c.minDistance = 1.0f;
    c.maxDistance = 10000.0f;
    c.panLevel = 1.0f;
    c.spread = 0.0f;
    c.reverb = FMOD_REVERB_CHANNELPROPERTIES{};
    std::memset(c.delayHi, 0, sizeof c.delayHi);
    std::memset(c.delayLo, 0, sizeof c.delayLo);
    c.callback = nullptr;
    c.userData = nullptr;
    c.window.clear();
    c.windowBase = 0;
    c.feedEnd = -1;
    // A new play of a streamed feed starts it from the top again.
    if (sound && sound->feed && sound->feed->Position() != 0)
        sound->feed->Seek(0);
    c.group = self->master;
    self->master->channels.push_back(picked);
    Connect(c.head, self->master->head);
    if (generator)
    {
        // The generator learns its channel before its reset callback runs, and the callback clears
        // what an earlier play left in the unit.
        generator->channel = picked;
        if (generator->desc.reset)
            generator->desc.reset(&generator->state);
    }
    if (channel)
        *channel = picked;
    return FMOD_OK;
}
} // namespace

FMOD_RESULT System::playSound(FMOD_CHANNELINDEX channelid, Sound* sound, bool paused, Channel** channel)
{
    if (!sound)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    return StartChannel(self, channelid, static_cast<SoundImpl*>(sound), nullptr, paused, channel);
}

FMOD_RESULT System::playDSP(FMOD_CHANNELINDEX channelid, DSP* dsp, bool paused, Channel** channel)
{
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    // Only a unit made by createDSP and having a read callback can produce sound by itself; mixers
    // and the system's own heads are refused.
    if (!unit || unit->kind != UnitKind::Custom || !unit->desc.read)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    return StartChannel(self, channelid, nullptr, unit, paused, channel);
}

FMOD_RESULT System::getChannel(int channelid, Channel** channel)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (!channel || channelid < 0 || channelid >= static_cast<int>(self->channels.size()))
        return FMOD_ERR_INVALID_PARAM;
    *channel = self->channels[channelid];
    return FMOD_OK;
}

FMOD_RESULT System::getMasterChannelGroup(ChannelGroup** channelgroup)
{
    if (!channelgroup)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    // There is a master group only between init and close. A pointer kept from before a close is
    // not the master of the next init.
    if (!self->master)
        return FMOD_ERR_UNSUPPORTED;
    *channelgroup = self->master;
    return FMOD_OK;
}

FMOD_RESULT System::getDSPHead(DSP** dsp)
{
    if (!dsp)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    // Unlike the master group, the sound card unit survives close, so this fails only before the
    // first init.
    if (!self->soundCard)
        return FMOD_ERR_UNSUPPORTED;
    *dsp = self->soundCard;
    return FMOD_OK;
}

FMOD_RESULT System::getDSPClock(unsigned int* hi, unsigned int* lo)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    // The 64-bit frame count is split in two halves: high 1 and low 5 mean 4,294,967,301 frames.
    // The low half alone wraps after about 24.9 hours at 48000 Hz, so callers need both.
    if (hi)
        *hi = static_cast<unsigned int>(self->dspClock >> 32);
    if (lo)
        *lo = static_cast<unsigned int>(self->dspClock);
    return FMOD_OK;
}

FMOD_RESULT System::setUserData(void* userdata)
{
    Guard guard(Impl(this)->lock);
    Impl(this)->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT System::getUserData(void** userdata)
{
    if (!userdata)
        return FMOD_ERR_INVALID_PARAM;
    Guard guard(Impl(this)->lock);
    *userdata = Impl(this)->userData;
    return FMOD_OK;
}

FMOD_RESULT System::setOutputClock(double (*clock)(void*), void* context)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    self->clock = clock;
    self->clockContext = context;
    // The new clock may count from another origin, so its first reading becomes a new starting
    // point; otherwise the gap between the two clocks would be mixed as sound.
    self->lastClock = -1.0;
    self->carriedFrames = 0.0;
    return FMOD_OK;
}

FMOD_RESULT System::setRealtimeOutput(bool realtime)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    // Init decides from this flag whether to open a device and start the mix thread, so it cannot
    // change while the system is running.
    if (self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    self->realtime = realtime;
    return FMOD_OK;
}

FMOD_RESULT System::getOutputRecord(FMOD_IPHONE_EXTRADRIVERDATA* record)
{
    if (!record)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    *record = self->outputRecord;
    return FMOD_OK;
}

FMOD_RESULT System::setCaptureFile(const char* path)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    self->capturePath = path ? path : "";
    return FMOD_OK;
}

FMOD_RESULT System::setDriverList(const char* const* names, int count)
{
    if (count < 0 || (count > 0 && !names))
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    // Lists can be set only without realtime output, where no device stream depends on them.
    if (self->realtime)
        return FMOD_ERR_UNSUPPORTED;
    // The chosen driver is remembered by its sink's name, since its number may mean another sink
    // in the new list.
    const std::string sink = self->driver < static_cast<int>(self->givenDrivers.size()) ? self->givenDrivers[self->driver].sink : std::string();
    self->givenDrivers.clear();
    for (int i = 0; i < count; ++i)
    {
        OutputDriver driver;
        driver.sink = names[i] ? names[i] : "";
        driver.description = driver.sink;
        driver.guid = GuidOf(driver.sink);
        self->givenDrivers.push_back(driver);
    }
    // A null list, with a count of 0, withdraws the given drivers, while an empty but non-null one
    // says there are none. The change is reported once by the next update, however many lists were
    // set before it.
    self->driversGiven = names != nullptr;
    self->driversChanged = true;
    const auto kept = std::find_if(self->givenDrivers.begin(), self->givenDrivers.end(), [&](const OutputDriver& d) { return d.sink == sink; });
    // The chosen sink keeps its place under its new number: with sink B chosen from A, B, the new
    // list B, C makes it driver 0. A sink that is gone gives way to driver 0.
    self->driver = kept != self->givenDrivers.end() ? static_cast<int>(kept - self->givenDrivers.begin()) : 0;
    return FMOD_OK;
}

FMOD_RESULT System::mixFrames(unsigned int frames)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    if (!self->initialised)
        return FMOD_ERR_UNSUPPORTED;
    // Mixes at once on the caller's thread. The clock's last reading and the carried fraction are
    // left alone, so these frames come on top of what update mixes.
    self->Mix(frames);
    return FMOD_OK;
}

FMOD_RESULT System::setMixListener(void (*listener)(const float*, unsigned int, int, void*), void* context)
{
    SystemImpl* self = Impl(this);
    Guard guard(self->lock);
    // The function and its context change together under the lock, so the mix never calls one with
    // the other's partner.
    self->mixListener = listener;
    self->mixListenerContext = context;
    return FMOD_OK;
}

void SystemImpl::WriteCapture(const float* mix, unsigned int frames)
{
    if (!capture)
        return;
    if (mix && frames)
    {
        std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            float v = std::max(-1.0f, std::min(1.0f, mix[i]));
            // Scaling by 32767 keeps both ends in range: 1.0 becomes 32767 and -1.0 becomes
            // -32767. The clamp before it is needed because a float mix can go past full scale,
            // which would wrap in 16 bits.
            samples[i] = static_cast<int16_t>(std::lrint(v * 32767.0f));
        }
        // The last call left the file position just behind the header, so it has to move to the
        // end before samples are added.
        std::fseek(capture, 0, SEEK_END);
        std::fwrite(samples.data(), sizeof(int16_t), samples.size(), capture);
        capturedFrames += frames;
    }
    // The header is rewritten after every block, so the file is whole however the run ends.
    const uint32_t dataBytes = static_cast<uint32_t>(std::min<uint64_t>(capturedFrames * 4, 0xFFFFFFFFu - 36));
    uint8_t header[44];
    WriteWavHeader(header, dataBytes, 2, rate);
    std::fseek(capture, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, capture);
    std::fflush(capture);
}

} // namespace FMOD

namespace
{
// The report belongs to the process and not to a system, so it has a lock of its own. It is taken
// while a system's lock may be held; taking a system's lock inside it would reverse that order and
// could deadlock.
std::mutex s_ReportLock;
FMOD_OUTPUT_REPORT s_Report{};

// Cuts the text to fit and always ends it. The size must be at least 1, as one byte is kept for
// the terminator.
void CopyText(char* to, size_t size, const std::string& text)
{
    std::strncpy(to, text.c_str(), size - 1);
    to[size - 1] = '\0';
}
} // namespace

// Gives a copy of the last figures stored. The playback figures are written when a device is
// stopped, so a stream still playing does not show in them yet.
void FMOD_GetOutputReport(FMOD_OUTPUT_REPORT* report)
{
    if (!report)
        return;
    std::lock_guard<std::mutex> guard(s_ReportLock);
    *report = s_Report;
}

namespace FMOD
{
// Chooses the driver list: the given one first, then the server's, and null when the output never
// plays. Must be called with the system's lock held, as it may make the connection. The pointer is
// into the live list and is good only until the list changes.
const std::vector<OutputDriver>* SystemImpl::Drivers()
{
    if (driversGiven)
        return &givenDrivers;
    if (!realtime || output != FMOD_OUTPUTTYPE_AUTODETECT)
        return nullptr;
    if (!serverAsked)
    {
        // Set before the attempt, so a server that does not answer is asked only once in the
        // system's life, and later calls return null without waiting for it again.
        serverAsked = true;
        server = ServerOutput::Connect(serverProblem);
        if (!server)
        {
            std::lock_guard<std::mutex> guard(s_ReportLock);
            CopyText(s_Report.problem, sizeof s_Report.problem, serverProblem);
        }
    }
    return server ? &server->Drivers() : nullptr;
}

bool SystemImpl::FollowDriverList()
{
    // Reading the flag also clears it, so one change gives one notice.
    if (std::exchange(driversChanged, false))
        return true;
    if (driversGiven || !server)
        return false;
    const std::vector<OutputDriver>& before = server->Drivers();
    // The name is copied before the change is taken, because the server's list is rebuilt in place
    // and the old entry is gone afterwards.
    const std::string sink = driver >= 0 && driver < static_cast<int>(before.size()) ? before[driver].sink : std::string();
    if (!server->TakeListChange())
        return false;
    const std::vector<OutputDriver>& now = server->Drivers();
    const auto kept = std::find_if(now.begin(), now.end(), [&](const OutputDriver& d) { return d.sink == sink; });
    // The sink still exists, perhaps under another number. Only the number is corrected; the
    // stream is tied to the sink and plays on.
    if (kept != now.end())
    {
        driver = static_cast<int>(kept - now.begin());
        return true;
    }
    // The sink played on is gone: the stream goes to the default output until the owner chooses.
    driver = 0;
    if (playing)
    {
        // The server's stream is closed directly, because StopDevice looks up the current driver
        // in the list, which may be empty now. With no sinks left the system stays silent but goes
        // on mixing.
        server->Close();
        playing = false;
        if (!now.empty())
            StartDevice();
    }
    return true;
}

// Needs the connection that Drivers makes, and fails if there is none. The playing flag is set
// only here and only after a successful open, so wherever it is true the server exists.
FMOD_RESULT SystemImpl::StartDevice()
{
    if (!server)
        return FMOD_ERR_OUTPUT_INIT;
    const unsigned int buffer = DeviceBufferFrames(rate, bufferLength, numBuffers);
    if (!server->Open(driver, rate, format, speakerMode, bufferLength, buffer, serverProblem))
    {
        // Close runs after a failed open as well, so that a stream which was only partly set up
        // does not stay behind.
        server->Close();
        return FMOD_ERR_OUTPUT_INIT;
    }
    playing = true;
    return FMOD_OK;
}

void SystemImpl::StopDevice()
{
    if (!playing)
        return;
    server->Close();
    playing = false;
    // The figures are read after the stream has been closed, so they cover the whole of its play.
    // Times are kept in seconds and reported in milliseconds: 0.05 becomes 50.
    std::lock_guard<std::mutex> guard(s_ReportLock);
    CopyText(s_Report.driver, sizeof s_Report.driver, server->Drivers()[driver].description);
    s_Report.underruns = server->Underruns();
    s_Report.dropped = server->Dropped();
    s_Report.repeated = server->Repeated();
    s_Report.bufferMs = static_cast<float>(server->BufferSeconds() * 1000.0);
    s_Report.meanLatencyMs = static_cast<float>(server->MeanLatency() * 1000.0);
    s_Report.maxLatencyMs = static_cast<float>(server->MaxLatency() * 1000.0);
}

void SystemImpl::FinishCapture()
{
    if (!capture)
        return;
    // The header is brought up to date one last time before the file is closed. Clearing the
    // pointer afterwards makes later writes, and a second finish, do nothing.
    WriteCapture(nullptr, 0);
    std::fclose(capture);
    capture = nullptr;
}
} // namespace FMOD
