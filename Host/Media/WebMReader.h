#pragma once
// A demultiplexer for WebM files with the classic segment/cluster/block shape, over the callback parser
// of libwebm. The file is indexed once at Segment::Load (tracks, duration, cues and, per block, its
// track, time, key flag, the position and size of each laced frame and its block-addition bytes); frame
// data is read later, by position, through the caller's reader. Every size and position comes from the
// parser, which checks them against their parents; the index keeps only what lies inside the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mkv
{
// Random access to the bytes of one file (or one byte range of it).
class IMkvReader
{
public:
    virtual ~IMkvReader() = default;
    // 0 when exactly len bytes were read at pos; negative otherwise.
    virtual int Read(long long pos, long len, unsigned char* buffer) = 0;
    // 0 with the total and available lengths; negative when unknown.
    virtual int Length(long long* total, long long* available) = 0;
};

class Cluster;
class Segment;

class Block
{
public:
    struct Frame
    {
        long long pos = 0;
        long len = 0;
        // 0 when all len bytes were read into buffer.
        long Read(IMkvReader* reader, unsigned char* buffer) const;
    };

    long long GetTrackNumber() const { return m_Track; }
    int GetFrameCount() const { return static_cast<int>(m_Frames.size()); }
    const Frame& GetFrame(int index) const { return m_Frames[static_cast<size_t>(index)]; }
    // Nanoseconds from the start of the segment.
    long long GetTime(const Cluster* cluster) const;
    bool IsKey() const { return m_Key; }
    // The first block addition (an alpha stream, for VP8 with alpha); empty when there is none.
    const std::vector<unsigned char>& GetAdditional() const { return m_Additional; }

private:
    friend class Segment;
    friend class IndexBuilder;
    long long m_Track = 0;
    long long m_Time = 0;
    bool m_Key = false;
    std::vector<Frame> m_Frames;
    std::vector<unsigned char> m_Additional;
};

class BlockEntry
{
public:
    enum Kind
    {
        kBlockEOS = 0,
        kBlockSimple = 1,
        kBlockGroup = 2,
    };
    Kind GetKind() const { return m_Kind; }
    bool EOS() const { return m_Kind == kBlockEOS; }
    const Block* GetBlock() const { return &m_Block; }
    const Cluster* GetCluster() const { return m_Cluster; }
    long GetIndex() const { return m_Index; }

private:
    friend class Segment;
    friend class IndexBuilder;
    Kind m_Kind = kBlockEOS;
    Block m_Block;
    const Cluster* m_Cluster = nullptr;
    long m_Index = 0;
};

class Cluster
{
public:
    bool EOS() const { return m_Segment == nullptr; }
    // Nanoseconds from the start of the segment.
    long long GetTime() const { return m_Time; }
    // Offset of the cluster element from the start of the segment's data.
    long long GetPosition() const { return m_Position; }
    long long GetIndex() const { return m_Index; }
    // 0 with the first entry, or null when the cluster holds none.
    long GetFirst(const BlockEntry*& entry) const;
    // 0 with the entry after current, or null after the last.
    long GetNext(const BlockEntry* current, const BlockEntry*& next) const;
    const BlockEntry* GetEntry(long index) const;
    long GetEntryCount() const { return static_cast<long>(m_Entries.size()); }

private:
    friend class Segment;
    friend class IndexBuilder;
    const Segment* m_Segment = nullptr;
    long long m_Time = 0;
    long long m_Position = 0;
    long long m_Index = -1;
    std::vector<std::unique_ptr<BlockEntry>> m_Entries;
};

class Track
{
public:
    enum Type
    {
        kVideo = 1,
        kAudio = 2,
    };
    virtual ~Track() = default;
    long GetType() const { return m_Type; }
    long long GetNumber() const { return m_Number; }
    const char* GetCodecId() const { return m_CodecId.c_str(); }
    const unsigned char* GetCodecPrivate(size_t& size) const
    {
        size = m_CodecPrivate.size();
        return m_CodecPrivate.empty() ? nullptr : m_CodecPrivate.data();
    }
    const char* GetLanguage() const { return m_Language.c_str(); }
    unsigned long long GetDefaultDuration() const { return m_DefaultDuration; }
    // The last key block of this track at or before time (nanoseconds); the first block of the track
    // when none lies before it. 0, or negative when the track has no block.
    long Seek(long long time, const BlockEntry*& result) const;

protected:
    friend class Segment;
    friend class IndexBuilder;
    const Segment* m_Segment = nullptr;
    long m_Type = 0;
    long long m_Number = 0;
    std::string m_CodecId;
    std::vector<unsigned char> m_CodecPrivate;
    std::string m_Language;
    unsigned long long m_DefaultDuration = 0;
};

class VideoTrack : public Track
{
public:
    long long GetWidth() const { return m_Width; }
    long long GetHeight() const { return m_Height; }
    long long GetDisplayWidth() const { return m_DisplayWidth > 0 ? m_DisplayWidth : m_Width; }
    long long GetDisplayHeight() const { return m_DisplayHeight > 0 ? m_DisplayHeight : m_Height; }
    unsigned long long GetAlphaMode() const { return m_AlphaMode; }
    double GetFrameRate() const { return m_FrameRate; }

private:
    friend class IndexBuilder;
    long long m_Width = 0, m_Height = 0, m_DisplayWidth = 0, m_DisplayHeight = 0;
    unsigned long long m_AlphaMode = 0;
    double m_FrameRate = 0.0;
};

class Tracks
{
public:
    unsigned long GetTracksCount() const { return static_cast<unsigned long>(m_Tracks.size()); }
    const Track* GetTrackByIndex(unsigned long index) const { return index < m_Tracks.size() ? m_Tracks[index].get() : nullptr; }

private:
    friend class Segment;
    friend class IndexBuilder;
    std::vector<std::unique_ptr<Track>> m_Tracks;
};

class SegmentInfo
{
public:
    // Nanoseconds; -1 when the file does not say.
    long long GetDuration() const { return m_Duration; }
    unsigned long long GetTimeCodeScale() const { return m_Scale; }

private:
    friend class IndexBuilder;
    long long m_Duration = -1;
    unsigned long long m_Scale = 1000000;
};

class CuePoint
{
public:
    struct TrackPosition
    {
        long long m_track = 0;
        long long m_pos = 0;   // cluster offset from the start of the segment's data
        long long m_block = 1; // 1-based block number inside the cluster
    };
    // Nanoseconds.
    long long GetTime(const Segment* segment) const;
    const TrackPosition* Find(const Track* track) const;

private:
    friend class IndexBuilder;
    unsigned long long m_Timecode = 0;
    std::vector<TrackPosition> m_Positions;
};

class Cues
{
public:
    // The whole index is built at load, so every cue point is there already.
    bool DoneParsing() const { return true; }
    bool LoadCuePoint() const { return false; }
    const CuePoint* GetFirst() const { return m_Points.empty() ? nullptr : &m_Points.front(); }
    const CuePoint* GetLast() const { return m_Points.empty() ? nullptr : &m_Points.back(); }
    long GetCount() const { return static_cast<long>(m_Points.size()); }
    // The last cue point of the track at or before time (the first when all lie after it).
    bool Find(long long time, const Track* track, const CuePoint*& point, const CuePoint::TrackPosition*& position) const;
    // The block entry a cue position names; null when it names none.
    const BlockEntry* GetBlock(const CuePoint* point, const CuePoint::TrackPosition* position) const;

private:
    friend class Segment;
    friend class IndexBuilder;
    const Segment* m_Segment = nullptr;
    std::vector<CuePoint> m_Points;
};

class EBMLHeader
{
public:
    // pos receives the offset after the header. 0 on success, negative for a file that does not start
    // with an EBML header of a WebM or Matroska document.
    long long Parse(IMkvReader* reader, long long& pos);
};

class Segment
{
public:
    ~Segment();
    // 0 with a segment whose element starts at pos; negative when there is none.
    static long long CreateInstance(IMkvReader* reader, long long pos, Segment*& segment);
    // Indexes the whole segment; negative on a parse error (the parser's status).
    long Load();
    const Tracks* GetTracks() const { return &m_Tracks; }
    const SegmentInfo* GetInfo() const { return &m_Info; }
    // Null when the file has no cues.
    const Cues* GetCues() const { return m_HasCues ? &m_Cues : nullptr; }
    // The end-of-stream cluster when the segment has none.
    const Cluster* GetFirst() const;
    const Cluster* GetNext(const Cluster* current) const;
    // Clusters are all indexed at load: nothing more to load.
    long LoadCluster(long long& pos, long& size)
    {
        pos = 0;
        size = 0;
        return 1;
    }
    const Cluster* GetClusterAt(long long position) const;
    long GetClusterCount() const { return static_cast<long>(m_Clusters.size()); }
    long long GetDataStart() const { return m_DataStart; }
    IMkvReader* GetReader() const { return m_Reader; }

private:
    friend class IndexBuilder;
    Segment() = default;
    IMkvReader* m_Reader = nullptr;
    long long m_Start = 0;
    long long m_DataStart = 0;
    Tracks m_Tracks;
    SegmentInfo m_Info;
    Cues m_Cues;
    bool m_HasCues = false;
    std::vector<std::unique_ptr<Cluster>> m_Clusters;
    Cluster m_EndOfStream;
};
} // namespace mkv
