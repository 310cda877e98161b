#pragma once
// A stored video: where its data lies and what the player needs to know before opening it. The data
// itself stays in its file; the playback reads it from there.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"

class VideoClip : public NamedObject
{
    ORVIX_DECLARE_OBJECT(VideoClip, NamedObject)
    ~VideoClip() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The file that holds the video data; a playback is refused while it is empty.
    const CoreString& GetPath() const { return m_Path; }
    // Quoted in messages and handed on to the media.
    const CoreString& GetAlternatePath() const { return m_AlternatePath; }
    // The data's byte range inside the file; 0 and 0 mean the whole file.
    uint64_t GetOffset() const { return m_Offset; }
    uint64_t GetSize() const { return m_Size; }
    // The same codes as a URL's classification.
    int32_t GetFormat() const { return m_Format; }
    bool HasAlpha() const { return m_HasAlpha; }
    uint16_t GetAudioTrackCount() const { return m_AudioTrackCount; }

    void SetData(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, int32_t format, bool alpha, uint16_t audioTracks);

private:
    CoreString m_Path{kMemVideo};
    CoreString m_AlternatePath{kMemVideo};
    uint64_t m_Offset = 0;
    uint64_t m_Size = 0;
    int32_t m_Format = 0;
    bool m_HasAlpha = false;
    uint16_t m_AudioTrackCount = 0;
};

template<class TransferFunction>
void VideoClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Path, "m_Path");
    transfer.Align();
    transfer.Transfer(m_AlternatePath, "m_AlternatePath");
    transfer.Align();
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Format, "m_Format");
    transfer.Transfer(m_HasAlpha, "m_HasAlpha");
    transfer.Align();
    transfer.Transfer(m_AudioTrackCount, "m_AudioTrackCount");
    transfer.Align();
}
