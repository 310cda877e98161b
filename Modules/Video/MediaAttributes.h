/*
 * Splits media attributes into an abstract interface and a plain in-memory implementation, with
 * one subclass that differs only in pixel format and cloning. CopyFrom transfers the values
 * between implementations, and Clone makes a new object of the same class. Order matters for two
 * setters of the implementation: SetSize overwrites the display rectangle, and SetAudioTrackCount
 * must come before the per-track values.
 */
#pragma once
// What a media found in a file (picture size, display rectangle, pixel aspect, frame rate and count,
// alpha, audio tracks), and what a playback asks of a media when it opens one (the alpha mode).
// Alpha modes: 0 none; 1 the file has an alpha stream; 2 asked by a playback that converts on the GPU,
// without alpha; 3 asked with alpha. Modes 1 and 3 mean the picture carries transparency.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

inline bool AlphaModeHasTransparency(int32_t mode) { return mode == 1 || mode == 3; }

class MediaAttributes
{
public:
    // Virtual because clones are handed out as MediaAttributes pointers.
    virtual ~MediaAttributes() = default;
    virtual void CopyFrom(const MediaAttributes& other) = 0;
    // Returns a new object allocated under the given label; the caller receives the raw pointer.
    virtual MediaAttributes* Clone(MemoryLabel label) const = 0;
    virtual int32_t GetReservedA() const = 0;
    virtual void SetReservedA(int32_t value) = 0;
    virtual void GetSize(uint32_t& width, uint32_t& height) const = 0;
    virtual void SetSize(uint32_t width, uint32_t height) = 0;
    virtual void GetDisplayRect(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const = 0;
    virtual void SetDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void GetPixelAspect(uint32_t& numerator, uint32_t& denominator) const = 0;
    virtual void SetPixelAspect(uint32_t numerator, uint32_t denominator) = 0;
    virtual float GetFrameRate() const = 0;
    virtual void SetFrameRate(float rate) = 0;
    // Has no setter: in the classes below the value belongs to the class, so copying from a
    // different class leaves it as it was.
    virtual int32_t GetPixelFormat() const = 0;
    virtual int64_t GetReservedB() const = 0;
    virtual void SetReservedB(int64_t value) = 0;
    virtual int64_t GetFrameCount() const = 0;
    virtual void SetFrameCount(int64_t count) = 0;
    virtual int32_t GetAlphaMode() const = 0;
    virtual void SetAlphaMode(int32_t mode) = 0;
    virtual int32_t GetReservedC() const = 0;
    virtual void SetReservedC(int32_t value) = 0;
    virtual int32_t GetReservedD() const = 0;
    virtual void SetReservedD(int32_t value) = 0;
    virtual void SetAudioTrackCount(uint16_t count) = 0;
    virtual uint16_t GetAudioTrackCount() const = 0;
    virtual void SetAudioChannelCount(uint16_t index, int32_t channels) = 0;
    virtual int32_t GetAudioChannelCount(uint16_t index) const = 0;
    virtual void SetAudioSampleRate(uint16_t index, int32_t rate) = 0;
    virtual int32_t GetAudioSampleRate(uint16_t index) const = 0;
    virtual void SetAudioLanguage(uint16_t index, const CoreString& language) = 0;
    virtual CoreString GetAudioLanguage(uint16_t index) const = 0;
};

class SimpleMediaAttributes : public MediaAttributes
{
public:
    SimpleMediaAttributes() = default;
    // The members take their defaults first, then CopyFrom fills them; inside a constructor the
    // call resolves to this class's version, even when a derived object is being built.
    SimpleMediaAttributes(const SimpleMediaAttributes& other) : MediaAttributes() { CopyFrom(other); }
    SimpleMediaAttributes& operator=(const SimpleMediaAttributes& other)
    {
        // Self-assignment is caught inside CopyFrom.
        CopyFrom(other);
        return *this;
    }

    void CopyFrom(const MediaAttributes& other) override;
    MediaAttributes* Clone(MemoryLabel label) const override;
    int32_t GetReservedA() const override { return m_ReservedA; }
    void SetReservedA(int32_t value) override { m_ReservedA = value; }
    void GetSize(uint32_t& width, uint32_t& height) const override
    {
        width = m_Width;
        height = m_Height;
    }
    void SetSize(uint32_t width, uint32_t height) override;
    void GetDisplayRect(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const override;
    void SetDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void GetPixelAspect(uint32_t& numerator, uint32_t& denominator) const override
    {
        numerator = m_AspectNumerator;
        denominator = m_AspectDenominator;
    }
    void SetPixelAspect(uint32_t numerator, uint32_t denominator) override
    {
        m_AspectNumerator = numerator;
        m_AspectDenominator = denominator;
    }
    float GetFrameRate() const override { return static_cast<float>(m_FrameRate); }
    // Widening to double here and narrowing back in the getter loses nothing, so the same float
    // returns.
    void SetFrameRate(float rate) override { m_FrameRate = rate; }
    // Constant for the class; VP8MediaAttributes overrides it with 4.
    int32_t GetPixelFormat() const override { return 6; }
    int64_t GetReservedB() const override { return m_ReservedB; }
    void SetReservedB(int64_t value) override { m_ReservedB = value; }
    int64_t GetFrameCount() const override { return m_FrameCount; }
    void SetFrameCount(int64_t count) override { m_FrameCount = count; }
    int32_t GetAlphaMode() const override { return m_AlphaMode; }
    void SetAlphaMode(int32_t mode) override { m_AlphaMode = mode; }
    int32_t GetReservedC() const override { return m_ReservedC; }
    void SetReservedC(int32_t value) override { m_ReservedC = value; }
    int32_t GetReservedD() const override { return m_ReservedD; }
    void SetReservedD(int32_t value) override { m_ReservedD = value; }
    void SetAudioTrackCount(uint16_t count) override;
    // The cast cannot truncate, as the list is resized only through SetAudioTrackCount, which
    // takes a uint16_t.
    uint16_t GetAudioTrackCount() const override { return static_cast<uint16_t>(m_Tracks.size()); }
    void SetAudioChannelCount(uint16_t index, int32_t channels) override;
    int32_t GetAudioChannelCount(uint16_t index) const override;
    void SetAudioSampleRate(uint16_t index, int32_t rate) override;
    int32_t GetAudioSampleRate(uint16_t index) const override;
    void SetAudioLanguage(uint16_t index, const CoreString& language) override;
    CoreString GetAudioLanguage(uint16_t index) const override;

private:
    // Zeros are also what the getters return for an index past the end, so the value alone does
    // not tell an unfilled track from a missing one; compare the index with the track count.
    struct AudioTrack
    {
        int32_t channels = 0;
        int32_t sampleRate = 0;
        CoreString language{kMemString};
    };

    int32_t m_ReservedA = 0;
    uint32_t m_Width = 0, m_Height = 0;
    // Minus one marks a rectangle not set yet; SetSize or SetDisplayRect replaces it, and CopyFrom
    // carries it over unchanged.
    int32_t m_DisplayX = -1, m_DisplayY = -1, m_DisplayWidth = -1, m_DisplayHeight = -1;
    // A ratio of 1 to 1 means square pixels; CopyFrom starts its locals from the same ratio.
    uint32_t m_AspectNumerator = 1, m_AspectDenominator = 1;
    double m_FrameRate = 0.0;
    int64_t m_ReservedB = 0;
    int64_t m_FrameCount = 0;
    int32_t m_AlphaMode = 0;
    // These two start nonzero, unlike A and B, so a default-built object does not read as all
    // zeros.
    int32_t m_ReservedC = 1;
    int32_t m_ReservedD = 2;
    // Its length is the audio track count and the bound for the per-track accessors.
    dynamic_array<AudioTrack> m_Tracks{kMemVideo};
};

// The WebM media's attributes: its pixel format is planar 4:2:0.
class VP8MediaAttributes : public SimpleMediaAttributes
{
public:
    // The class adds no data, so the inherited CopyFrom fills the copy completely; only the
    // created type differs, which keeps pixel format 4 in the clone.
    MediaAttributes* Clone(MemoryLabel label) const override;
    int32_t GetPixelFormat() const override { return 4; }
};
