// Cooked-mesh bytes from outside (asset data may carry them): the first byte picks convex (odd) or
// triangle mesh, the rest is the cooked record. Reading must check magic, version, counts and indices and
// give no mesh for bad bytes, never read past the record.
#include <cstdint>
#include <cstdlib>

#include "Host/Physics/Physics.h"

namespace
{
class MallocAllocator : public PxAllocatorCallback
{
public:
    void* allocate(size_t size, const char*, const char*, int) override { return aligned_alloc(16, (size + 15) & ~size_t(15)); }
    void deallocate(void* memory) override { free(memory); }
};

class SilentErrors : public PxErrorCallback
{
public:
    void reportError(PxErrorCode::Enum, const char*, const char*, int) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MallocAllocator allocator;
    static SilentErrors errors;
    static PxFoundation* foundation = PxCreateFoundation(PX_PHYSICS_VERSION, allocator, errors);
    if (!foundation || size < 1)
        return 0;
    KitReadCookedMesh(data + 1, size - 1, (data[0] & 1) != 0);
    return 0;
}
