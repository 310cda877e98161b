/*
 * Moves view IDs and state values through a bit stream, either in full or as differences from a
 * byte history. In delta mode a value is compared with the one read from the history, a changed
 * bit goes on the wire (for a bool, the value itself), and the result is appended to the new
 * state, whose layout lets it serve as the next history. Writer and reader must therefore make the
 * same calls in the same order against equal histories. A failed read sets a flag and the pass
 * goes on.
 */
#include "Modules/Networking/Legacy/StatePacker.h"

#include <cmath>
#include <cstring>
#include <type_traits>

using host::net::BitStream;

uint32_t InvertedWireIPv4(uint32_t binaryAddress)
{
    uint8_t b[4];
    memcpy(b, &binaryAddress, 4);
    return ~((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]));
}

uint32_t BinaryAddressFromInvertedWire(uint32_t wire)
{
    const uint32_t v = ~wire;
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    uint32_t binaryAddress;
    memcpy(&binaryAddress, b, 4);
    return binaryAddress;
}

bool SerializeViewIDCompact(const NetworkViewID& v, BitStream& stream)
{
    // The 16-bit forms take 1 + 1 + 4 + 10 or 1 + 1 + 14 bits. Scene ID 7 with prefix 3 fits here,
    // while scene ID 1024 or prefix 16 falls through to the 32-bit form.
    if (v.kind == NetworkViewID::kScene && v.id < 1024 && v.levelPrefix <= 15)
    {
        stream.WriteBit(false);
        stream.WriteBit(false);
        stream.WriteRawField(v.levelPrefix, 4);
        stream.WriteRawField(v.id, 10);
        return true;
    }
    if (v.kind == NetworkViewID::kAllocated && v.id <= 16383)
    {
        stream.WriteBit(false);
        stream.WriteBit(true);
        stream.WriteRawField(v.id, 14);
        return true;
    }
    if (v.kind == NetworkViewID::kScene && v.id <= 16383 && v.levelPrefix <= 32767)
    {
        // The second bit of a long form must be 0, because the reader takes a 1 there as its wide
        // form and then reads no ID.
        stream.WriteBit(true);
        stream.WriteBit(false);
        stream.WriteBit(false);
        stream.WriteRawField(v.levelPrefix, 15);
        stream.WriteRawField(v.id, 14);
        return true;
    }
    if (v.kind == NetworkViewID::kAllocated && v.id <= 536870911)
    {
        stream.WriteBit(true);
        stream.WriteBit(false);
        stream.WriteBit(true);
        stream.WriteRawField(v.id, 29);
        return true;
    }
    return false;
}

bool DeserializeViewIDCompact(BitStream& stream, NetworkViewID& out)
{
    // Decoding into a local leaves the caller's ID untouched whenever the answer is false.
    NetworkViewID v;
    if (stream.GetNumberOfUnreadBits() < 16)
        return false;
    bool longForm = false, wide = false, allocated = false;
    stream.ReadBit(longForm);
    if (longForm)
    {
        stream.ReadBit(wide);
        // Two bits are already taken here, so 30 more complete the 32-bit form.
        if (stream.GetNumberOfUnreadBits() < (wide ? 62u : 30u))
            return false;
    }
    stream.ReadBit(allocated);
    v.kind = allocated ? NetworkViewID::kAllocated : NetworkViewID::kScene;
    bool ok = true;
    if (longForm && wide)
    {
        out = v; // never written: only the kind is taken
        return true;
    }
    if (allocated)
        ok = stream.ReadRawField(v.id, longForm ? 29 : 14);
    else
        ok = stream.ReadRawField(v.levelPrefix, longForm ? 15 : 4) && stream.ReadRawField(v.id, longForm ? 14 : 10);
    if (ok)
        out = v;
    return ok;
}

StatePacker::StatePacker(BitStream& stream, std::vector<uint8_t>* newState, const uint8_t* history, int32_t historySize, bool reading)
    : m_Stream(stream), m_History(history), m_HistorySize(history ? historySize : 0), m_NewState(newState), m_Reading(reading)
{
}

template<class T>
T StatePacker::Previous()
{
    T value{};
    const int32_t size = static_cast<int32_t>(sizeof(T));
    if (m_HistoryReadPosition + size <= m_HistorySize)
        memcpy(&value, m_History + m_HistoryReadPosition, sizeof(T));
    // The position advances even when the value lay outside. With 6 bytes of history a second
    // int32 reads as zero, and a byte after it must too, instead of picking up byte 4.
    m_HistoryReadPosition += size;
    return value;
}

template<class T>
void StatePacker::Append(const T& value)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    m_NewState->insert(m_NewState->end(), bytes, bytes + sizeof(T));
}

bool StatePacker::ReadChangedBit()
{
    // A failed read leaves the bit false, so the caller falls back to the previous value while the
    // flag keeps the failure.
    bool bit = false;
    if (!m_Stream.ReadBit(bit))
        m_ReadSucceeded = false;
    return bit;
}

template<class T>
void StatePacker::SerializeScalar(T& value, float tolerance)
{
    if (!Delta())
    {
        // The read stands before the flag in the condition, so that it still runs after an earlier
        // failure and is not short-circuited away.
        if (m_Reading)
            m_ReadSucceeded = m_Stream.Read(value) && m_ReadSucceeded;
        else
        {
            m_Stream.Write(value);
            m_Changed = true;
        }
        return;
    }
    const T previous = Previous<T>();
    if (m_Reading)
    {
        if (ReadChangedBit())
            m_ReadSucceeded = m_Stream.Read(value) && m_ReadSucceeded;
        else
            value = previous;
        Append(value);
        return;
    }
    // A float within the tolerance keeps the last value sent as the reference, so small drifts add up
    // until they pass it; integers and bytes must match exactly.
    bool unchanged;
    // With a reference of 0.5 and a tolerance of 0.01, 0.505 is unchanged and 0.5 is appended
    // again, just as the reader does. A NaN compares false and is sent each time.
    if constexpr (std::is_same_v<T, float>)
        unchanged = std::fabs(value - previous) <= tolerance;
    else
        unchanged = value == previous;
    if (unchanged)
    {
        m_Stream.WriteBit(false);
        Append(previous);
        return;
    }
    m_Stream.WriteBit(true);
    m_Stream.Write(value);
    m_Changed = true;
    Append(value);
}

void StatePacker::Serialize(int32_t& value)
{
    SerializeScalar(value, 0.0f);
}

void StatePacker::Serialize(uint8_t& value)
{
    SerializeScalar(value, 0.0f);
}

void StatePacker::Serialize(float& value, float tolerance)
{
    SerializeScalar(value, tolerance);
}

void StatePacker::Serialize(float (&vector)[3], float tolerance)
{
    for (float& component : vector)
        Serialize(component, tolerance);
}

void StatePacker::SerializeQuaternion(float (&q)[4], float tolerance)
{
    for (float& component : q)
        Serialize(component, tolerance);
}

void StatePacker::Serialize(bool& value)
{
    if (m_Reading)
    {
        bool bit = value;
        if (m_Stream.ReadBit(bit))
            value = bit;
        else
            m_ReadSucceeded = false;
        if (Delta())
        {
            // The old byte is not needed, but reading it moves the position on to the next value.
            Previous<uint8_t>();
            Append(static_cast<uint8_t>(value));
        }
        return;
    }
    m_Stream.WriteBit(value);
    if (!Delta())
    {
        m_Changed = true;
        return;
    }
    const bool previous = Previous<uint8_t>() != 0;
    if (previous != value)
        m_Changed = true;
    Append(static_cast<uint8_t>(value));
}

void StatePacker::Serialize(NetworkViewID& value)
{
    if (!Delta())
    {
        if (m_Reading)
            m_ReadSucceeded = DeserializeViewIDCompact(m_Stream, value) && m_ReadSucceeded;
        else
        {
            SerializeViewIDCompact(value, m_Stream);
            m_Changed = true;
        }
        return;
    }
    // The three words are read in the order they are appended below. Without a history they give
    // the zero ID, so sending a zero ID then costs one bit.
    NetworkViewID previous;
    previous.levelPrefix = Previous<uint32_t>();
    previous.id = Previous<uint32_t>();
    previous.kind = Previous<uint32_t>();
    if (m_Reading)
    {
        if (ReadChangedBit())
            m_ReadSucceeded = DeserializeViewIDCompact(m_Stream, value) && m_ReadSucceeded;
        else
            value = previous;
    }
    else if (value == previous)
        m_Stream.WriteBit(false);
    else
    {
        m_Stream.WriteBit(true);
        SerializeViewIDCompact(value, m_Stream);
        m_Changed = true;
    }
    Append(value.levelPrefix);
    Append(value.id);
    Append(value.kind);
}

void StatePacker::Serialize(char* text, int32_t length)
{
    // A negative length would turn into a huge count in the casts to size_t.
    if (length < 0)
        length = 0;
    if (!Delta())
    {
        if (m_Reading)
            m_ReadSucceeded = m_Stream.ReadBytes(text, static_cast<size_t>(length)) && m_ReadSucceeded;
        else
        {
            m_Stream.WriteBytes(text, static_cast<size_t>(length));
            m_Changed = true;
        }
        return;
    }
    // The previous string: a 4-byte length then its bytes, when they lie inside the history.
    const int32_t at = m_HistoryReadPosition;
    int32_t previousLength = -1;
    if (at + 4 <= m_HistorySize)
    {
        memcpy(&previousLength, m_History + at, 4);
        // The length must fit what follows its own 4 bytes: with 10 bytes of history read from
        // position 0, a length of 7 exceeds the 6 left and the text counts as having no
        // predecessor.
        if (previousLength < 0 || previousLength > m_HistorySize - at - 4)
            previousLength = -1;
    }
    const char* previous = previousLength >= 0 ? reinterpret_cast<const char*>(m_History + at + 4) : nullptr;
    m_HistoryReadPosition += 4 + (previousLength > 0 ? previousLength : 0);
    auto appendString = [&](const char* bytes, int32_t n) {
        Append(n);
        m_NewState->insert(m_NewState->end(), bytes, bytes + n);
    };
    if (m_Reading)
    {
        bool changed = false;
        if (!m_Stream.ReadBit(changed))
            m_ReadSucceeded = false;
        if (changed)
        {
            m_ReadSucceeded = m_Stream.ReadBytes(text, static_cast<size_t>(length)) && m_ReadSucceeded;
            appendString(text, length);
        }
        else if (previous != nullptr)
            appendString(previous, previousLength);
        else
            appendString("", 0);
        return;
    }
    // Compared as zero-terminated text, each buffer's end standing in for a missing terminator.
    bool same = false;
    if (previous != nullptr)
    {
        // "ab" in a buffer of 4 equals "ab" in a buffer of 2. The old bytes with their old length
        // are then carried over, because the reader, seeing only a 0 bit, can append nothing else.
        const size_t previousText = strnlen(previous, static_cast<size_t>(previousLength));
        same = previousText == strnlen(text, static_cast<size_t>(length)) && memcmp(previous, text, previousText) == 0;
    }
    if (same)
    {
        m_Stream.WriteBit(false);
        appendString(previous, previousLength);
        return;
    }
    m_Stream.WriteBit(true);
    m_Stream.WriteBytes(text, static_cast<size_t>(length));
    m_Changed = true;
    appendString(text, length);
}
