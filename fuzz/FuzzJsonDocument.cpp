// JSON text from outside: parsed in situ by the JSON utility's reader and read into a record of every
// field kind; the same text is also printed back through the writer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

struct Item
{
    ORVIX_DECLARE_SERIALIZE(Item)
    int32_t a = 0;
    CoreString s;
    dynamic_array<float> f;
    // One body serves both directions: instantiated with the reader it fills the fields, with the
    // writer it prints them, so a name or flag changed here changes both.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(a, "a");
        transfer.Transfer(s, "s");
        transfer.Transfer(f, "f");
        // Locals rather than fields: whatever the reader puts in them is dropped on return, and
        // the writer is handed 0 for both.
        int32_t x = 0, y = 0;
        transfer.Transfer(x, nullptr);
        transfer.Transfer(y, nullptr);
    }
};

struct Document
{
    ORVIX_DECLARE_SERIALIZE(Document)
    bool b = false;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t hex = 0;
    double d = 0;
    CoreString name;
    Item item;
    dynamic_array<Item> items;
    dynamic_array<CoreString> names;
    dynamic_array<int64_t> longs;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(b, "b");
        transfer.Transfer(u8, "u8", kJsonBoolMetaFlag);
        transfer.Transfer(i16, "i16");
        transfer.Transfer(u32, "u32");
        transfer.Transfer(i64, "i64");
        transfer.Transfer(hex, "hex", kJsonHex64MetaFlag);
        transfer.Transfer(d, "d");
        transfer.Transfer(name, "name");
        transfer.Transfer(item, "item");
        transfer.Transfer(items, "items");
        transfer.Transfer(names, "names");
        transfer.Transfer(longs, "longs");
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&Quiet);
    // The parser works in the buffer itself, so it gets a writable copy with a terminating zero;
    // empty input becomes a single zero byte. The copy must outlive the reader and not be resized
    // while it is in use.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    CoreString error;
    JsonTransferReader* reader = JsonTransferReader::CreateFromText(text.data(), error, 0);
    if (reader == nullptr)
        return 0;
    // The member initialisers matter here: a scalar the reader leaves untouched still has a
    // defined value when the writer prints it.
    Document document;
    reader->Transfer(document, "doc");
    Item top;
    reader->Transfer(top, "item");
    JsonTransferReader::Destroy(reader);

    JsonTransferWriter writer(0);
    writer.Transfer(document, "doc");
    CoreString printed;
    // The flag comes from the input's length, so no byte of the text is spent on it: 10 bytes pass
    // false, 11 pass true.
    writer.WriteDocument(printed, (size & 1) != 0);
    return 0;
}
