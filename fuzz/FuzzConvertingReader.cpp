// The converting reader against a stored tree and stored bytes that both come from outside:
// input = flags byte, u32 tree blob size, tree blob, object bytes. Reading must stay inside the bytes and
// never allocate more than they can hold.
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

// Target holds this both as a single member and as array elements, so one Transfer serves the
// nested and the repeated case.
struct Inner
{
    ORVIX_DECLARE_SERIALIZE(Inner)
    float x = 0, y = 0;
    CoreString m_Label;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(m_Label, "m_Label");
    }
};

// The fields span bools, several integer widths, floats, strings, arrays, nested structs and a raw
// blob, giving a stored tree many kinds of destination to be matched against.
struct Target
{
    ORVIX_DECLARE_SERIALIZE(Target)
    bool m_Enabled = false;
    uint8_t m_Byte = 0;
    int16_t m_Short = 0;
    int32_t m_Int = 0;
    uint32_t m_Unsigned = 0;
    int64_t m_Long = 0;
    float m_Float = 0;
    double m_Double = 0;
    CoreString m_Name;
    dynamic_array<float> m_Floats;
    dynamic_array<CoreString> m_Names;
    dynamic_array<Inner> m_Inner;
    Inner m_Single;
    dynamic_array<uint8_t> m_Blob;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Transfer(m_Byte, "m_Byte");
        transfer.Align();
        transfer.Transfer(m_Short, "m_Short");
        transfer.Align();
        transfer.Transfer(m_Int, "m_Int");
        transfer.Transfer(m_Unsigned, "m_Unsigned");
        transfer.Transfer(m_Long, "m_Long");
        transfer.Transfer(m_Float, "m_Float");
        transfer.Transfer(m_Double, "m_Double");
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Floats, "m_Floats");
        transfer.Transfer(m_Names, "m_Names");
        transfer.Transfer(m_Inner, "m_Inner");
        transfer.Transfer(m_Single, "m_Single");
        // A reader can replace this count through the pointer, so the blob is resized afterwards,
        // and data() is taken only after the resize, which may move the storage.
        uint32_t size = static_cast<uint32_t>(m_Blob.size());
        transfer.TransferTypeless(&size, "m_Blob");
        m_Blob.resize_uninitialized(size);
        transfer.TransferTypelessData(size, m_Blob.data());
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&Quiet);
    // One flags byte plus four size bytes; anything shorter would make size - 5 below wrap around.
    if (size < 5)
        return 0;
    // Only bit 0 counts, so 0 and 2 both read unswapped. The tree size itself is always taken in
    // host order.
    const TransferInstructionFlags flags = (data[0] & 1) ? TransferInstructionFlags(kSwapEndianess) : TransferInstructionFlags(0);
    uint32_t treeSize;
    // Copied because data + 1 need not be aligned for a uint32_t.
    memcpy(&treeSize, data + 1, 4);
    // With size 20, a tree size of 12 leaves 3 object bytes from offset 17; 15 leaves none and is
    // still accepted.
    if (treeSize > size - 5)
        return 0;
    const uint8_t* cursor = data + 5;
    TypeTree tree;
    if (!TypeTreeReadBlob(tree, cursor, cursor + treeSize, false))
        return 0;
    // Placed by the declared tree size, not by where the blob parser stopped.
    const uint8_t* object = data + 5 + treeSize;
    const uint64_t objectSize = size - 5 - treeSize;
    Target target;
    ConvertValueFromMemory(target, tree.Root(), object, objectSize, flags);
    return 0;
}
