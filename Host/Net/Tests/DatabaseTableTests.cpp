/*
 * Checks that a table of typed cells survives serialising and deserialising, and that malformed
 * bytes are refused as a whole with no rows left behind.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Host/Net/Peer.h"

using host::net::BitStream;
using host::net::DatabaseCell;
using host::net::DatabaseTable;

TEST(DatabaseTable, RowsRoundTripAndImpossibleBytesAreRefused)
{
    DatabaseTable table;
    DatabaseCell number, text, empty;
    number.isEmpty = false;
    number.number = 25000.5;
    text.isEmpty = false;
    text.kind = DatabaseCell::kBinary;
    // The explicit length keeps the zero byte inside the text; building it from the literal alone
    // would stop at "a".
    text.text = std::string("a\0b", 3);
    // The second row has no cells, so a row count and an empty row must both survive the trip.
    table.rows = {{number, empty, text}, {}};
    BitStream out;
    host::net::SerializeTable(table, out);

    BitStream in(out.GetData(), out.GetNumberOfBytesUsed());
    DatabaseTable back;
    ASSERT_TRUE(host::net::DeserializeTable(in, back));
    ASSERT_EQ(back.rows.size(), 2u);
    ASSERT_EQ(back.rows[0].size(), 3u);
    EXPECT_EQ(back.rows[0][0].number, 25000.5);
    EXPECT_TRUE(back.rows[0][1].isEmpty);
    EXPECT_EQ(back.rows[0][2].kind, DatabaseCell::kBinary);
    EXPECT_EQ(back.rows[0][2].text, std::string("a\0b", 3));
    EXPECT_TRUE(back.rows[1].empty());

    // A cell length past the end, an unknown kind, a cell count past the end and a missing row: each
    // refuses the whole table.
    const std::vector<std::vector<uint8_t>> bad = {{0, 0, 0, 1, 0, 1, 1, 0x7F, 0xFF, 0xFF, 0xFF, 'x'}, {0, 0, 0, 1, 0, 1, 7},
        {0, 0, 0, 1, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 2, 0, 0}};
    for (const std::vector<uint8_t>& bytes : bad)
    {
        BitStream s(bytes.data(), bytes.size());
        DatabaseTable t;
        // Starts with one row so that the emptiness check below proves the failed call cleared the
        // table.
        t.rows.resize(1);
        EXPECT_FALSE(host::net::DeserializeTable(s, t));
        EXPECT_TRUE(t.rows.empty());
    }
}
