#pragma once
#include <atomic>
// A stored sound: its format facts and the byte range of a resource file that holds the kit's data. The
// clip decodes nothing itself; it asks the kit for a sound in the mode its load type calls for.
#include "Host/Audio/Audio.h"
#include "Modules/Audio/DownloadStream.h"
#include "Modules/Audio/SoundChannel.h"
#include "Modules/Audio/SoundHandle.h"
#include "Runtime/Objects/Files/StreamedResource.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

// Load types as stored.
enum AudioClipLoadType : int32_t
{
    kDecompressOnLoad = 0,
    kCompressedInMemory = 1,
    kStreaming = 2,
};

class SampleClip : public NamedObject
{
    ORVIX_DECLARE_OBJECT(SampleClip, NamedObject)
    ~SampleClip() override;

public:
    typedef WeakPtr<SampleClip>::SharedData SharedData;

    void ReleaseBeforeDestroy() override;

    // Sound instances hold this block to learn whether their clip still exists; it reads null once the clip
    // is released.
    SharedData* GetWeakSharedData() const { return m_WeakShared; }
    // Membership in the sound manager's list of clips changed at run time.
    AudioListNode<SampleClip>& GetModifiedLink() { return m_ModifiedLink; }

    // The clip's own handle to its sound; empty while nothing is loaded.
    SoundHandle& GetSoundHandle() { return m_SoundHandle; }
    // The range the sound was opened from, with its path resolved in the data folder.
    const StreamedResource& GetLoadedResource() const { return m_LoadedResource; }

    // 0 while the clip has no sound, else the sound's load state.
    virtual SoundHandle::LoadState GetLoadState() const;

    // What the end of play mode does with a clip changed at run time.
    bool GetPreloadAudioData() const { return m_PreloadAudioData; }
    virtual bool ReloadAudioData() { return false; }
    virtual bool UnloadAudioData() { return true; }

    float GetLength() const { return m_Length; }
    int32_t GetChannels() const { return m_Channels; }
    int32_t GetFrequency() const { return m_Frequency; }
    bool IsAmbisonic() const { return m_Ambisonic; }
    bool GetLegacy3D() const { return m_Legacy3D; }
    int32_t GetCompressionFormat() const { return m_CompressionFormat; }
    int32_t GetLoadType() const { return m_LoadType; }
    const StreamedResource& GetResource() const { return m_Resource; }

protected:
    int32_t m_Frequency = 0;
    int32_t m_Channels = 0;
    int32_t m_BitsPerSample = 0;
    bool m_IsTrackerFormat = false;
    bool m_Ambisonic = false;
    float m_Length = 0.0f;
    int32_t m_LoadType = kDecompressOnLoad;
    SoundHandle m_SoundHandle;
    int32_t m_SubsoundIndex = 0;
    bool m_PreloadAudioData = true;
    bool m_LoadInBackground = false;
    bool m_Legacy3D = false;
    StreamedResource m_Resource;
    int32_t m_CompressionFormat = 0;

private:
    SharedData* m_WeakShared = nullptr;
    AudioListNode<SampleClip> m_ModifiedLink;

protected:
    StreamedResource m_LoadedResource;
};

// What a clip made at run time keeps: its download or movie, or the script that makes its samples.
struct AudioClipLegacy
{
    int32_t suggestedSoundType = 0;
    int32_t sampleFormat = 0;
    dynamic_array<uint8_t> queue{kMemAudioData}; // decoded movie audio waiting to be read
    int32_t scriptPCM = 0;                   // non-zero: the samples come from script callbacks
    int32_t scriptPCMLength = 0;             // sample frames
    bool stream = true;
    DownloadStream* download = nullptr;
    bool active = false;
    void* movie = nullptr;
    int32_t state = 3;
    ScriptingDomainPtr domain = nullptr;
    bool streamMode = false;
    bool compressed = false;
};

class AudioClip : public SampleClip
{
    ORVIX_DECLARE_OBJECT(AudioClip, SampleClip)
    ~AudioClip() override;

    void ReleaseBeforeDestroy() override;
    // The loader's preparation: a preloading clip opens its sound here, ahead of the main thread.
    void AwakeFromLoadThreaded() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The kit's creation mode for this clip.
    FMOD_MODE GetKitMode() const;
    bool IsStreamed() const;
    // Creates the kit sound when there is none; false when it cannot be made (the reason is logged).
    bool LoadSound();
    void ReleaseSound();
    FMOD::Sound* GetSound() const { return m_SoundHandle.GetSound(); }
    // Loads the sound for a source that plays the clip; a clip that does not preload is then remembered as
    // changed at run time, so the end of play mode unloads it again.
    bool EnsureLoaded();

    bool ReloadAudioData() override
    {
        ReleaseSound();
        m_LoadFailed = false;
        return LoadSound();
    }
    bool UnloadAudioData() override;
    // A new playback, started paused; a non-zero start time is a DSP-clock start.
    SoundChannel CreateChannel(bool paused, uint64_t startTime);

    // Every play that got a channel for this clip.
    int32_t GetPlayCount() const { return m_PlayCount.load(std::memory_order_relaxed); }
    void CountPlay() { m_PlayCount.fetch_add(1, std::memory_order_relaxed); }

    // Stored values, for the content build.
    void SetFormat(int32_t channels, int32_t frequency, int32_t bitsPerSample, float length, int32_t compressionFormat, int32_t loadType)
    {
        m_Channels = channels;
        m_Frequency = frequency;
        m_BitsPerSample = bitsPerSample;
        m_Length = length;
        m_CompressionFormat = compressionFormat;
        m_LoadType = loadType;
    }
    void SetLoadInBackground(bool background) { m_LoadInBackground = background; }
    void SetResource(const char* source, uint64_t offset, uint64_t size)
    {
        m_Resource.m_Source = source;
        m_Resource.m_Offset = offset;
        m_Resource.m_Size = size;
    }

    // Audio type from a file extension (without the dot, any letter case); 0 when unknown.
    static int32_t GetAudioTypeFromExtension(const char* extension);

    // Clips made at run time: from a download (its type given, or from the URL's extension) or a movie.
    bool InitStream(DownloadStream* download, const char* url, void* movie, bool stream, bool compressed, int32_t audioType);
    void SetMovie(void* movie);
    void* GetMovie() const;
    AudioClipLegacy& GetOrCreateLegacy();
    AudioClipLegacy* GetLegacy() const { return m_Legacy; }
    bool ReloadLegacySound();
    SoundHandle CreateSound();
    // Takes byteCount bytes from the front of the movie audio queue when that many are there.
    bool GetQueuedAudioData(void* destination, uint32_t byteCount);
    // The kit's read callbacks of legacy clips (kit threads).
    static FMOD_RESULT moviepcmread(FMOD::Sound* sound, void* data, unsigned int length);
    static FMOD_RESULT ScriptPCMReadCallback(FMOD::Sound* sound, void* data, unsigned int length);
    static FMOD_RESULT ScriptPCMSetPositionCallback(FMOD::Sound* sound, int subsound, unsigned int position, FMOD_TIMEUNIT unit);

private:
    std::atomic<int32_t> m_PlayCount{0};
    bool m_LoadFailed = false;
    AudioClipLegacy* m_Legacy = nullptr;
    // Opened by the loader's preparation, not yet handed to the sound manager.
    SoundHandle::Instance* m_PendingSound = nullptr;

    // Resolves the stored range in the data folder into the loaded resource; false (logged) when the
    // range lies outside its file.
    bool ResolveLoadedResource();
    void DropPendingSound();
};

template<class TransferFunction>
void AudioClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LoadType, "m_LoadType");
    transfer.Transfer(m_Channels, "m_Channels");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_BitsPerSample, "m_BitsPerSample");
    transfer.Transfer(m_Length, "m_Length");
    transfer.Transfer(m_IsTrackerFormat, "m_IsTrackerFormat");
    transfer.Transfer(m_Ambisonic, "m_Ambisonic");
    transfer.Align();
    transfer.Transfer(m_SubsoundIndex, "m_SubsoundIndex");
    transfer.Transfer(m_PreloadAudioData, "m_PreloadAudioData");
    transfer.Transfer(m_LoadInBackground, "m_LoadInBackground");
    transfer.Transfer(m_Legacy3D, "m_Legacy3D");
    transfer.Align();
    transfer.Transfer(m_Resource, "m_Resource");
    transfer.Transfer(m_CompressionFormat, "m_CompressionFormat");
    transfer.Align();
}
