// The engine's reads of script-supplied streams: results through the given address, the argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Managed/Engine/Core/ManagedStreamHelpers.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"

namespace StreamHelpersTests
{
using mr::Ref;
using OrvixEngine::ManagedStreamHelpers;
using System::IO::SeekOrigin;

// A stream over a few bytes that can be made write-only or unseekable.
class TestStream : public System::IO::Stream
{
    MR_CLASS(TestStream, System::IO::Stream)
    bool m_CanRead;
    bool m_CanSeek;
    int64_t m_Position;
    // mr::New passes its arguments here. The two flags decide what the stream claims to support,
    // which is what the argument checks ask about; Read and Seek themselves ignore them.
    void ctor(bool canRead, bool canSeek)
    {
        Super::ctor();
        m_CanRead = canRead;
        m_CanSeek = canSeek;
        m_Position = 0;
    }
    // sizeof counts the terminating zero too, so get_Length takes one off and gives 11.
    static constexpr char kBytes[] = "engine data";
    bool get_CanRead() override { return m_CanRead; }
    bool get_CanSeek() override { return m_CanSeek; }
    int64_t get_Length() override { return sizeof(kBytes) - 1; }
    // Stops at the count or at the end of the data, whichever comes first, and returns how many
    // bytes were copied. That may be fewer than asked for, and is 0 at the end.
    int32_t Read(Ref<System::Array<uint8_t>> buffer, int32_t offset, int32_t count) override
    {
        int32_t n = 0;
        for (; n < count && m_Position < get_Length(); ++n)
            (*buffer)[offset + n] = static_cast<uint8_t>(kBytes[m_Position++]);
        return n;
    }
    // The offset is added to the length, the current position or 0, and the result is not checked
    // against the stream's bounds.
    int64_t Seek(int64_t offset, SeekOrigin origin) override
    {
        m_Position = (origin == SeekOrigin::End ? get_Length() : origin == SeekOrigin::Current ? m_Position : 0) + offset;
        return m_Position;
    }
};
MR_DESCRIBE(TestStream, "TestScripts.dll", "StreamHelpersTests")
{
    MR_CTOR_OVERLOAD(bool, bool);
    MR_VIRTUAL(get_CanRead);
    MR_VIRTUAL(get_CanSeek);
    MR_VIRTUAL(get_Length);
    MR_VIRTUAL(Read);
    MR_VIRTUAL(Seek);
}

TEST(StreamHelpers, ResultsGoThroughTheAddressAndBadArgumentsWriteNothing)
{
    Ref<TestStream> stream = mr::New<TestStream>(true, true);
    int64_t wide = -1;
    ManagedStreamHelpers::ManagedStreamLength(stream, &wide);
    EXPECT_EQ(wide, 11);
    // The origin is passed as a number. 2 means the end here, so the new position is 11 - 4 = 7.
    ManagedStreamHelpers::ManagedStreamSeek(-4, 2, stream, &wide);
    EXPECT_EQ(wide, 7);
    Ref<System::Array<uint8_t>> buffer = mr::NewArray<uint8_t>(8);
    int32_t read = -1;
    // Reading goes on from position 7, where four bytes are left of the six asked for. They land
    // at buffer offset 2.
    ManagedStreamHelpers::ManagedStreamRead(buffer, 2, 6, stream, &read);
    EXPECT_EQ(read, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()) + 2, 4), "data");

    // Each row breaks one condition and leaves the others met, so the expected text shows which
    // check refused the call.
    const struct
    {
        Ref<System::IO::Stream> stream;
        bool withAddress;
        const char* raised;
    } cases[] = {
        {stream, false, "System.ArgumentException: The address for the result is null.\nParameter name: returnValueAddress"},
        {nullptr, true, "System.ArgumentNullException: The stream to read engine data from is null.\nParameter name: stream"},
        {mr::New<TestStream>(false, true), true, "System.ArgumentException: The stream to read engine data from cannot be read.\nParameter name: stream"},
        {mr::New<TestStream>(true, false), true, "System.ArgumentException: The stream to read engine data from cannot seek.\nParameter name: stream"},
    };
    for (const auto& c : cases)
    {
        // The value 99 would change if a refused call still wrote its result. There are two
        // variables because the length and the position are written as 64 bits, the read count as
        // 32.
        int64_t untouched = 99;
        int32_t untouched32 = 99;
        void* address = c.withAddress ? &untouched : nullptr;
        void* address32 = c.withAddress ? &untouched32 : nullptr;
        EXPECT_EQ(RaisedBy([&] { ManagedStreamHelpers::ManagedStreamLength(c.stream, address); }).Text(), c.raised);
        EXPECT_EQ(RaisedBy([&] { ManagedStreamHelpers::ManagedStreamSeek(0, 0, c.stream, address); }).Text(), c.raised);
        EXPECT_EQ(RaisedBy([&] { ManagedStreamHelpers::ManagedStreamRead(buffer, 0, 1, c.stream, address32); }).Text(), c.raised);
        EXPECT_EQ(untouched, 99);
        EXPECT_EQ(untouched32, 99);
    }
}
} // namespace StreamHelpersTests
