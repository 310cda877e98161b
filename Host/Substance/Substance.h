#pragma once
// The procedural-material kit: a linker that joins graph assemblies into one linked binary (renumbering
// identifiers that collide, with a callback per change), shuffles outputs from channels of others and bakes
// constant inputs; and a renderer handle over a linked binary that takes input values and wanted outputs and
// computes them on start, handing each one to the output callback; an image input's pixels are asked of the
// image callback during the start that reads them. Every operation answers 0 or an error code; any
// operation can be told to fail once (SubstanceKitFailNext). No engine headers.
//
// Assembly text, one item a line ("#" starts a comment):
//   graph <name>
//   input <identifier> <name> <kit type>        kit types as the engine's input records: 0-3 floats,
//                                               4 int, 5 image, 6 string, 8-10 int vectors
//   output <identifier> <name>
// A linked binary is the same text: every graph's items with their final identifiers, the shuffled outputs
// ("shuffle <identifier> <format> <mips> <source identifier>x4") and the constants ("constant <id> <v>x4"),
// then "select <identifier>..." when outputs were selected.
//
// Threads: a linker or render handle is used by one thread at a time.
#include <cstddef>
#include <cstdint>

enum SubstanceKitError : uint32_t
{
    kSubstanceOk = 0,
    kSubstanceErrorInvalid = 1,  // a null or unknown argument
    kSubstanceErrorSyntax = 2,   // an assembly line the linker cannot read
    kSubstanceErrorIndex = 3,    // past the last input
    kSubstanceErrorNoOutput = 4, // an identifier that names no output
    kSubstanceErrorForced = 99,  // the failure a test asked for
};

struct SubstanceLinkerContext;
struct SubstanceLinkerHandle;
struct SubstanceContext;
struct SubstanceHandle;

// Kind 0: an output identifier changed; kind 1: an input identifier changed.
typedef void (*SubstanceLinkerIdentifierCallback)(void* user, uint32_t kind, uint32_t oldIdentifier, uint32_t newIdentifier);
// A computed output: its identifier and RGBA8 texels (width x height x 4 bytes, from the allocation callback;
// the receiver owns them).
typedef void (*SubstanceOutputCallback)(SubstanceHandle* handle, uint32_t outputIdentifier, void* texels, uint32_t width, uint32_t height,
    uint32_t pixelFormat, uint32_t mipCount, void* user);
typedef void* (*SubstanceAllocateCallback)(size_t size, size_t alignment);

// An image input's value: the caller's description of its pixels (RGBA8 rows, top row first), read by
// the start that uses it, right after the image callback had its chance to fill it. user is the caller's.
struct SubstanceTextureInput
{
    const uint8_t* texels;
    uint32_t width;
    uint32_t height;
    uint32_t pixelFormat; // 0: RGBA8
    uint32_t mipCount;
    uint64_t user;
};
static_assert(sizeof(SubstanceTextureInput) == 32, "an image description is 32 bytes");
// Called during a start, once per image input pushed since the last flush, in input order; it fills the
// description (pixels that stay alive until the start returns).
typedef void (*SubstanceImageCallback)(SubstanceHandle* handle, uint32_t inputIndex, SubstanceTextureInput* image, void* user);

struct SubstanceChannel
{
    uint32_t sourceOutput;
    uint32_t sourceChannel;
    float levelLow;
    float levelHigh;
};
struct SubstanceChannelDescription
{
    SubstanceChannel channels[4];
    uint32_t levelsUsed;
};

struct SubstanceInputDesc
{
    uint32_t identifier;
    uint32_t kitType;
};

struct SubstanceHardwareResources
{
    uint8_t processors[32]; // 9 usable, 1 not
    uint64_t memoryBudget;
};

uint32_t substanceLinkerContextInit(SubstanceLinkerContext** context, uint32_t version, uint32_t platform);
uint32_t substanceLinkerContextSetCallback(SubstanceLinkerContext* context, uint32_t kind, SubstanceLinkerIdentifierCallback callback);
uint32_t substanceLinkerContextRelease(SubstanceLinkerContext* context);
uint32_t substanceLinkerHandleInit(SubstanceLinkerHandle** handle, SubstanceLinkerContext* context);
// The callback's user pointer for this linker's identifier changes.
uint32_t substanceLinkerHandleSetUser(SubstanceLinkerHandle* handle, void* user);
uint32_t substanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* bytes, size_t size);
uint32_t substanceLinkerHandleShuffleOutput(SubstanceLinkerHandle* handle, uint32_t* newIdentifier, uint32_t pixelFormat, uint32_t mipCount, uint32_t mode,
    const SubstanceChannelDescription* description);
uint32_t substanceLinkerHandleSetConstantInput(SubstanceLinkerHandle* handle, uint32_t identifier, const int32_t values[4]);
// Mode 2 clears the selection (identifier unused), mode 1 selects one output.
uint32_t substanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, uint32_t mode, uint32_t identifier);
// The binary stays the linker's until the linker is released.
uint32_t substanceLinkerHandleLink(SubstanceLinkerHandle* handle, const uint8_t** binary, size_t* size);
uint32_t substanceLinkerHandleRelease(SubstanceLinkerHandle* handle);

uint32_t substanceContextInit(SubstanceContext** context, SubstanceOutputCallback outputs, SubstanceImageCallback images, SubstanceAllocateCallback allocate,
    void* user);
uint32_t substanceContextRelease(SubstanceContext* context);
// size 0: the binary is zero-terminated text. The binary must outlive the handle.
uint32_t substanceHandleInit(SubstanceHandle** handle, SubstanceContext* context, const uint8_t* binary, size_t size, void* reserved);
uint32_t substanceHandleRelease(SubstanceHandle* handle);
uint32_t substanceHandleGetInputDesc(SubstanceHandle* handle, uint32_t index, SubstanceInputDesc* description);
// flags 0x800: a hint (value may be null). value: 4 floats for kit types 0-3, 4 int32 for 4 and 8-10, a
// zero-terminated 32-bit text for 6, a SubstanceTextureInput for 5 (kept by pointer until the flush).
uint32_t substanceHandlePushSetInput(SubstanceHandle* handle, uint32_t flags, uint32_t index, uint32_t kitType, const void* value, void* reserved);
// flags 2 (or 0x802 as hints): identifiers to compute at the next start.
uint32_t substanceHandlePushOutputs(SubstanceHandle* handle, uint32_t flags, const uint32_t* identifiers, uint32_t count, uint32_t reserved);
// Computes every pushed (non-hint) output, each through the output callback, before returning.
uint32_t substanceHandleStart(SubstanceHandle* handle, uint32_t flags);
uint32_t substanceHandleFlush(SubstanceHandle* handle);
uint32_t substanceHandleSwitchHard(SubstanceHandle* handle, uint32_t mode, const SubstanceHardwareResources* resources, void* reserved, uint32_t flags);
// What the last SwitchHard applied (for tests).
const SubstanceHardwareResources* substanceHandleGetResources(SubstanceHandle* handle);
// The binary size the handle was made with (for tests).
size_t substanceHandleGetInitSize(SubstanceHandle* handle);

// The next call of the named operation (its name as above) answers code without doing anything.
void SubstanceKitFailNext(const char* operation, uint32_t code);
void SubstanceKitResetFailures();
// The next link reports this size for its binary (a binary larger than memory); reset with the failures.
void SubstanceKitReportNextLinkSize(size_t size);
// The texel a computed output has at (x, y), channel c: what start writes, for checking results. inputSum
// adds up every pushed value's components and, per image input, the four bytes of its first texel / 255.
uint8_t SubstanceKitTexel(uint32_t outputIdentifier, const float inputSum, uint32_t x, uint32_t y, uint32_t channel);
