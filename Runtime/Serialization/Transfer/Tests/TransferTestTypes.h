/*
 * Gives the tests plain value types whose Transfer templates hand their fields, one by one, to the
 * transfer object they are given. The order of those calls becomes the order of child nodes in a
 * built type tree, so reordering them breaks the hand-made fixtures.
 */
#pragma once
// Records used across the transfer tests, written the way engine classes write their routines.
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

struct SmallRecord
{
    ORVIX_DECLARE_SERIALIZE(SmallRecord)
    bool m_Enabled = false;
    int32_t m_Value = 0;
    CoreString m_Name;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Enabled, "m_Enabled");
        // Marks the field transferred just before: the tests expect 0x4000 on m_Enabled and 0 on
        // m_Value, so the call must stay between the two.
        transfer.Align();
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Name, "m_Name");
    }
};

struct Point3
{
    ORVIX_DECLARE_SERIALIZE(Point3)
    float x = 0, y = 0, z = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
};

struct WideRecord
{
    ORVIX_DECLARE_SERIALIZE(WideRecord)
    uint8_t m_Byte = 0;
    int16_t m_Short = 0;
    uint64_t m_Big = 0;
    double m_Double = 0;
    dynamic_array<float> m_Floats;
    dynamic_array<CoreString> m_Names;
    dynamic_array<Point3> m_Points;
    dynamic_array<uint8_t> m_Bytes;
    std::pair<int32_t, CoreString> m_Pair;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Ends up as m_Version of the record's root node, which the container test expects to be
        // 2.
        transfer.SetVersion(2);
        transfer.Transfer(m_Byte, "m_Byte");
        transfer.Align();
        transfer.Transfer(m_Short, "m_Short");
        transfer.Align();
        transfer.Transfer(m_Big, "m_Big");
        transfer.Transfer(m_Double, "m_Double");
        transfer.Transfer(m_Floats, "m_Floats");
        transfer.Transfer(m_Names, "m_Names");
        transfer.Transfer(m_Points, "m_Points");
        transfer.Transfer(m_Bytes, "m_Bytes");
        transfer.Align();
        transfer.Transfer(m_Pair, "m_Pair");
    }
};
