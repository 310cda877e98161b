/*
 * Copies media attributes between implementations and guards the per-track data. CopyFrom reads
 * the source through the abstract interface, so the source may be of another class, and each Clone
 * creates its own type and fills it with CopyFrom. The track count sizes the list that the
 * per-track getters and setters check against, so it has to be set before them.
 */
#include "Modules/Video/MediaAttributes.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

// The pixel format is not copied: it is fixed by the class of the receiving object.
void SimpleMediaAttributes::CopyFrom(const MediaAttributes& other)
{
    if (&other == this)
        return;
    SetReservedA(other.GetReservedA());
    uint32_t width = 0, height = 0;
    other.GetSize(width, height);
    // Written directly because SetSize would also reset the display rectangle, which is copied on
    // its own just below.
    m_Width = width;
    m_Height = height;
    int32_t x = 0, y = 0, w = 0, h = 0;
    other.GetDisplayRect(x, y, w, h);
    SetDisplayRect(x, y, w, h);
    uint32_t numerator = 1, denominator = 1;
    other.GetPixelAspect(numerator, denominator);
    SetPixelAspect(numerator, denominator);
    SetFrameRate(other.GetFrameRate());
    SetReservedB(other.GetReservedB());
    SetFrameCount(other.GetFrameCount());
    SetAlphaMode(other.GetAlphaMode());
    SetReservedC(other.GetReservedC());
    SetReservedD(other.GetReservedD());
    const uint16_t count = other.GetAudioTrackCount();
    // Resizing comes first: the setters in the loop ignore an index past the end, so without it
    // the track values would be lost.
    SetAudioTrackCount(count);
    for (uint16_t i = 0; i < count; ++i)
    {
        SetAudioChannelCount(i, other.GetAudioChannelCount(i));
        SetAudioSampleRate(i, other.GetAudioSampleRate(i));
        SetAudioLanguage(i, other.GetAudioLanguage(i));
    }
}

MediaAttributes* SimpleMediaAttributes::Clone(MemoryLabel label) const
{
    SimpleMediaAttributes* copy = OrvixNew<SimpleMediaAttributes>(label);
    copy->CopyFrom(*this);
    return copy;
}

// Needed so that the copy keeps this class's pixel format; the inherited Clone would create a
// SimpleMediaAttributes.
MediaAttributes* VP8MediaAttributes::Clone(MemoryLabel label) const
{
    VP8MediaAttributes* copy = OrvixNew<VP8MediaAttributes>(label);
    copy->CopyFrom(*this);
    return copy;
}

void SimpleMediaAttributes::SetSize(uint32_t width, uint32_t height)
{
    m_Width = width;
    m_Height = height;
    // A new size makes the whole picture visible, 1920 x 1080 giving (0, 0, 1920, 1080), so a
    // cropped rectangle must be set after the size.
    SetDisplayRect(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

void SimpleMediaAttributes::GetDisplayRect(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const
{
    x = m_DisplayX;
    y = m_DisplayY;
    width = m_DisplayWidth;
    height = m_DisplayHeight;
}

void SimpleMediaAttributes::SetDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_DisplayX = x;
    m_DisplayY = y;
    m_DisplayWidth = width;
    m_DisplayHeight = height;
}

void SimpleMediaAttributes::SetAudioTrackCount(uint16_t count) { m_Tracks.resize(count); }

void SimpleMediaAttributes::SetAudioChannelCount(uint16_t index, int32_t channels)
{
    // A value for an index past the last track is ignored silently.
    if (index < m_Tracks.size())
        m_Tracks[index].channels = channels;
}

int32_t SimpleMediaAttributes::GetAudioChannelCount(uint16_t index) const { return index < m_Tracks.size() ? m_Tracks[index].channels : 0; }

void SimpleMediaAttributes::SetAudioSampleRate(uint16_t index, int32_t rate)
{
    if (index < m_Tracks.size())
        m_Tracks[index].sampleRate = rate;
}

int32_t SimpleMediaAttributes::GetAudioSampleRate(uint16_t index) const { return index < m_Tracks.size() ? m_Tracks[index].sampleRate : 0; }

void SimpleMediaAttributes::SetAudioLanguage(uint16_t index, const CoreString& language)
{
    if (index < m_Tracks.size())
        m_Tracks[index].language = language;
}

CoreString SimpleMediaAttributes::GetAudioLanguage(uint16_t index) const
{
    // An index past the end gives an empty string, as the numeric getters give 0.
    return index < m_Tracks.size() ? m_Tracks[index].language : CoreString(kMemString);
}
