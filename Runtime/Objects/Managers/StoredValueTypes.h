#pragma once
// Small stored records the managers share: a 16-byte GUID as four words, a 16-byte hash as its bytes, and
// the field-wise stored forms of the math value types ("Vector2f", "Rectf", "ColorRGBA").
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

struct OrvixGUID
{
    ORVIX_DECLARE_SERIALIZE(GUID)
    uint32_t data[4] = {0, 0, 0, 0};

    bool IsZero() const { return (data[0] | data[1] | data[2] | data[3]) == 0; }
    bool operator==(const OrvixGUID& o) const { return memcmp(data, o.data, sizeof(data)) == 0; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data[0], "data[0]");
        transfer.Transfer(data[1], "data[1]");
        transfer.Transfer(data[2], "data[2]");
        transfer.Transfer(data[3], "data[3]");
    }
};

// 16 bytes, ordered by the first 64-bit word and then the second, both unsigned.
struct Hash128Value
{
    ORVIX_DECLARE_SERIALIZE(Hash128)
    uint8_t bytes[16] = {};

    uint64_t Word(int i) const
    {
        uint64_t w;
        memcpy(&w, bytes + 8 * i, 8);
        return w;
    }
    bool IsZero() const { return Word(0) == 0 && Word(1) == 0; }
    bool operator==(const Hash128Value& o) const { return memcmp(bytes, o.bytes, 16) == 0; }
    bool operator<(const Hash128Value& o) const { return Word(0) != o.Word(0) ? Word(0) < o.Word(0) : Word(1) < o.Word(1); }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[16] = {"bytes[0]", "bytes[1]", "bytes[2]", "bytes[3]", "bytes[4]", "bytes[5]",
            "bytes[6]", "bytes[7]", "bytes[8]", "bytes[9]", "bytes[10]", "bytes[11]", "bytes[12]", "bytes[13]",
            "bytes[14]", "bytes[15]"};
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(bytes[i], kNames[i]);
    }
};

struct StoredVector2f
{
    ORVIX_DECLARE_SERIALIZE(Vector2f)
    Vector2f value;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value.x, "x");
        transfer.Transfer(value.y, "y");
    }
};

struct StoredRectf
{
    ORVIX_DECLARE_SERIALIZE(Rectf)
    Rectf value;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value.x, "x");
        transfer.Transfer(value.y, "y");
        transfer.Transfer(value.width, "width");
        transfer.Transfer(value.height, "height");
    }
};

struct StoredColorRGBA
{
    ORVIX_DECLARE_SERIALIZE(ColorRGBA)
    ColorRGBA value;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value.r, "r");
        transfer.Transfer(value.g, "g");
        transfer.Transfer(value.b, "b");
        transfer.Transfer(value.a, "a");
    }
};

// A layer mask stored as "BitField" with one "m_Bits" word.
struct StoredBitField
{
    uint32_t bits;
    static const char* GetTypeString() { return "BitField"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(bits, "m_Bits"); }
};
