// Stored animation constants as a downloaded bundle may hold them: input = selector byte (skeleton, pose,
// human, avatar; bit 2 reads the avatar through the engine's stream reader), then the record's stream bytes. Reading must stay inside the bytes and never allocate more
// than they can hold; whatever the load-time checks accept must then evaluate without a fault.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

// Frees everything a read allocated when the input is done.
class PieceAllocator final : public kinetra::memory::Allocator
{
public:
    ~PieceAllocator()
    {
        for (void* piece : m_Pieces)
            m_Heap.Deallocate(piece);
    }
    void* Allocate(size_t size, size_t alignment) override
    {
        void* piece = m_Heap.Allocate(size, alignment);
        if (piece)
            m_Pieces.push_back(piece);
        return piece;
    }
    void Deallocate(void*) override {}

private:
    kinetra::memory::KinetraAllocator m_Heap{kMemAnimation};
    std::vector<void*> m_Pieces;
};

void Evaluate(const kinetra::Skeleton& skeleton, const kinetra::SkeletonPose& pose, kinetra::memory::Allocator& allocator)
{
    kinetra::SkeletonPose* global = kinetra::NewPose(skeleton.m_NodeCount, allocator);
    if (!global)
        return;
    kinetra::PoseToGlobal(skeleton, pose, *global);
    if (skeleton.m_NodeCount)
        kinetra::ChainToLocal(skeleton, *global, *global, static_cast<int32_t>(skeleton.m_NodeCount - 1), 0);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&Quiet);
    if (size < 1)
        return 0;
    PieceAllocator allocator;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 4)
    {
        case 0:
        {
            kinetra::Skeleton skeleton;
            kinetra::BlobStreamRead(skeleton, bytes, length, allocator);
            if (kinetra::ValidateSkeleton(skeleton, "fuzzed"))
                if (kinetra::SkeletonPose* pose = kinetra::NewPose(skeleton.m_NodeCount, allocator))
                    Evaluate(skeleton, *pose, allocator);
            break;
        }
        case 1:
        {
            kinetra::SkeletonPose pose;
            kinetra::BlobStreamRead(pose, bytes, length, allocator);
            break;
        }
        case 2:
        {
            kinetra::Human human;
            kinetra::BlobStreamRead(human, bytes, length, allocator);
            if (kinetra::ValidateHuman(human))
                Evaluate(*human.m_Skeleton, *human.m_SkeletonPose, allocator);
            break;
        }
        default:
        {
            kinetra::AvatarConstant avatar;
            if (data[0] & 4)
            {
                kinetra::BlobAllocatorScope scope(allocator);
                ReadValueFromMemory(avatar, bytes, length);
            }
            else
                kinetra::BlobStreamRead(avatar, bytes, length, allocator);
            if (kinetra::ValidateAvatarConstant(avatar) && avatar.m_AvatarSkeletonPose.Get())
                Evaluate(*avatar.m_AvatarSkeleton, *avatar.m_AvatarSkeletonPose, allocator);
            break;
        }
    }
    return 0;
}
