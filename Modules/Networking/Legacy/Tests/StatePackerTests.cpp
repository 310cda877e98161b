/*
 * Checks the bit-level forms used by legacy networking: compact view IDs, inverted IPv4 addresses,
 * and values that StatePacker packs as differences from an earlier state. The packing tests share
 * one cycle: a writer compares each value with a history, puts bits in a stream and builds a new
 * state, which can then serve as the history of a later packer. Reader and writer must serialize
 * the same values in the same order, since an unchanged value is a single bit that does not say
 * which value it belongs to.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Networking/Legacy/StatePacker.h"

using host::net::BitStream;

namespace
{
NetworkViewID Scene(uint32_t prefix, uint32_t id) { return NetworkViewID{prefix, id, NetworkViewID::kScene}; }
NetworkViewID Allocated(uint32_t id) { return NetworkViewID{0, id, NetworkViewID::kAllocated}; }

TEST(NetworkViewIDCompact, EachIDTakesTheSmallestFormAndReadsBack)
{
    // The cases sit around the limits of each form. A short scene ID takes 1000 but not 1024, and
    // not prefix 16; a short allocated ID ends at 16383, which is 2^14 - 1. The long form takes
    // allocated IDs up to 2^29 - 1 and refuses scene prefix 2^15 or scene ID 2^14.
    struct Case
    {
        NetworkViewID id;
        bool written;
        uint32_t bits;
    } cases[] = {
        {Scene(3, 1000), true, 16}, {Scene(3, 1024), true, 32}, {Scene(16, 5), true, 32}, {Allocated(16383), true, 16},
        {Allocated(16384), true, 32}, {Allocated(536870911), true, 32}, {Allocated(536870912), false, 0},
        {Scene(32768, 1), false, 0}, {Scene(1, 16384), false, 0},
    };
    for (const Case& c : cases)
    {
        BitStream s;
        EXPECT_EQ(SerializeViewIDCompact(c.id, s), c.written) << c.id.id;
        // A refused ID must leave no bits behind, hence the expected 0 for those cases.
        EXPECT_EQ(s.GetNumberOfBitsUsed(), c.bits) << c.id.id;
        if (!c.written)
            continue;
        NetworkViewID back;
        ASSERT_TRUE(DeserializeViewIDCompact(s, back));
        EXPECT_TRUE(back == c.id) << c.id.id;
    }
    // Fewer than 16 bits, or a long form cut short, fail; the 64-bit form gives only its kind.
    const uint8_t shortStream[] = {0x40};
    BitStream a(shortStream, 1);
    NetworkViewID untouched = Scene(7, 7);
    // One byte gives 8 bits, and the failed read must leave the output at its earlier value.
    EXPECT_FALSE(DeserializeViewIDCompact(a, untouched));
    EXPECT_TRUE(untouched == Scene(7, 7));
    const uint8_t cutLong[] = {0x80, 0x00};
    BitStream b(cutLong, 2);
    EXPECT_FALSE(DeserializeViewIDCompact(b, untouched));
    // 0xE0 starts with the bits 111. The read stops after those three, so the other 61 bits stay
    // unread and the ID comes back as 0.
    const uint8_t wide[] = {0xE0, 0, 0, 0, 0, 0, 0, 0};
    BitStream c(wide, sizeof(wide));
    NetworkViewID w;
    ASSERT_TRUE(DeserializeViewIDCompact(c, w));
    EXPECT_TRUE(w == Allocated(0));
    EXPECT_EQ(c.GetReadOffset(), 3u);
}

TEST(EngineMessageAddress, IPv4GoesInNetworkOrderWithEveryBitInverted)
{
    // Each wire byte is 255 minus the address byte, first octet first: 10 becomes 0xF5, 0 becomes
    // 0xFF and 1 becomes 0xFE.
    struct Case
    {
        const char* ip;
        uint8_t wire[4];
    } cases[] = {
        {"10.0.0.1", {0xF5, 0xFF, 0xFF, 0xFE}},
        {"192.168.1.20", {0x3F, 0x57, 0xFE, 0xEB}},
    };
    for (const Case& c : cases)
    {
        host::net::SystemAddress address;
        ASSERT_TRUE(address.SetBinaryAddress(c.ip));
        BitStream s;
        s.Write(InvertedWireIPv4(address.binaryAddress));
        ASSERT_EQ(s.GetNumberOfBitsUsed(), 32u) << c.ip;
        // Bytes are compared rather than the integer, whose value would depend on the machine's
        // byte order.
        EXPECT_EQ(std::vector<uint8_t>(s.GetData(), s.GetData() + 4), std::vector<uint8_t>(c.wire, c.wire + 4)) << c.ip;
        uint32_t wire = 0;
        ASSERT_TRUE(s.Read(wire));
        EXPECT_EQ(BinaryAddressFromInvertedWire(wire), address.binaryAddress) << c.ip;
    }
}

// One packer's output: the bits to send, and the state to hand to a later packer as its history.
struct Packed
{
    BitStream stream;
    std::vector<uint8_t> state;
};

TEST(StatePacker, DeltaPackingSendsOnlyWhatChanged)
{
    // Against an empty history every previous value is 0: zero goes out as "unchanged".
    Packed first;
    int32_t zero = 0, five = 5;
    bool flag = true;
    {
        StatePacker writer(first.stream, &first.state, nullptr, 0, false);
        writer.Serialize(zero);
        writer.Serialize(five);
        writer.Serialize(flag);
        EXPECT_TRUE(writer.HasChanged());
    }
    // Zero costs only its flag, five its flag plus 32 value bits, and the bool a single bit.
    EXPECT_EQ(first.stream.GetNumberOfBitsUsed(), 1u + 33u + 1u);

    // The same values against that state: one bit each, nothing changed.
    Packed second;
    {
        StatePacker writer(second.stream, &second.state, first.state.data(), static_cast<int32_t>(first.state.size()), false);
        writer.Serialize(zero);
        writer.Serialize(five);
        writer.Serialize(flag);
        EXPECT_FALSE(writer.HasChanged());
    }
    EXPECT_EQ(second.stream.GetNumberOfBitsUsed(), 3u);
    EXPECT_EQ(second.state, first.state);

    // A reader with the same history recovers the values.
    std::vector<uint8_t> received;
    StatePacker reader(first.stream, &received, nullptr, 0, true);
    // Starting at -1 shows that an unchanged flag still writes the previous value, 0, into the
    // variable.
    int32_t a = -1, b = -1;
    bool c = false;
    reader.Serialize(a);
    reader.Serialize(b);
    reader.Serialize(c);
    EXPECT_TRUE(reader.ReadSucceeded());
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 5);
    EXPECT_TRUE(c);
    // The rebuilt state equals the writer's byte for byte, so both ends can use it as the history
    // of the next delta.
    EXPECT_EQ(received, first.state);
}

TEST(StatePacker, SmallFloatDriftsAddUpUntilTheyPassTheTolerance)
{
    std::vector<uint8_t> history;
    float value = 1.0f;
    std::vector<bool> sent;
    for (int step = 0; step < 15; ++step)
    {
        Packed p;
        StatePacker writer(p.stream, &p.state, history.data(), static_cast<int32_t>(history.size()), false);
        // An unsent step must leave the last sent value in the state. If it stored the current
        // one, each comparison would see a drift of only 0.00001 and nothing would be sent again.
        writer.Serialize(value, 0.0001f);
        sent.push_back(writer.HasChanged());
        history = p.state;
        value += 0.00001f;
    }
    // The first send against an empty history, then nothing until the drift from 1.0 passes 0.0001.
    EXPECT_TRUE(sent[0]);
    for (int step = 1; step <= 9; ++step)
        EXPECT_FALSE(sent[step]) << step;
    // At step 10 the drift is about 0.0001 itself, so float rounding decides whether that step or
    // the next one sends.
    EXPECT_TRUE(sent[11] || sent[10]);
}

TEST(StatePacker, ARunOutReaderKeepsThePreviousValuesAndSaysSo)
{
    std::vector<uint8_t> history;
    {
        Packed p;
        StatePacker writer(p.stream, &p.state, nullptr, 0, false);
        int32_t seven = 7;
        NetworkViewID id = Allocated(20000);
        char name[4] = {'a', 'b', 'c', 0};
        writer.Serialize(seven);
        writer.Serialize(id);
        writer.Serialize(name, 3);
        history = p.state;
    }
    BitStream empty;
    std::vector<uint8_t> state;
    StatePacker reader(empty, &state, history.data(), static_cast<int32_t>(history.size()), true);
    int32_t seven = 0;
    NetworkViewID id;
    char name[4] = {'x', 'y', 'z', 0};
    reader.Serialize(seven);
    reader.Serialize(id);
    reader.Serialize(name, 3);
    EXPECT_FALSE(reader.ReadSucceeded());
    EXPECT_EQ(seven, 7);
    EXPECT_TRUE(id == Allocated(20000));
    EXPECT_STREQ(name, "xyz"); // the caller's buffer is left alone
    // The old string is carried forward as well, although name was not filled from it.
    EXPECT_EQ(state, history);
}

TEST(StatePacker, DeltaStringsCompareAsZeroTerminatedText)
{
    // The history holds "abc" from a 4-byte buffer; what follows the terminator, or the buffer's length,
    // does not make a string new.
    std::vector<uint8_t> history;
    {
        Packed p;
        char first[4] = {'a', 'b', 'c', 0};
        StatePacker writer(p.stream, &p.state, nullptr, 0, false);
        writer.Serialize(first, 4);
        history = p.state;
    }
    // Length 3 leaves the terminator outside the buffer and still matches, while "ab" differs
    // because its text ends earlier.
    struct Case
    {
        char text[6];
        int32_t length;
        bool changed;
    } cases[] = {
        {{'a', 'b', 'c', 0, 0, 0}, 6, false},
        {{'a', 'b', 'c', 0, 'x', 'y'}, 6, false},
        {{'a', 'b', 'c', 0, 0, 0}, 4, false},
        {{'a', 'b', 'c', 0, 0, 0}, 3, false},
        {{'a', 'b', 'd', 0, 0, 0}, 4, true},
        {{'a', 'b', 'c', 'd', 0, 0}, 6, true},
        {{'a', 'b', 0, 0, 0, 0}, 4, true},
    };
    for (Case& c : cases)
    {
        Packed p;
        StatePacker writer(p.stream, &p.state, history.data(), static_cast<int32_t>(history.size()), false);
        writer.Serialize(c.text, c.length);
        EXPECT_EQ(writer.HasChanged(), c.changed) << c.text << " " << c.length;
        // A changed string sends its flag and the whole buffer, not just the text: length 4 gives
        // 33 bits, length 6 gives 49.
        EXPECT_EQ(p.stream.GetNumberOfBitsUsed(), c.changed ? 1u + 8u * static_cast<uint32_t>(c.length) : 1u) << c.text;
        if (!c.changed)
        {
            EXPECT_EQ(p.state, history) << c.text;
        }
    }
}

TEST(StatePacker, AHistoryStringLongerThanTheHistoryIsNoPreviousString)
{
    // A stored length of 2^31-1 in front of three bytes: measured against what is left, never added to it.
    const std::vector<uint8_t> history = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'};
    BitStream empty;
    std::vector<uint8_t> state;
    // The seven bytes are a 4-byte length, lowest byte first, and three characters. 2147483647 is
    // more than the 3 bytes left, so there is no previous string to use.
    StatePacker reader(empty, &state, history.data(), static_cast<int32_t>(history.size()), true);
    char name[4] = {'x', 'y', 'z', 0};
    reader.Serialize(name, 3);
    EXPECT_FALSE(reader.ReadSucceeded());
    EXPECT_STREQ(name, "xyz");
}
} // namespace
