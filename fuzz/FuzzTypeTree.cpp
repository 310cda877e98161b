// Stored type trees from outside: the first byte picks the form (blob or recursive, file version) and the
// byte order; the rest is the tree. A tree that reads must also write back and read again unchanged.
#include <cstdint>
#include <cstdlib>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }
const int32_t kVersions[] = {17, 10, 9, 11, 3, 2};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&Quiet);
    if (size < 1)
        return 0;
    const int32_t version = kVersions[(data[0] & 0x7F) % 6];
    const bool swap = (data[0] & 0x80) != 0;
    const uint8_t* cursor = data + 1;
    TypeTree tree;
    if (!TypeTreeRead(tree, cursor, data + size, version, swap))
        return 0;
    if (cursor < data + 1 || cursor > data + size)
        abort();
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        (void)it.Name();
        (void)it.Type();
        (void)it.Parent();
        (void)it.ChildCount();
    }
    dynamic_array<uint8_t> written;
    TypeTreeWrite(tree, written, version, swap);
    TypeTree back;
    const uint8_t* again = written.data();
    if (!TypeTreeRead(back, again, written.data() + written.size(), version, swap) || !TypeTreeEqual(tree.Root(), back.Root()))
        abort();
    return 0;
}
