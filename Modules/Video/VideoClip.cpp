/*
 * Fills in a stored clip's description in one call and hooks the class into the object and
 * transfer systems.
 */
#include "Modules/Video/VideoClip.h"

#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Core/ClassTypes.h"

VideoClip::VideoClip(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
VideoClip::~VideoClip() = default;

void VideoClip::SetData(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, int32_t format, bool alpha, uint16_t audioTracks)
{
    // A null path becomes an empty string, which a playback treats as having no file.
    m_Path = CoreString(path != nullptr ? path : "", kMemVideo);
    m_AlternatePath = CoreString(alternatePath != nullptr ? alternatePath : "", kMemVideo);
    m_Offset = offset;
    m_Size = size;
    m_Format = format;
    m_HasAlpha = alpha;
    m_AudioTrackCount = audioTracks;
}

ORVIX_IMPLEMENT_CLASS(VideoClip, false)
ORVIX_REGISTER_OBJECT_TRANSFER(VideoClip)
