/*
 * Builds an in-memory index of a WebM file by running libwebm's parser over the caller's reader,
 * and answers seeks and lookups from it. EBMLHeader::Parse gives the position after the header,
 * Segment::CreateInstance finds the segment from there, and Segment::Load feeds the parser, whose
 * events IndexBuilder turns into tracks, clusters, block entries and cue points. Frame data is not
 * held: a frame keeps its position and length, and Block::Frame::Read fetches the bytes when
 * asked. Block times are stored in nanoseconds, and values from the file are limited before they
 * are cast or multiplied.
 */
#include "Host/Media/WebMReader.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <webm/callback.h>
#include <webm/reader.h>
#include <webm/status.h>
#include <webm/webm_parser.h>

namespace mkv
{
namespace
{
// One EBML variable-length value at pos (an ID keeps its marker bit, a size drops it). Returns its byte
// count, 0 when the bytes are missing or malformed.
int ReadVariableLength(IMkvReader* reader, long long pos, bool keepMarker, unsigned long long& value, bool& unknown)
{
    unsigned char first = 0;
    // A zero byte has no marker bit, and the loop below would run past the eight bits looking for
    // one.
    if (reader->Read(pos, 1, &first) != 0 || first == 0)
        return 0;
    // The length is one more than the number of leading zero bits: 0x1A is 00011010, so the value
    // takes 4 bytes.
    int length = 1;
    while ((first & (0x80 >> (length - 1))) == 0)
        ++length;
    unsigned char rest[8] = {};
    if (length > 1 && reader->Read(pos + 1, length - 1, rest) != 0)
        return 0;
    // The marker is the first set bit. The bytes 0x40 0x02 give the size 2 without it and the ID
    // 0x4002 with it.
    const unsigned marker = 0x80u >> (length - 1);
    unsigned long long v = keepMarker ? first : (first & (marker - 1));
    bool allOnes = (first & (marker - 1)) == marker - 1;
    for (int i = 0; i < length - 1; ++i)
    {
        v = (v << 8) | rest[i];
        allOnes = allOnes && rest[i] == 0xFF;
    }
    value = v;
    // A size with all value bits set, such as 0xFF, means that the length is not known; an ID is
    // not tested for this.
    unknown = !keepMarker && allOnes;
    return length;
}

// The parser's byte source over the caller's reader, with its own position. The parser asks for element
// headers a byte at a time; small reads are served from a window read ahead, so each byte does not cost a
// read of the file. A window the reader cannot fill is not kept: the read then goes to the reader as asked.
class ParserSource : public webm::Reader
{
public:
    ParserSource(IMkvReader* reader, long long length) : m_Reader(reader), m_Length(length) {}

    webm::Status Read(std::size_t count, std::uint8_t* buffer, std::uint64_t* actuallyRead) override
    {
        // Most requests are the parser's single bytes, from inside the window.
        if (count == 1 && m_Position >= m_WindowStart && m_Position - m_WindowStart < m_WindowLength)
        {
            *buffer = m_Window[m_Position - m_WindowStart];
            ++m_Position;
            *actuallyRead = 1;
            return webm::Status(webm::Status::kOkCompleted);
        }
        *actuallyRead = 0;
        if (count == 0)
            return webm::Status(webm::Status::kOkCompleted);
        const long long left = m_Length - m_Position;
        if (left <= 0)
            return webm::Status(webm::Status::kEndOfFile);
        // Bounded reads keep one request to a sane size whatever an element claims.
        const long long take = std::min<long long>({static_cast<long long>(count), left, 1 << 20});
        // A request is tried in the window first and then read directly into the caller's buffer.
        // If both fail the parser is told the file ended, and the position has not moved.
        if (!ReadAhead(take, buffer) && m_Reader->Read(m_Position, static_cast<long>(take), buffer) != 0)
            return webm::Status(webm::Status::kEndOfFile);
        m_Position += take;
        *actuallyRead = static_cast<std::uint64_t>(take);
        // A request for 3 MiB gets at most 1 MiB and the partial status, and the parser asks again
        // for the rest.
        return webm::Status(static_cast<std::size_t>(take) == count ? webm::Status::kOkCompleted : webm::Status::kOkPartial);
    }

    webm::Status Skip(std::uint64_t count, std::uint64_t* actuallySkipped) override
    {
        *actuallySkipped = 0;
        if (count == 0)
            return webm::Status(webm::Status::kOkCompleted);
        const long long left = m_Length - m_Position;
        if (left <= 0)
            return webm::Status(webm::Status::kEndOfFile);
        const unsigned long long take = std::min<unsigned long long>(count, static_cast<unsigned long long>(left));
        m_Position += static_cast<long long>(take);
        *actuallySkipped = take;
        return webm::Status(take == count ? webm::Status::kOkCompleted : webm::Status::kOkPartial);
    }

    std::uint64_t Position() const override { return static_cast<std::uint64_t>(m_Position); }

private:
    static constexpr long long kWindowSize = 4096;

    // Copies `take` bytes at the position from the window, reading a new one when they lie outside it.
    bool ReadAhead(long long take, std::uint8_t* buffer)
    {
        if (take > kWindowSize / 4)
            return false;
        // The window has to hold the whole request. With bytes 0 to 4095 in it, 10 bytes at 4090
        // end at 4100, so a new window is read from 4090 on.
        if (m_Position < m_WindowStart || m_Position + take > m_WindowStart + m_WindowLength)
        {
            const long long length = std::min(kWindowSize, m_Length - m_Position);
            // Emptied before the read, because a failed read may have overwritten part of the
            // bytes the old bounds describe.
            m_WindowLength = 0;
            if (m_Reader->Read(m_Position, static_cast<long>(length), m_Window) != 0)
                return false;
            m_WindowStart = m_Position;
            m_WindowLength = length;
        }
        std::copy_n(m_Window + (m_Position - m_WindowStart), take, buffer);
        return true;
    }

    IMkvReader* m_Reader;
    long long m_Length;
    long long m_Position = 0;
    long long m_WindowStart = 0;
    long long m_WindowLength = 0;
    std::uint8_t m_Window[kWindowSize];
};
} // namespace

// Builds the segment's index from the parser's events.
class IndexBuilder : public webm::Callback
{
public:
    IndexBuilder(Segment& segment, long long length) : m_Segment(segment), m_Length(length) {}

    webm::Status OnSegmentBegin(const webm::ElementMetadata& metadata, webm::Action* action) override
    {
        // Only the segment CreateInstance found is indexed; later ones are skipped.
        if (m_SeenSegment || static_cast<long long>(metadata.position) != m_Segment.m_Start)
        {
            *action = webm::Action::kSkip;
            return webm::Status(webm::Status::kOkCompleted);
        }
        m_SeenSegment = true;
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override
    {
        SegmentInfo& out = m_Segment.m_Info;
        // A zero scale would make Scaled and CuePoint::GetTime divide by zero, so it becomes
        // 1000000, which is one millisecond per tick.
        out.m_Scale = info.timecode_scale.value() == 0 ? 1000000 : info.timecode_scale.value();
        const double duration = info.duration.value();
        // Refuse values no clip can have (negative, NaN, beyond about 290 years) rather than overflow.
        if (info.duration.is_present() && duration >= 0.0 && duration * static_cast<double>(out.m_Scale) < 9.0e18)
            out.m_Duration = static_cast<long long>(duration * static_cast<double>(out.m_Scale));
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& entry) override
    {
        std::unique_ptr<Track> track;
        if (entry.track_type.value() == webm::TrackType::kVideo)
        {
            auto video = std::make_unique<VideoTrack>();
            const webm::Video& v = entry.video.value();
            // Limited to 65536 while still unsigned, so that a huge value cannot turn negative in
            // the cast.
            video->m_Width = static_cast<long long>(std::min<std::uint64_t>(v.pixel_width.value(), 1u << 16));
            video->m_Height = static_cast<long long>(std::min<std::uint64_t>(v.pixel_height.value(), 1u << 16));
            video->m_DisplayWidth = v.display_width.is_present() ? static_cast<long long>(std::min<std::uint64_t>(v.display_width.value(), 1u << 16)) : 0;
            video->m_DisplayHeight = v.display_height.is_present() ? static_cast<long long>(std::min<std::uint64_t>(v.display_height.value(), 1u << 16)) : 0;
            video->m_AlphaMode = v.alpha_mode.value();
            video->m_FrameRate = v.frame_rate.is_present() ? v.frame_rate.value() : 0.0;
            track = std::move(video);
            track->m_Type = Track::kVideo;
        }
        else
        {
            track = std::make_unique<Track>();
            track->m_Type = static_cast<long>(entry.track_type.value());
        }
        // Seek walks the segment's clusters through this pointer, so a track must not be used
        // after its segment is gone.
        track->m_Segment = &m_Segment;
        track->m_Number = static_cast<long long>(entry.track_number.value());
        track->m_CodecId = entry.codec_id.value();
        track->m_CodecPrivate = entry.codec_private.value();
        track->m_Language = entry.language.value();
        track->m_DefaultDuration = entry.default_duration.value();
        m_Segment.m_Tracks.m_Tracks.push_back(std::move(track));
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnClusterBegin(const webm::ElementMetadata& metadata, const webm::Cluster& cluster, webm::Action* action) override
    {
        auto out = std::make_unique<Cluster>();
        out->m_Segment = &m_Segment;
        // Scaled uses the scale known at this moment, so the segment's info has to come before its
        // first cluster for that scale to apply.
        out->m_Time = Scaled(static_cast<long long>(cluster.timecode.value()));
        // Counted from the start of the segment's data, as cue points count it, so GetClusterAt
        // can compare the two directly.
        out->m_Position = static_cast<long long>(metadata.position) - m_Segment.m_DataStart;
        out->m_Index = static_cast<long long>(m_Segment.m_Clusters.size());
        // The list holds pointers, so this one stays valid when the list grows.
        m_Cluster = out.get();
        m_Segment.m_Clusters.push_back(std::move(out));
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&, const webm::SimpleBlock& block, webm::Action* action) override
    {
        BlockEntry* entry = BeginEntry(BlockEntry::kBlockSimple, block);
        if (entry != nullptr)
            entry->m_Block.m_Key = block.is_key_frame;
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnSimpleBlockEnd(const webm::ElementMetadata&, const webm::SimpleBlock&) override
    {
        // Cleared so that no later frame or group end can change a finished entry.
        m_Entry = nullptr;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& block, webm::Action* action) override
    {
        // A block in a group has no key flag of its own; OnBlockGroupEnd sets it once the
        // references are known.
        BeginEntry(BlockEntry::kBlockGroup, block);
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnBlockGroupEnd(const webm::ElementMetadata&, const webm::BlockGroup& group) override
    {
        if (m_Entry != nullptr)
        {
            m_Entry->m_Block.m_Key = group.references.empty();
            for (const webm::Element<webm::BlockMore>& more : group.additions.value().block_mores)
            {
                if (more.value().id.value() == 1 && !more.value().data.value().empty())
                {
                    m_Entry->m_Block.m_Additional = more.value().data.value();
                    break;
                }
            }
        }
        m_Entry = nullptr;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader, std::uint64_t* remaining) override
    {
        const long long end = static_cast<long long>(metadata.position + metadata.size);
        // The size is compared by itself first, so an enormous one cannot slip through after
        // wrapping round in the sum. In a file of 1000 bytes a frame of 20 at 990 would end at
        // 1010 and is left out, while its entry stays.
        if (m_Entry != nullptr && metadata.size <= static_cast<std::uint64_t>(m_Length) && end <= m_Length)
        {
            Block::Frame frame;
            frame.pos = static_cast<long long>(metadata.position);
            frame.len = static_cast<long>(metadata.size);
            m_Entry->m_Block.m_Frames.push_back(frame);
        }
        return Skip(reader, remaining);
    }

    webm::Status OnCuePoint(const webm::ElementMetadata&, const webm::CuePoint& cue) override
    {
        CuePoint point;
        // Kept in the file's ticks; CuePoint::GetTime scales it when asked, so the order of cues
        // and info does not matter.
        point.m_Timecode = cue.time.value();
        for (const webm::Element<webm::CueTrackPositions>& position : cue.cue_track_positions)
        {
            CuePoint::TrackPosition p;
            p.m_track = static_cast<long long>(position.value().track.value());
            // Cut to the file's length, where no cluster can start, so a position beyond the file
            // finds nothing.
            p.m_pos = static_cast<long long>(std::min<std::uint64_t>(position.value().cluster_position.value(), static_cast<std::uint64_t>(m_Length)));
            p.m_block = static_cast<long long>(std::min<std::uint64_t>(position.value().block_number.value(), 1u << 30));
            point.m_Positions.push_back(p);
        }
        m_Segment.m_Cues.m_Points.push_back(std::move(point));
        m_Segment.m_HasCues = true;
        return webm::Status(webm::Status::kOkCompleted);
    }

private:
    long long Scaled(long long timecode) const
    {
        const long long scale = static_cast<long long>(m_Segment.m_Info.m_Scale);
        // The limit is applied before the multiplication, which then stays within 9e18. At a scale
        // of 1000000 a timecode of 33 gives 33000000 ns.
        const long long limit = 9000000000000000000LL / scale;
        return std::max(-limit, std::min(limit, timecode)) * scale;
    }

    // A cluster's time and a block's offset each come scaled from the file: their sum stops at the ends
    // of the range instead of overflowing.
    static long long SaturatedSum(long long a, long long b)
    {
        long long sum = 0;
        // A sum overflows only when both parts have the same sign, so the sign of b tells which
        // end was passed.
        if (__builtin_add_overflow(a, b, &sum))
            return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
        return sum;
    }

    BlockEntry* BeginEntry(BlockEntry::Kind kind, const webm::Block& block)
    {
        m_Entry = nullptr;
        if (m_Cluster == nullptr)
            return nullptr;
        auto entry = std::make_unique<BlockEntry>();
        entry->m_Kind = kind;
        entry->m_Cluster = m_Cluster;
        entry->m_Index = static_cast<long>(m_Cluster->m_Entries.size());
        entry->m_Block.m_Track = static_cast<long long>(block.track_number);
        // The block's offset may be negative. With a scale of 1000000, a cluster at 1000 and an
        // offset of 40 give 1040000000 ns.
        entry->m_Block.m_Time = SaturatedSum(m_Cluster->m_Time, Scaled(block.timecode));
        m_Entry = entry.get();
        m_Cluster->m_Entries.push_back(std::move(entry));
        return m_Entry;
    }

    Segment& m_Segment;
    long long m_Length;
    bool m_SeenSegment = false;
    Cluster* m_Cluster = nullptr;
    BlockEntry* m_Entry = nullptr;
};

long Block::Frame::Read(IMkvReader* reader, unsigned char* buffer) const
{
    if (reader == nullptr || len < 0)
        return -1;
    if (len == 0)
        return 0;
    return reader->Read(pos, len, buffer) == 0 ? 0 : -1;
}

// The cluster's time was added in BeginEntry, so the argument is not needed.
long long Block::GetTime(const Cluster*) const { return m_Time; }

long Cluster::GetFirst(const BlockEntry*& entry) const
{
    entry = m_Entries.empty() ? nullptr : m_Entries.front().get();
    return 0;
}

// After the last entry it returns 0 with a null next; -1 is for a null entry or one from another
// cluster.
long Cluster::GetNext(const BlockEntry* current, const BlockEntry*& next) const
{
    next = nullptr;
    if (current == nullptr || current->GetCluster() != this)
        return -1;
    next = GetEntry(current->GetIndex() + 1);
    return 0;
}

const BlockEntry* Cluster::GetEntry(long index) const
{
    return index >= 0 && static_cast<size_t>(index) < m_Entries.size() ? m_Entries[static_cast<size_t>(index)].get() : nullptr;
}

// Finds the track's last key block at or before the time, walking the clusters from the first. It
// stops at the first later block, so it counts on blocks in time order. With key blocks at 0, 2
// and 4 s, a seek to 3 s gives the one at 2 s. If no key block comes early enough the track's
// first block is given, and -1 means the track has no block.
long Track::Seek(long long time, const BlockEntry*& result) const
{
    result = nullptr;
    const BlockEntry* first = nullptr;
    for (const Cluster* cluster = m_Segment->GetFirst(); !cluster->EOS(); cluster = m_Segment->GetNext(cluster))
    {
        for (long i = 0; i < cluster->GetEntryCount(); ++i)
        {
            const BlockEntry* entry = cluster->GetEntry(i);
            const Block* block = entry->GetBlock();
            if (block->GetTrackNumber() != m_Number)
                continue;
            if (first == nullptr)
                first = entry;
            if (block->GetTime(cluster) > time)
            {
                result = result != nullptr ? result : first;
                return 0;
            }
            if (block->IsKey())
                result = entry;
        }
    }
    result = result != nullptr ? result : first;
    return result != nullptr ? 0 : -1;
}

long long CuePoint::GetTime(const Segment* segment) const
{
    const unsigned long long scale = segment->GetInfo()->GetTimeCodeScale();
    const unsigned long long limit = 9000000000000000000ULL / scale;
    return static_cast<long long>(std::min(m_Timecode, limit) * scale);
}

const CuePoint::TrackPosition* CuePoint::Find(const Track* track) const
{
    for (const TrackPosition& position : m_Positions)
        if (track != nullptr && position.m_track == track->GetNumber())
            return &position;
    return nullptr;
}

// Gives the track's last cue at or before the time, counting on cues in time order. The track's
// first cue is taken whatever its time: with cues at 5 and 10 s, a search for 7 s gives the one at
// 5 s, and so does a search for 2 s.
bool Cues::Find(long long time, const Track* track, const CuePoint*& point, const CuePoint::TrackPosition*& position) const
{
    point = nullptr;
    position = nullptr;
    for (const CuePoint& candidate : m_Points)
    {
        const CuePoint::TrackPosition* p = candidate.Find(track);
        if (p == nullptr)
            continue;
        if (point != nullptr && candidate.GetTime(m_Segment) > time)
            break;
        point = &candidate;
        position = p;
    }
    return point != nullptr;
}

const BlockEntry* Cues::GetBlock(const CuePoint* point, const CuePoint::TrackPosition* position) const
{
    if (point == nullptr || position == nullptr)
        return nullptr;
    const Cluster* cluster = m_Segment->GetClusterAt(position->m_pos);
    if (cluster == nullptr)
        return nullptr;
    // Block numbers count from 1; a 0 becomes -1, which GetEntry answers with null.
    return cluster->GetEntry(static_cast<long>(position->m_block - 1));
}

// Returns 0 and the position right after the header, or -1 with pos at 0. A 4-byte ID, the size
// byte 0x9F and its 31 bytes of content give pos 36.
long long EBMLHeader::Parse(IMkvReader* reader, long long& pos)
{
    pos = 0;
    if (reader == nullptr)
        return -1;
    long long total = 0, available = 0;
    if (reader->Length(&total, &available) != 0)
        return -1;
    unsigned long long id = 0, size = 0;
    bool unknown = false;
    const int idLength = ReadVariableLength(reader, 0, true, id, unknown);
    if (idLength == 0 || id != 0x1A45DFA3)
        return -1;
    const int sizeLength = ReadVariableLength(reader, idLength, false, size, unknown);
    // The size is held against the file's length before it is cast, so a huge one cannot turn
    // negative in the sum below.
    if (sizeLength == 0 || unknown || size > static_cast<unsigned long long>(total))
        return -1;
    const long long end = idLength + sizeLength + static_cast<long long>(size);
    if (end > total)
        return -1;
    pos = end;
    return 0;
}

Segment::~Segment() = default;

// On success the caller owns the new segment, which keeps the reader pointer for Load, so the
// reader must still exist then. On failure segment is null.
long long Segment::CreateInstance(IMkvReader* reader, long long pos, Segment*& segment)
{
    segment = nullptr;
    long long total = 0, available = 0;
    if (reader == nullptr || pos < 0 || reader->Length(&total, &available) != 0)
        return -1;
    // Void or other top-level elements may stand between the header and the segment.
    while (pos < total)
    {
        unsigned long long id = 0, size = 0;
        bool unknown = false;
        const int idLength = ReadVariableLength(reader, pos, true, id, unknown);
        if (idLength == 0)
            return -1;
        const int sizeLength = ReadVariableLength(reader, pos + idLength, false, size, unknown);
        if (sizeLength == 0)
            return -1;
        // Matched before the size is tested, so a segment of unknown size is accepted; any other
        // element needs a known size to be stepped over.
        if (id == 0x18538067)
        {
            segment = new Segment();
            segment->m_Reader = reader;
            segment->m_Start = pos;
            segment->m_DataStart = pos + idLength + sizeLength;
            segment->m_Cues.m_Segment = segment;
            return 0;
        }
        if (unknown || size > static_cast<unsigned long long>(total - pos))
            return -1;
        pos += idLength + sizeLength + static_cast<long long>(size);
    }
    return -1;
}

namespace
{
constexpr long long kKeptParserFileSize = 1 << 20;
} // namespace

// Call it once per segment: a second call would append the tracks, clusters and cues again.
long Segment::Load()
{
    long long total = 0, available = 0;
    if (m_Reader->Length(&total, &available) != 0)
        return -1;
    ParserSource source(m_Reader, total);
    IndexBuilder builder(*this, total);
    // Building the parser (some 400 allocations for its tree of element parsers) costs more than indexing
    // a small file, so one parser is kept for small files. Reset, it reads a file that starts with an EBML
    // header as a new parser does (and forgets an earlier file's error); without that header a reset
    // parser would take the data as a stream joined mid-way. It keeps the last file's element values
    // until the next file: large files, and a file opened while the kept one is busy, get their own.
    static std::mutex s_KeptLock;
    static webm::WebmParser* const s_Kept = new webm::WebmParser; // lives as long as the process
    std::unique_lock<std::mutex> kept(s_KeptLock, std::defer_lock);
    long long afterHeader = 0;
    std::unique_ptr<webm::WebmParser> own;
    webm::WebmParser* parser = nullptr;
    // try_lock comes last, so the lock is taken just when the kept parser will be used; it is held
    // until the return, past the end of Feed.
    if (total <= kKeptParserFileSize && EBMLHeader().Parse(m_Reader, afterHeader) == 0 && kept.try_lock())
    {
        s_Kept->DidSeek();
        parser = s_Kept;
    }
    else
    {
        own = std::make_unique<webm::WebmParser>();
        parser = own.get();
    }
    const webm::Status status = parser->Feed(&builder, &source);
    // A file cut short keeps what was indexed up to the cut, as a player would play it.
    if (status.is_parsing_error())
        return status.code < 0 ? status.code : -1;
    // With no track found, a file that ended early is a failure; one parsed to its end is accepted
    // as empty.
    if (m_Tracks.GetTracksCount() == 0 && !status.completed_ok())
        return -1;
    return 0;
}

// Gives an end marker instead of null, so loops test EOS() and need no null check.
const Cluster* Segment::GetFirst() const { return m_Clusters.empty() ? &m_EndOfStream : m_Clusters.front().get(); }

const Cluster* Segment::GetNext(const Cluster* current) const
{
    if (current == nullptr || current->EOS())
        return &m_EndOfStream;
    const size_t next = static_cast<size_t>(current->m_Index + 1);
    return next < m_Clusters.size() ? m_Clusters[next].get() : &m_EndOfStream;
}

const Cluster* Segment::GetClusterAt(long long position) const
{
    // The binary search needs positions in rising order, which holds because OnClusterBegin
    // appends in file order. With clusters at 500 and 9000, 9000 finds the second and 8999 finds
    // nothing.
    auto found = std::lower_bound(m_Clusters.begin(), m_Clusters.end(), position,
        [](const std::unique_ptr<Cluster>& cluster, long long p) { return cluster->m_Position < p; });
    return found != m_Clusters.end() && (*found)->m_Position == position ? found->get() : nullptr;
}
} // namespace mkv
