#pragma once
// The transfer flag word (set by whoever starts a transfer) and the per-field meta flags.
#include <cstdint>

typedef uint32_t TransferInstructionFlags;
typedef uint32_t TransferMetaFlags;

enum : TransferInstructionFlags
{
    kNoTransferInstructionFlags = 0,
    // References travel as (file index, local identifier) and resolve through the persistent manager.
    kReadWriteFromSerializedFile = 0x1,
    // JSON kinds skip fields whose meta flags hold kJsonSkipMetaFlag.
    kJsonSkipFlaggedFields = 0x2,
    // No after-deserialize callbacks for managed objects read from JSON.
    kDontInvokeAfterDeserialize = 0x80,
    // A player build writes the values it bakes into stored padding (the engine's own writes leave it zero).
    kWriteBuildBakedValues = 0x100,
    // Stored values are big-endian; the converting reader swaps what it reads.
    kSwapEndianess = 0x200,
    // A texture read with it keeps room for its pixels on the CPU even when it is not readable.
    kKeepTextureData = 0x400,
    // In-memory copies leave the hierarchy links (m_Component, m_GameObject) out of every kind.
    kIgnoreHierarchyLinks = 0x4000,
    // Typed references preallocate their targets through the persistent manager instead of loading them.
    kPreallocateReferencedObjects = 0x800000,
    // A walk that only collects references (unloading unused assets): compressed clips leave their
    // compressed rotation curves out of it.
    kTransferDependencyTracking = 0x2000000,
    // Set for the two built-in resource files.
    kBuiltinResourceFile = 0x1000000,
};

enum : TransferMetaFlags
{
    kNoTransferMetaFlags = 0,
    // Internal part of a composite value (the array inside a string, the halves of a reference).
    kTransferInternalPart = 0x1,
    kJsonBoolMetaFlag = 0x100,
    // Strong reference: reference collection follows it.
    kStrongPPtrMetaFlag = 0x40,
    kAlignBytesFlag = 0x4000,
    kAnyChildUsesAlignBytesFlag = 0x8000,
    kJsonSkipMetaFlag = 0x80000,
    kJsonSmallRecordMetaFlag = 0x200000,
    kJsonHex64MetaFlag = 0x1000000,
    kJsonCharMetaFlag = 0x2000000,
};

// The platform a stream is written for; -2 is the running platform.
enum : int32_t
{
    kBuildTargetRunningPlatform = -2,
};
