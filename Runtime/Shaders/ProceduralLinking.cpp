/*
 * Links the graphs of several generation records into one binary, opens a render handle on it, and
 * later drives that handle to render each record's textures. PackSubstances fills each record's
 * linked identifiers through the linker callback and ShuffleOutputs, then gives the records that
 * pass counted references to one LinkedSubstanceHandle. GenerateRecord needs that handle: it
 * switches the memory budget, pushes inputs and outputs, and starts the kit, which answers through
 * OnImage and OnOutput. Setting an input value just marks flags that the next generation reads.
 * The record being linked is a plain static pointer, so linking has to run one call at a time.
 */
#include "Runtime/Shaders/ProceduralLinking.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/GfxDevice/utilities/UTFConversion.h"

namespace
{
// The record whose graph the linker is processing: identifier changes land in it.
ProceduralGenerationRecord* s_BeingLinked = nullptr;
// The handle that has the active memory budget; a handle's last release takes itself out.
std::atomic<LinkedSubstanceHandle*> s_BudgetHolder{nullptr};
// A hook that returns true takes over a handle whose last reference is gone, and
// DestroyLinkedHandle is then not called by the release.
std::atomic<LinkedHandleReleaseHook> s_ReleaseHook{nullptr};
std::atomic<void*> s_ReleaseHookUser{nullptr};

// With kProceduralBakedSizeAndSeed set, these two inputs become constants of the linked binary.
// PushInputs then sends no value for them, and PackSubstances accepts their absence from the
// binary's input list.
bool IsBakedInput(const ProceduralInputRecord& input) { return input.name == "$outputsize" || input.name == "$randomseed"; }

// PackSubstances skips a record marked this way, and GenerateRecord returns true for it without
// doing any work.
void Fail(ProceduralGenerationRecord& record) { record.flags |= kProceduralFailed; }
void FailAll(const std::vector<ProceduralGenerationRecord*>& records)
{
    for (ProceduralGenerationRecord* record : records)
        Fail(*record);
}

// Formats 32 and 33 share one kit format, and a format not listed here gives 0.
uint32_t KitPixelFormat(int32_t engineFormat)
{
    switch (engineFormat)
    {
    case 10: return 1;
    case 12: return 17;
    case 19: return 80;
    case 20: return 64;
    case 32:
    case 33: return 7;
    case 34: return 11;
    default: return 0;
    }
}

// Owns the linker context and handle for one scope. Both pointers start null, so the destructor
// also copes with an Open that stopped partway.
struct Linker
{
    SubstanceLinkerContext* context = nullptr;
    SubstanceLinkerHandle* handle = nullptr;
    // The steps run in order and stop at the first failure. The callback is registered before the
    // handle exists, so it is in place for every assembly pushed later.
    bool Open()
    {
        return substanceLinkerContextInit(&context, 65537, 27) == 0 && substanceLinkerContextSetCallback(context, 4, &OnLinkerIdentifierChange) == 0 &&
            substanceLinkerHandleInit(&handle, context) == 0;
    }
    ~Linker()
    {
        // The handle was made from the context, so it has to go first.
        if (handle)
            substanceLinkerHandleRelease(handle);
        if (context)
            substanceLinkerContextRelease(context);
    }
};

// Identifiers not known yet come from a render handle over the graph linked alone. False when the linker
// fails; a render handle that cannot be made leaves them as they are.
bool ReadInputIdentifiers(SubstanceContext* kit, ProceduralGenerationRecord& record)
{
    // The linked binary is used in place and not copied, so this linker must outlive the render
    // handle. That holds because the render handle is released before the function returns.
    Linker linker;
    const uint8_t* binary = nullptr;
    size_t size = 0;
    const std::vector<uint8_t> none;
    // A record without a package pushes zero bytes instead of reading through a null pointer.
    const std::vector<uint8_t>& assembly = record.package ? record.package->assembly : none;
    ProceduralGenerationRecord* previous = s_BeingLinked;
    s_BeingLinked = nullptr; // the graph alone collides with nothing
    const bool linked = linker.Open() && substanceLinkerHandlePushAssemblyMemory(linker.handle, assembly.data(), assembly.size()) == 0 &&
        substanceLinkerHandleLink(linker.handle, &binary, &size) == 0;
    // Restored before the result is tested, so a failed link also leaves the caller's record in
    // place.
    s_BeingLinked = previous;
    if (!linked)
        return false;
    SubstanceHandle* render = nullptr;
    if (substanceHandleInit(&render, kit, binary, size, nullptr) != 0)
        return true;
    for (ProceduralInputRecord& input : record.inputs)
    {
        SubstanceInputDesc desc;
        // Here kitIndex is a position among the inputs of the graph linked alone. PackSubstances
        // later replaces it with the position in the shared binary.
        if (input.kitIndex >= 0 && substanceHandleGetInputDesc(render, static_cast<uint32_t>(input.kitIndex), &desc) == 0)
            input.identifier = desc.identifier;
    }
    substanceHandleRelease(render);
    return true;
}
} // namespace

// Called by the linker when it renumbers an identifier, with kind 0 for outputs and 1 for inputs.
// Matching uses the graph's own identifier, not the linked one: if graph output 100 is renumbered
// to 205, its linked identifier becomes 205 while lookups by 100 keep working. Without a current
// record the change is dropped.
void OnLinkerIdentifierChange(void*, uint32_t kind, uint32_t oldIdentifier, uint32_t newIdentifier)
{
    ProceduralGenerationRecord* record = s_BeingLinked;
    if (record == nullptr)
        return;
    if (kind == 0)
    {
        for (ProceduralOutputRecord& output : record->outputs)
        {
            // An output can be the target itself or borrow its alpha from the target, so both are
            // tested. The loop runs on after a match because several outputs may share one alpha
            // source.
            if (output.GraphIdentifier() == oldIdentifier)
                output.SetLinkedIdentifier(newIdentifier);
            if (output.AlphaGraphIdentifier() == oldIdentifier)
                output.SetAlphaLinkedIdentifier(newIdentifier);
        }
    }
    else if (kind == 1)
    {
        for (ProceduralInputRecord& input : record->inputs)
            if (input.identifier == oldIdentifier)
            {
                input.linkedIdentifier = newIdentifier;
                break;
            }
    }
}

// Has the linker derive from each output a new one with its channels arranged for the engine, and
// makes that the output's linked identifier. It must run after the assembly push, when the linked
// identifiers are final. Returns 0, or the first linker error, in which case earlier outputs are
// already switched over.
uint32_t ShuffleOutputs(SubstanceLinkerHandle* linker, ProceduralGenerationRecord& record)
{
    for (ProceduralOutputRecord& output : record.outputs)
    {
        const uint32_t u = output.LinkedIdentifier();
        // Kept because PackSubstances selects outputs in the linker by the identifier they had
        // before the shuffle.
        output.identifierBeforeShuffling = u;
        SubstanceChannelDescription d = {};
        // Each entry holds a source output, a channel of it, and the levels for that channel's low
        // and high end: 0 and 1 keep the channel, 1 and 0 reverse it.
        SubstanceChannel rgba[4];
        if (output.usage == 4)
        {
            // Levels are switched on because the second channel is reversed. For this usage and
            // usage 3 the alpha source settings are ignored.
            d.levelsUsed = 1;
            rgba[0] = {u, 0, 0, 1};
            rgba[1] = {u, 1, 1, 0};
            rgba[2] = {u, 2, 0, 1};
            rgba[3] = {u, 3, 0, 1};
        }
        else if (output.usage == 3)
        {
            d.levelsUsed = 1;
            // Equal levels make a channel constant, so the first and third hold 1. The source's
            // channel 0 moves to alpha and its channel 1 is reversed.
            rgba[0] = {u, 1, 1, 1};
            rgba[1] = {u, 1, 1, 0};
            rgba[2] = {u, 1, 1, 1};
            rgba[3] = {u, 0, 0, 1};
        }
        else
        {
            // The alpha source's identifier is stored apart from that output's own linked
            // identifier, so it still names the unshuffled output even if this loop has already
            // shuffled it. A missing alpha source falls back to the output itself.
            const uint32_t alpha = output.alphaSource != 0 && output.AlphaLinkedIdentifier() != 0 ? output.AlphaLinkedIdentifier() : u;
            const uint32_t alphaChannel = output.alphaSourceIsGrayscale ? 0u : 3u;
            d.levelsUsed = output.alphaSourceIsInverted ? 1u : 0u;
            rgba[0] = {u, 0, 0, 1};
            rgba[1] = {u, 1, 0, 1};
            rgba[2] = {u, 2, 0, 1};
            // With a grayscale, inverted alpha source 42 this gives {42, 0, 1, 0}: channel 0 of
            // output 42, reversed.
            rgba[3] = {alpha, alphaChannel, output.alphaSourceIsInverted ? 1.0f : 0.0f, output.alphaSourceIsInverted ? 0.0f : 1.0f};
        }
        // Engine format 5 keeps alpha first.
        if (output.engineFormat == 5)
        {
            // KitPixelFormat returns 0 for this format as for other unlisted ones, so the order of
            // the channels is what sets it apart.
            d.channels[0] = rgba[3];
            d.channels[1] = rgba[0];
            d.channels[2] = rgba[1];
            d.channels[3] = rgba[2];
        }
        else
            std::copy(rgba, rgba + 4, d.channels);
        uint32_t shuffled = 0;
        // A negative mip count is raised to 0 first, since the unsigned conversion would turn it
        // into a huge number.
        if (const uint32_t code = substanceLinkerHandleShuffleOutput(linker, &shuffled, KitPixelFormat(output.engineFormat),
                static_cast<uint32_t>(std::max(output.mipmaps, 0)), 2, &d))
            return code;
        output.SetLinkedIdentifier(shuffled);
        // This output now contains another output's pixels, so an input that alters the alpha
        // source alters this one too. If output 10 takes alpha from 20, an input listing {20} ends
        // up with {10, 20}, and changing it renders both.
        if (output.alphaSource != 0)
            for (ProceduralInputRecord& input : record.inputs)
                if (input.alteredOutputs.count(output.AlphaGraphIdentifier()))
                    input.alteredOutputs.insert(output.GraphIdentifier());
    }
    return 0;
}

// The old block is freed before the new one is taken over, hence the self-assignment test. The
// source is emptied so that the block keeps a single owner.
SubstanceBytes& SubstanceBytes::operator=(SubstanceBytes&& other) noexcept
{
    if (this != &other)
    {
        Free();
        m_Data = other.m_Data;
        m_Size = other.m_Size;
        other.m_Data = nullptr;
        other.m_Size = 0;
    }
    return *this;
}

// The old block is freed first, so bytes must not point into it and the old content is lost even
// when the allocation fails. Size 0 succeeds and leaves a null pointer.
bool SubstanceBytes::Assign(const uint8_t* bytes, size_t size)
{
    Free();
    if (size == 0)
        return true;
    m_Data = static_cast<uint8_t*>(AllocateWithLabel(size, 32, kMemSubstance, kAllowFailure, __FILE__, __LINE__));
    if (m_Data == nullptr)
        return false;
    memcpy(m_Data, bytes, size);
    m_Size = size;
    return true;
}

// Resetting both fields makes a second call harmless.
void SubstanceBytes::Free()
{
    if (m_Data)
        FreeWithLabel(m_Data, kMemSubstance);
    m_Data = nullptr;
    m_Size = 0;
}

// Refuses to replace an existing entry, because handles marked packageOwned point straight into
// the saved bytes.
bool SaveLinkedBinaryInPackage(ProceduralPackageData& package, const std::string& graphName, const uint8_t* binary, size_t size)
{
    if (package.savedBinaries.count(graphName))
    {
        WarningString("Trying to save linked substance data to a package that already has it");
        return false;
    }
    // The copy is finished before it enters the map, so a failed allocation leaves no empty entry
    // that a later pack would take for a saved binary.
    SubstanceBytes copy;
    if (!copy.Assign(binary, size))
    {
        WarningString("Could not allocate memory for a Substance package linked data");
        return false;
    }
    package.savedBinaries.emplace(graphName, std::move(copy));
    return true;
}

// Builds the handle in labelled memory, so it must end through DestroyLinkedHandle and not through
// delete. PackSubstances relies on a fresh handle already holding one reference for its creator.
// Returns null when memory runs out.
LinkedSubstanceHandle* NewLinkedSubstanceHandle()
{
    void* block = AllocateWithLabel(sizeof(LinkedSubstanceHandle), 32, kMemSubstance, kAllowFailure, __FILE__, __LINE__);
    return block ? new (block) LinkedSubstanceHandle() : nullptr;
}

void SetLinkedHandleReleaseHook(LinkedHandleReleaseHook hook, void* user)
{
    // The user pointer is stored first, so a thread that sees a newly set hook also finds its user
    // pointer in place.
    s_ReleaseHookUser.store(user);
    s_ReleaseHook.store(hook);
}

// fetch_sub returns the count before the decrement, so 1 means this was the last reference: with
// two holders the first call reads 2 and leaves, the second reads 1 and goes on. The
// acquire-release order makes the other holders' writes visible before destruction. Null is
// accepted.
void ReleaseLinkedHandle(LinkedSubstanceHandle* handle)
{
    if (handle == nullptr || handle->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (LinkedHandleReleaseHook hook = s_ReleaseHook.load())
        if (hook(handle, s_ReleaseHookUser.load()))
            return;
    DestroyLinkedHandle(handle);
}

// Does not look at the reference count, so it may be called just once, after the last reference
// has gone.
void DestroyLinkedHandle(LinkedSubstanceHandle* handle)
{
    // A failed compare-exchange writes the current holder into its first argument. The local copy
    // takes that write, so handle still points at the block being destroyed.
    LinkedSubstanceHandle* expected = handle;
    s_BudgetHolder.compare_exchange_strong(expected, nullptr);
    // The kit reads the binary for as long as the render handle lives.
    if (handle->render)
        substanceHandleRelease(handle->render);
    handle->~LinkedSubstanceHandle();
    FreeWithLabel(handle, kMemSubstance);
}

// Serves both as the kit's allocation callback and as the allocator of ProceduralPixelBlock, so
// pixels from either source can be freed the same way. A requested alignment of 4 is raised to 16,
// while 64 stays as it is. Failure is logged and returned as null.
void* OnMalloc(size_t size, size_t alignment)
{
    void* block = AllocateWithLabel(size, alignment < 16 ? 16 : alignment, kMemSubstance, kAllowFailure, __FILE__, __LINE__);
    if (block == nullptr)
        ErrorStringFormat("Could not allocate %d bytes in OnMalloc (SubstanceSystem)", static_cast<int32_t>(size));
    return block;
}

// Drops the old pixels first, so the block is empty after a failure. The new bytes are
// uninitialised and the caller has to fill them.
bool ProceduralPixelBlock::Allocate(size_t size)
{
    clear();
    if (size == 0)
        return true;
    uint8_t* block = static_cast<uint8_t*>(OnMalloc(size, 16));
    if (block == nullptr)
        return false;
    Adopt(block, size);
    return true;
}

// Takes ownership of a block that must come from the Substance memory label, since the deleter
// frees it there. Copies of this object share the same pixels through the counted pointer. A null
// block forces the size to 0.
void ProceduralPixelBlock::Adopt(void* block, size_t size)
{
    m_Block.reset(static_cast<uint8_t*>(block), [](uint8_t* p) { ORVIX_FREE(kMemSubstance, p); });
    m_Size = block ? size : 0;
}

// A failed allocation is not reported; the block is then simply empty.
void ProceduralPixelBlock::assign(size_t size, uint8_t value)
{
    if (Allocate(size) && size != 0)
        memset(data(), value, size);
}

void ProceduralPixelBlock::assign(const uint8_t* first, const uint8_t* last)
{
    // The size is taken before Allocate lets go of the current pixels, and the range must not
    // depend on this block to stay alive.
    const size_t size = static_cast<size_t>(last - first);
    if (Allocate(size) && size != 0)
        memcpy(data(), first, size);
}

// Always moves to a fresh block, so other copies that share the old pixels do not change. Growing
// from 8 to 12 bytes keeps 8 and zeroes 4; shrinking from 12 to 8 keeps the first 8. If the
// allocation fails the block ends up empty.
void ProceduralPixelBlock::resize(size_t size)
{
    // This copy holds a reference that keeps the old pixels alive when Allocate clears the block.
    const ProceduralPixelBlock old = *this;
    if (!Allocate(size) || size == 0)
        return;
    const size_t kept = std::min(size, old.size());
    if (kept != 0)
        memcpy(data(), old.data(), kept);
    memset(data() + kept, 0, size - kept);
}

bool ProceduralPixelBlock::operator==(const ProceduralPixelBlock& other) const
{
    // Two empty blocks are equal, and the size test keeps memcmp away from their null pointers.
    return m_Size == other.m_Size && (m_Size == 0 || memcmp(data(), other.data(), m_Size) == 0);
}

// Works in stages: push and shuffle each record, select outputs, link once, open the render
// handle, then match inputs. A problem with one record fails that record alone, while a failure of
// a shared step fails the whole batch. A record that drops out keeps the linked handle it had
// before.
void PackSubstances(SubstanceContext* kit, const std::vector<ProceduralGenerationRecord*>& records)
{
    Linker linker;
    if (!linker.Open())
    {
        ErrorString("Failed to initialize substance linker");
        FailAll(records);
        return;
    }
    std::vector<ProceduralGenerationRecord*> batch;
    for (ProceduralGenerationRecord* record : records)
    {
        if ((record->flags & kProceduralFailed) || record->loadingBehaviour == kProceduralBakeAndDiscard)
            continue;
        // Set before the push, because the callback writes renumbered identifiers into this record
        // while its assembly goes in.
        s_BeingLinked = record;
        // Clears what an earlier link left behind. The callback reports changes alone, so
        // identifiers that do not collide must already hold their final value.
        for (ProceduralOutputRecord& output : record->outputs)
            output.SetLinkedIdentifier(output.GraphIdentifier());
        // A zero in the first input stands for the whole list not having been read. One successful
        // read fills all of them, so later packs skip this step.
        if (!record->inputs.empty() && record->inputs[0].identifier == 0 && !ReadInputIdentifiers(kit, *record))
        {
            ErrorStringObject("Failed to initialize substance linker", record->material);
            Fail(*record);
            continue;
        }
        // Has to follow the identifier read, which supplies the values, and precede the push,
        // which may change them.
        for (ProceduralInputRecord& input : record->inputs)
            input.linkedIdentifier = input.identifier;
        for (ProceduralOutputRecord& output : record->outputs)
            output.SetAlphaLinkedIdentifier(output.AlphaGraphIdentifier());
        // One push brings in every graph of the package. Records for graphs A and B of one package
        // need a single push; a further record for A finds its name in pushedGraphs and pushes the
        // assembly again to get its own copy.
        ProceduralPackageData* package = record->package.get();
        // A graph pushed again collides with its first copy; the linker renumbers through the callback.
        if (package && (!package->pushed || package->pushedGraphs.count(record->graphName)))
        {
            if (substanceLinkerHandlePushAssemblyMemory(linker.handle, package->assembly.data(), package->assembly.size()) != 0)
            {
                ErrorStringObject("Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)", record->material);
                Fail(*record);
                continue;
            }
            package->pushed = true;
        }
        if (package)
            package->pushedGraphs.insert(record->graphName);
        // A record that fails here has its assembly in the linker already, but it stays out of the
        // batch, so its outputs are not selected below.
        if (const uint32_t code = ShuffleOutputs(linker.handle, *record))
        {
            ErrorStringFormat("Failed to pack substance (ShuffleOutputs, %d)", static_cast<int32_t>(code));
            Fail(*record);
            continue;
        }
        if (record->flags & kProceduralBakedSizeAndSeed)
            for (const ProceduralInputRecord& input : record->inputs)
            {
                if (!IsBakedInput(input))
                    continue;
                // The constants are set as integers, so the float values lose any fraction.
                const int32_t values[4] = {static_cast<int32_t>(input.value[0]), static_cast<int32_t>(input.value[1]), static_cast<int32_t>(input.value[2]),
                    static_cast<int32_t>(input.value[3])};
                if (substanceLinkerHandleSetConstantInput(linker.handle, input.linkedIdentifier, values) != 0)
                    break;
            }
        batch.push_back(record);
    }
    // The loop's early exits leave the pointer set, so it is cleared here for all paths and no
    // later change can land in the last record.
    s_BeingLinked = nullptr;
    // The pushed marks belong to this linker: every way out clears them, or the package's next batch would
    // skip pushing its assembly.
    struct ClearPushed
    {
        // Refers to the caller's full list and not to the batch, since a record that failed after
        // its push has marked its package too.
        const std::vector<ProceduralGenerationRecord*>& records;
        bool done = false;
        void Now()
        {
            for (ProceduralGenerationRecord* record : records)
                if (record->package)
                {
                    record->package->pushed = false;
                    record->package->pushedGraphs.clear();
                }
            // Keeps the destructor from clearing a second time after the explicit call that
            // follows a successful link.
            done = true;
        }
        ~ClearPushed()
        {
            if (!done)
                Now();
        }
    } clearPushed{records};

    if (!batch.empty())
    {
        // This call concerns the linker as a whole, so its failure fails every record left. The
        // calls below are per output and cost one record each.
        if (substanceLinkerHandleSelectOutputs(linker.handle, 2, 0) != 0)
        {
            ErrorString("Failed to pack substances (substanceLinkerHandleSelectOutputs)");
            FailAll(batch);
            batch.clear();
        }
        // Walking backwards lets erase remove entry i without shifting entries still to be
        // visited. An empty batch ends the loop at once.
        for (size_t i = batch.size(); i-- > 0;)
            for (const ProceduralOutputRecord& output : batch[i]->outputs)
                if (const uint32_t code = substanceLinkerHandleSelectOutputs(linker.handle, 1, output.identifierBeforeShuffling))
                {
                    ErrorStringFormat("Failed to pack substance (Substance_Linker_Select_Select, %d)", static_cast<int32_t>(code));
                    // Must come before the erase, after which batch[i] is a different record or
                    // past the end.
                    Fail(*batch[i]);
                    batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
    }
    if (batch.empty())
        return;

    ProceduralGenerationRecord& first = *batch.front();
    // This reference belongs to the function itself. It keeps the handle alive while records take
    // theirs, and each exit below has to release it.
    LinkedSubstanceHandle* handle = NewLinkedSubstanceHandle();
    if (handle == nullptr)
    {
        ErrorString("Could not allocate memory for Substance data (PackSubstances)");
        FailAll(batch);
        return;
    }
    // The saved binary is filed under one graph name, so it is kept just for a batch that holds
    // that graph alone.
    const bool single = batch.size() == 1 && (first.flags & kProceduralKeepLinkedInPackage) && first.package;
    // No link happens in this case, but the loop above has still set the linked identifiers, and
    // they must match those inside the saved binary.
    if (single && first.package->savedBinaries.count(first.graphName))
    {
        const SubstanceBytes& saved = first.package->savedBinaries[first.graphName];
        handle->binary = saved.data();
        handle->binarySize = saved.size();
        handle->packageOwned = true;
    }
    else
    {
        const uint8_t* binary = nullptr;
        size_t size = 0;
        if (substanceLinkerHandleLink(linker.handle, &binary, &size) != 0)
        {
            ErrorStringObject("Failed to pack substances (substanceLinkerHandleLink)", first.material);
            FailAll(batch);
            ReleaseLinkedHandle(handle);
            return;
        }
        if (single && SaveLinkedBinaryInPackage(*first.package, first.graphName, binary, size))
        {
            // Points at the package's copy, since the linker's own buffer goes when this function
            // returns. The package has to outlive the handle as a result.
            const SubstanceBytes& saved = first.package->savedBinaries[first.graphName];
            handle->binary = saved.data();
            handle->binarySize = saved.size();
            handle->packageOwned = true;
        }
        else
        {
            if (single)
                WarningStringFormat("Failed to save SBSBIN data for material %s", first.graphName.c_str());
            // Reached for shared batches, and for a single one whose save failed. The render
            // handle reads the bytes long after the linker is gone, so the handle needs its own
            // copy.
            if (!handle->ownCopy.Assign(binary, size))
            {
                ErrorString("Could not allocate memory for Substance linked data");
                FailAll(batch);
                ReleaseLinkedHandle(handle);
                return;
            }
            handle->binary = handle->ownCopy.data();
            handle->binarySize = size;
        }
    }
    clearPushed.Now();
    // A package's saved binary goes without its size: the kit reads it up to its own end.
    if (substanceHandleInit(&handle->render, kit, handle->binary, handle->packageOwned ? 0 : handle->binarySize, nullptr) != 0)
    {
        // Stops DestroyLinkedHandle from releasing a render handle that was not made.
        handle->render = nullptr;
        ErrorStringObject("Failed to pack substances (substanceHandleInit)", first.material);
        FailAll(batch);
        ReleaseLinkedHandle(handle);
        return;
    }
    for (ProceduralGenerationRecord* record : batch)
    {
        bool accepted = true;
        for (ProceduralInputRecord& input : record->inputs)
        {
            // The index is found by walking the kit's inputs until it reports no more, comparing
            // linked identifiers. A remaining -1 means the binary has no such input, which is
            // accepted just for a baked size or seed.
            input.kitIndex = -1;
            SubstanceInputDesc desc;
            for (uint32_t index = 0; substanceHandleGetInputDesc(handle->render, index, &desc) == 0; ++index)
                if (desc.identifier == input.linkedIdentifier)
                {
                    input.kitIndex = static_cast<int32_t>(index);
                    break;
                }
            if (input.kitIndex < 0 && !((record->flags & kProceduralBakedSizeAndSeed) && IsBakedInput(input)))
                accepted = false;
        }
        if (!accepted)
        {
            ErrorStringObject("Failed to pack substances (SubstanceInputDesc)", record->material);
            Fail(*record);
            continue;
        }
        // Each accepted record holds one reference and one count of awaitingFirstResults, mirrored
        // by its own flag. Its earlier handle is let go at this point, which may destroy it.
        handle->references.fetch_add(1, std::memory_order_acq_rel);
        handle->awaitingFirstResults.fetch_add(1, std::memory_order_acq_rel);
        record->flags |= kProceduralAwaitingFirstResults;
        ReleaseLinkedHandle(record->linked);
        record->linked = handle;
    }
    // Gives up the function's own reference. If no record was accepted, this destroys the handle.
    ReleaseLinkedHandle(handle);
}

// Levels 0 to 2 give 64, 128 and 256 MiB, and level 3 gives 0, whether active or not. The active
// argument matters just for other levels, which get 64 MiB when active and a single byte when
// idle.
uint64_t SubstanceBudgetBytes(int32_t level, bool active)
{
    switch (level)
    {
    case 0: return 0x4000000ull;
    case 1: return 0x8000000ull;
    case 2: return 0x10000000ull;
    case 3: return 0;
    default: return active ? 0x4000000ull : 1;
    }
}

// Setting 1 marks one entry usable, setting 2 half the processors but at least one, and other
// settings all 32. With setting 2 and 6 processors, entries 0 to 2 become 9 and the remaining 29
// become 1. A processor count below 1 is treated as 1.
void SubstanceProcessorEntries(int32_t setting, int32_t processorCount, uint8_t entries[32])
{
    const int32_t count = std::max(processorCount, 1);
    const int32_t usable = setting == 1 ? 1 : setting == 2 ? std::max(count / 2, 1) : 32;
    for (int32_t i = 0; i < 32; ++i)
        entries[i] = i < usable ? 9 : 1;
}

// Picks the handle's active or idle level, switches the kit's resources, then starts the handle
// with them. A missing render handle counts as failure, and both failures are logged here, so
// callers may ignore the result.
bool SetSubstanceMemoryBudget(LinkedSubstanceHandle& handle, bool active, int32_t processorSetting, int32_t processorCount)
{
    SubstanceHardwareResources resources = {};
    SubstanceProcessorEntries(processorSetting, processorCount, resources.processors);
    resources.memoryBudget = SubstanceBudgetBytes(active ? handle.activeLevel : handle.idleLevel, active);
    if (!handle.render || substanceHandleSwitchHard(handle.render, 0, &resources, nullptr, 0) != 0)
    {
        ErrorString("Failed to set substance memory budget");
        return false;
    }
    if (substanceHandleStart(handle.render, 0) != 0)
    {
        ErrorString("Failed to update substance memory budget");
        return false;
    }
    return true;
}

// The kit keeps this object's address as its callback user pointer, so the generator must stay at
// the same address while the kit lives.
ProceduralGenerator::ProceduralGenerator() { substanceContextInit(&m_Kit, &OnOutput, &OnImage, &OnMalloc, this); }

ProceduralGenerator::~ProceduralGenerator()
{
    if (m_Kit)
        substanceContextRelease(m_Kit);
}

// Receives one rendered output while the kit runs and stores it under its engine texture. The
// callback owns the texels it is given, so those of an output that was not pushed are freed here.
void ProceduralGenerator::OnOutput(SubstanceHandle*, uint32_t output, void* texels, uint32_t width, uint32_t height, uint32_t format, uint32_t mips,
    void* user)
{
    ProceduralGenerator& self = *static_cast<ProceduralGenerator*>(user);
    // The kit reports the linked, shuffled identifier, which is why PushWantedOutputs keys
    // m_Pushed by it.
    auto pushed = self.m_Pushed.find(output);
    if (pushed != self.m_Pushed.end() && texels)
    {
        ProceduralGeneratedOutput& out = self.m_Generated[pushed->second.texture];
        // The kit's block (from OnMalloc) becomes the output's pixels.
        out.texels.Adopt(texels, static_cast<size_t>(width) * height * 4);
        out.width = width;
        out.height = height;
        out.pixelFormat = format;
        out.mipCount = mips;
    }
    else if (texels)
        ORVIX_FREE(kMemSubstance, texels);
}

// Supplies the pixels of an image input when the kit asks for them. The user field holds the index
// that PushInputs stored, and the record is known just while GenerateRecord has a start running.
void ProceduralGenerator::OnImage(SubstanceHandle*, uint32_t, SubstanceTextureInput* image, void* user)
{
    ProceduralGenerator& self = *static_cast<ProceduralGenerator*>(user);
    ProceduralGenerationRecord* record = self.m_Generating;
    // Emptied up front, so each early return below answers with an image that has no pixels.
    image->texels = nullptr;
    image->width = image->height = 0;
    if (record == nullptr || self.m_Images == nullptr || image->user >= record->inputImages.size())
        return;
    ProceduralInputImage& input = record->inputImages[static_cast<size_t>(image->user)];
    // The decoded image lives in the record and not on the stack, so the pixels stay valid after
    // this callback returns.
    if (!input.decoded)
        input.decoded = std::make_unique<Image>();
    self.m_Images->FetchImage(record->material, input.texture, *input.decoded);
    const Image& pixels = *input.decoded;
    // The kit reads tight RGBA8 rows.
    if (pixels.pixels == nullptr || pixels.format != kTexFormatRGBA32 || pixels.rowBytes != pixels.width * 4)
        return;
    // An image 64 texels wide gets here with rows of exactly 256 bytes; padded rows leave the
    // answer empty.
    image->texels = pixels.pixels;
    image->width = static_cast<uint32_t>(pixels.width);
    image->height = static_cast<uint32_t>(pixels.height);
    image->pixelFormat = 0;
    image->mipCount = 1;
}

// May be null, also for a moment while SwitchBudgetHolder is changing the holder.
LinkedSubstanceHandle* GetSubstanceBudgetHolder() { return s_BudgetHolder.load(); }

// Idles the previous holder before raising the new one, so two handles do not keep the active
// budget together. A null handle just idles the previous one.
void ProceduralGenerator::SwitchBudgetHolder(LinkedSubstanceHandle* handle)
{
    LinkedSubstanceHandle* previous = s_BudgetHolder.exchange(nullptr);
    // The render handles are compared as well, since idling one that the new holder also uses
    // would undo its active budget.
    if (previous && previous != handle && previous->render != (handle ? handle->render : nullptr))
        SetSubstanceMemoryBudget(*previous, false, m_ProcessorSetting, m_ProcessorCount);
    if (handle)
        SetSubstanceMemoryBudget(*handle, true, m_ProcessorSetting, m_ProcessorCount);
    s_BudgetHolder.store(handle);
}

// Runs twice per generation. The first round pushes values and collects the outputs they alter;
// the second, with hints set, announces inputs without values and clears the change and force
// flags. Clearing them in the first round would leave the second with nothing to announce.
void ProceduralGenerator::PushInputs(ProceduralGenerationRecord& record, bool& changed, bool hints, std::set<uint32_t>& wanted)
{
    SubstanceHandle* render = record.linked->render;
    size_t images = 0;
    for (ProceduralInputRecord& input : record.inputs)
    {
        // Image inputs are counted before any skip, so the index lines up with record.inputImages.
        // Input types 0, 5, 0, 5 give the images indices 0 and 1.
        const bool isImage = input.kitType == 5;
        const size_t imageIndex = images;
        if (isImage)
            ++images;
        const bool special = (record.flags & kProceduralBakedSizeAndSeed) && IsBakedInput(input);
        // A forced baked input is not skipped: no value is pushed for it, but its altered outputs
        // become wanted and the hint round clears its flag.
        const bool forced = (input.flags & kProceduralInputForce) != 0;
        if (forced)
            changed = true;
        else if (special)
            continue;
        if (hints)
        {
            if (input.flags & (kProceduralInputChanged | kProceduralInputHint))
            {
                if (!(input.flags & kProceduralInputNeverHint))
                    if (const uint32_t code = substanceHandlePushSetInput(render, 0x800, static_cast<uint32_t>(input.kitIndex), static_cast<uint32_t>(input.kitType),
                            nullptr, nullptr))
                        m_Errors.push_back({record.material, code, "Failed to apply substance input as hint"});
                changed = true;
                // The hint flag itself stays set, so such an input is announced on every
                // generation. The change flag goes even when kProceduralInputNeverHint suppressed
                // the push.
                input.flags &= ~kProceduralInputChanged;
            }
            if (forced)
            {
                changed = true;
                input.flags &= ~kProceduralInputForce;
            }
            continue;
        }
        // Image inputs go on even when unchanged, so the outputs they alter are wanted on each
        // generation.
        if (!(input.flags & kProceduralInputChanged) && !forced && !isImage)
            continue;
        if (!special)
        {
            uint32_t result = 0;
            const uint32_t index = static_cast<uint32_t>(input.kitIndex), type = static_cast<uint32_t>(input.kitType);
            if (input.kitType >= 0 && input.kitType <= 3)
                result = substanceHandlePushSetInput(render, 0, index, type, input.value, nullptr);
            else if (input.kitType == 4 || (input.kitType >= 8 && input.kitType <= 10))
            {
                // Values are stored as floats whatever the type, and integer types need a
                // converted copy. ConstrainInputValue has already rounded those set through
                // SetProceduralInputValue.
                const int32_t ints[4] = {static_cast<int32_t>(input.value[0]), static_cast<int32_t>(input.value[1]), static_cast<int32_t>(input.value[2]),
                    static_cast<int32_t>(input.value[3])};
                result = substanceHandlePushSetInput(render, 0, index, type, ints, nullptr);
            }
            else if (isImage)
            {
                if (imageIndex >= record.inputImages.size())
                {
                    m_Errors.push_back({record.material, 0, "Failed to apply substance input image"});
                    result = 0;
                }
                else
                {
                    // The kit asks for the pixels during the start; the description names the image input.
                    SubstanceTextureInput& description = record.inputImages[imageIndex].description;
                    // Carries the index back to OnImage, which uses it to find this same entry.
                    description.user = imageIndex;
                    result = substanceHandlePushSetInput(render, 0, index, type, &description, nullptr);
                }
            }
            else if (input.kitType == 6)
            {
                // UTF-8 to code points, zero-terminated; an invalid text pushes as empty.
                std::shared_ptr<SharedInputBuffer> buffer = MakeSharedInputBuffer(input.text.size() + 1);
                size_t count = 0;
                if (!UTF8ToUTF32(input.text.data(), input.text.size(), buffer->data(), &count))
                    count = 0;
                // UTF-8 has at least one byte per code point, so the byte count plus one was room
                // enough. A text of 6 bytes holding 5 code points starts with 7 units and shrinks
                // to 6, terminator included.
                buffer->resize(count + 1);
                (*buffer)[count] = 0;
                // The record keeps the buffer alive, so the text outlasts this call and is there
                // when the kit starts.
                input.textBuffer = buffer;
                result = substanceHandlePushSetInput(render, 0, index, type, buffer->data(), nullptr);
            }
            else
                m_Errors.push_back({record.material, 0, "Unsupported substance input type"});
            if (result != 0)
                m_Errors.push_back({record.material, 0, "Failed to apply substance input"});
        }
        wanted.insert(input.alteredOutputs.begin(), input.alteredOutputs.end());
    }
}

// Turns wanted graph identifiers into the linked ones the kit knows, leaving out outputs without a
// texture and those the cache supplied.
void ProceduralGenerator::PushWantedOutputs(ProceduralGenerationRecord& record, bool& changed, bool hints, std::set<uint32_t>& wanted,
    const std::set<uint32_t>& cached)
{
    // An output whose texture has no content yet is rendered even if no input changed.
    if (!hints)
        for (const ProceduralOutputRecord& output : record.outputs)
            if (output.texture != 0 && !output.present)
            {
                wanted.insert(output.GraphIdentifier());
                changed = true;
            }
    // The hint round rebuilds this map from the same wanted set, so results of outputs pushed in
    // the value round still find their entry.
    m_Pushed.clear();
    std::vector<uint32_t> identifiers;
    for (const ProceduralOutputRecord& output : record.outputs)
        if (output.texture != 0 && wanted.count(output.GraphIdentifier()) && !cached.count(output.GraphIdentifier()))
        {
            m_Pushed[output.LinkedIdentifier()] = output;
            identifiers.push_back(output.LinkedIdentifier());
        }
    // With nothing to render, an input change alone is no reason to start the kit, so changed is
    // withdrawn.
    if (identifiers.empty())
    {
        wanted.clear();
        changed = false;
        return;
    }
    if (const uint32_t code = substanceHandlePushOutputs(record.linked->render, hints ? 0x802u : 2u, identifiers.data(), static_cast<uint32_t>(identifiers.size()), 0))
        m_Errors.push_back({record.material, code, "Failed to apply substance texture outputs"});
}

// Returns true when the record is finished: already failed, fully served from the cache, or put
// through a start. Returns false when it has no render handle or nothing to compute. Kit errors
// during pushes and the start are collected in m_Errors and do not stop the sequence.
bool ProceduralGenerator::GenerateRecord(ProceduralGenerationRecord& record)
{
    m_Generated.clear();
    if (record.flags & kProceduralFailed)
        return true;
    std::set<uint32_t> cached;
    // On false, cached still names the outputs already supplied, and these are not pushed to the
    // kit.
    if (ReadCachedOutputs(record, cached))
    {
        for (ProceduralInputRecord& input : record.inputs)
            input.flags &= ~kProceduralInputForce;
        record.flags &= ~kProceduralRegenerateAll;
        return true;
    }
    if (!record.linked || !record.linked->render)
        return false;
    // Must come before the pushes, because setting a budget starts the handle and would otherwise
    // run with this record's inputs half prepared.
    SwitchBudgetHolder(record.linked);
    bool changed = false;
    std::set<uint32_t> wanted;
    // Remembered locally because the flag is cleared before the work begins.
    const bool all = (record.flags & kProceduralRegenerateAll) != 0;
    record.flags &= ~kProceduralRegenerateAll;
    PushInputs(record, changed, false, wanted);
    if (all || (record.flags & kProceduralReadable))
        for (const ProceduralOutputRecord& output : record.outputs)
            wanted.insert(output.GraphIdentifier());
    PushWantedOutputs(record, changed, false, wanted, cached);
    PushInputs(record, changed, true, wanted);
    PushWantedOutputs(record, changed, true, wanted, cached);
    // Comes after both output rounds, since each of them can set changed back to false.
    if (all)
        changed = true;
    if (!(record.flags & kProceduralReadable) && !changed)
    {
        // Inputs may already be queued on a handle that other records share, so they are flushed
        // before leaving.
        substanceHandleFlush(record.linked->render);
        return false;
    }
    // OnImage finds the record through this pointer, so it is set just around the start.
    m_Generating = &record;
    if (const uint32_t code = substanceHandleStart(record.linked->render, 0))
        m_Errors.push_back({record.material, code, "Failed to start substance computation"});
    m_Generating = nullptr;
    substanceHandleFlush(record.linked->render);
    WriteCachedOutputs(record, cached);
    return true;
}

// Puts the buffer object and its reference count in one labelled allocation. The units start at
// zero.
std::shared_ptr<SharedInputBuffer> MakeSharedInputBuffer(size_t units)
{
    return std::allocate_shared<SharedInputBuffer>(LabelledAllocator<SharedInputBuffer, kMemSubstance>(), units, 0u);
}

namespace
{
// Tells how many of the four value slots a kit type uses: type 9 uses 3. Images (5), text (6) and
// types outside the table use none.
int32_t ComponentCount(int32_t kitType)
{
    static const int32_t kCounts[11] = {1, 2, 3, 4, 1, 0, 0, 0, 2, 3, 4};
    return kitType >= 0 && kitType <= 10 ? kCounts[kitType] : 0;
}
bool IsIntegerKitType(int32_t kitType) { return kitType == 4 || (kitType >= 8 && kitType <= 10); }

// Changes the value in place before it is compared or stored, so the record holds what the input
// can accept.
void ConstrainInputValue(const ProceduralInputRecord& input, float value[4])
{
    const int32_t components = ComponentCount(input.kitType);
    if (input.valueType == 7 && !input.enumValues.empty())
    {
        // An enum value is matched by its whole part. With entries 2, 4 and 8, a request for 3
        // matches nothing and becomes 2, the first entry.
        const int32_t chosen = static_cast<int32_t>(value[0]);
        for (const auto& entry : input.enumValues)
            if (entry.first == chosen)
                return;
        value[0] = static_cast<float>(input.enumValues.front().first);
        return;
    }
    for (int32_t c = 0; c < components; ++c)
    {
        if (input.flags & kProceduralInputClamp)
        {
            if (IsIntegerKitType(input.kitType))
            {
                // Half is added before truncation, so 2.6 becomes 3; with limits 0 and 2 it then
                // ends at 2. The limits lose their fraction as well.
                const int32_t t = static_cast<int32_t>(value[c] + 0.5f);
                const int32_t low = static_cast<int32_t>(input.minimum), high = static_cast<int32_t>(input.maximum);
                value[c] = static_cast<float>(t < low ? low : t > high ? high : t);
            }
            else
                value[c] = value[c] < input.minimum ? input.minimum : value[c] > input.maximum ? input.maximum : value[c];
        }
        else if (IsIntegerKitType(input.kitType))
            value[c] = static_cast<float>(static_cast<int32_t>(value[c] + 0.5f));
    }
}
} // namespace

// All names are tried before any label, so one input's label cannot hide another input's name. The
// pointer is into record.inputs and holds until that vector changes.
ProceduralInputRecord* FindProceduralInput(ProceduralGenerationRecord& record, const std::string& text)
{
    for (ProceduralInputRecord& input : record.inputs)
        if (input.name == text)
            return &input;
    for (ProceduralInputRecord& input : record.inputs)
        if (input.label == text)
            return &input;
    return nullptr;
}

// Stores a constrained value and marks what has to be rendered again; nothing is sent to the kit
// here. Returns true just when the stored value changed, and false for an unknown input, a failed
// record or a BakeAndDiscard material in play.
bool SetProceduralInputValue(ProceduralGenerationRecord& record, const std::string& text, const float value[4], bool playing, const char* materialName,
    int32_t instanceID)
{
    if (playing && record.loadingBehaviour == kProceduralBakeAndDiscard)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, instanceID,
            "ProceduralMaterial %s is in 'BakeAndDiscard' mode and its inputs cannot be set.", materialName ? materialName : "");
        return false;
    }
    ProceduralInputRecord* input = FindProceduralInput(record, text);
    if (input == nullptr || (record.flags & kProceduralFailed))
        return false;
    // Constraining comes before the comparison: with a maximum of 1 already stored, asking for 5
    // gives 1 again and counts as no change.
    float constrained[4] = {value[0], value[1], value[2], value[3]};
    ConstrainInputValue(*input, constrained);
    bool changed = false;
    if (input->valueType == 9)
        changed = !input->text.empty(); // the new value's text is empty
    else if (input->valueType == 8)
    {
        input->texture = 0;
        changed = true;
    }
    else
    {
        // Compares the slots in use alone, so a two-component input looks at 8 bytes. The
        // comparison is bitwise, which makes 0 and -0 differ.
        const size_t bytes = static_cast<size_t>(ComponentCount(input->kitType)) * sizeof(float);
        if (bytes != 0 && memcmp(input->value, constrained, bytes) != 0)
        {
            memcpy(input->value, constrained, bytes);
            changed = true;
        }
    }
    if (input->valueType == 9 && changed)
        input->text.clear();
    if (changed)
    {
        input->flags |= kProceduralInputChanged;
        // In these two modes one change makes the whole cache stale, so every input is sent again
        // and every output rendered.
        if (record.loadingBehaviour == 4 || record.loadingBehaviour == 5)
        {
            record.flags |= kProceduralCacheStale | kProceduralRegenerateAll;
            for (ProceduralInputRecord& each : record.inputs)
                each.flags |= kProceduralInputForce;
        }
    }
    // A baked size or seed can only change through a new link.
    if ((record.flags & kProceduralBakedSizeAndSeed) && IsBakedInput(*input))
    {
        // With the flag off, the next pack leaves size and seed as ordinary inputs. Until then the
        // record has no handle and GenerateRecord returns false for it unless the cache can serve
        // it. All inputs are forced because the new render handle has received none of their
        // values.
        record.flags &= ~kProceduralBakedSizeAndSeed;
        ReleaseLinkedHandle(record.linked);
        record.linked = nullptr;
        for (ProceduralInputRecord& each : record.inputs)
            each.flags |= kProceduralInputForce;
        record.flags |= kProceduralRegenerateAll;
    }
    return changed;
}

// The source's handle gains its reference before the target's is released. If both records share
// one handle, the count goes from 2 to 3 and back to 2; in the other order it could pass through
// zero and be destroyed.
void CopyGenerationRecord(ProceduralGenerationRecord& target, const ProceduralGenerationRecord& source)
{
    if (&target == &source)
        return;
    LinkedSubstanceHandle* linked = source.linked;
    if (linked)
        linked->references.fetch_add(1, std::memory_order_acq_rel);
    ReleaseLinkedHandle(target.linked);
    target = source; // the package by counted reference, the text buffers shared
    target.linked = linked;
}

// The handle is released before the package, since its binary may lie in the package's saved data.
void DestroyGenerationRecord(ProceduralGenerationRecord& record)
{
    ReleaseLinkedHandle(record.linked);
    record.linked = nullptr;
    record.package.reset();
}
