#pragma once
// The marking state of the unused-asset collection (Runtime/Loading/UnloadUnusedAssets.h runs it): one
// entry per candidate object, the map from instance ID to entry for the entries not yet marked, the roots
// and the scan stack. Mark-roots callbacks, the managed-heap walk and the reference scans mark through
// GCMarkInstanceID.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class Object;
struct Type;

enum : uint32_t
{
    // Hide-flag value of objects the collection never unloads.
    kHideFlagDontUnloadUnusedAsset = 32,
    kTypesWithoutReferenceScanBits = 1024,
};

struct GCObjectEntry
{
    enum : uint32_t
    {
        kTypeIndexMask = (1u << 29) - 1,
        kMarked = 1u << 29,
        kPersistent = 1u << 30,
        kKeep = 1u << 31,
    };

    Object* object;
    uint32_t bits;

    uint32_t TypeIndex() const { return bits & kTypeIndexMask; }
    bool IsMarked() const { return (bits & kMarked) != 0; }
    bool IsPersistent() const { return (bits & kPersistent) != 0; }
};

struct GCObjectMapping;

struct GarbageCollectorThreadState
{
    dynamic_array<GCObjectEntry> entries{kMemGarbageCollector};
    GCObjectMapping* mapping = nullptr;
    // Entries marked before scanning starts; taken from the end through the atomic read index.
    dynamic_array<uint32_t> roots{kMemGarbageCollector};
    std::atomic<int64_t> nextRoot{0};
    // Entries marked while scanning.
    dynamic_array<uint32_t> scanStack{kMemGarbageCollector};
    bool scanning = false;
    bool scriptingAvailable = false;

    GarbageCollectorThreadState() = default;
    ~GarbageCollectorThreadState();
    GarbageCollectorThreadState(const GarbageCollectorThreadState&) = delete;
    GarbageCollectorThreadState& operator=(const GarbageCollectorThreadState&) = delete;
};

// Maps every entry not marked yet (the candidates) by instance ID.
void GCCreateObjectMapping(GarbageCollectorThreadState& state);

void GCMarkInstanceID(int32_t instanceID, GarbageCollectorThreadState& state);
// Sets the marked bit; unless the type is marked without scanning, queues the entry for its scan (on the
// root list before scanning starts, on the scan stack after).
void GCMarkEntry(uint32_t entryIndex, GarbageCollectorThreadState& state);
void GCMarkManagedWrappers(const int32_t* instanceIDs, size_t count, GarbageCollectorThreadState& state);

// Fills the bit set of types marked without scanning (classes with the no-reference-scan attribute).
// The engine start-up calls it; the collection fills it on first use when nobody did.
void MarkTypesWithoutReferenceScan();
bool TypesWithoutReferenceScanFilled();
bool IsTypeWithoutReferenceScan(uint32_t runtimeTypeIndex);

// The hot classes of a scene follow their references themselves rather than through their reference
// transfer: each class's initialiser registers the scan of its exact type (null clears it). `persistent`:
// the scanned object belongs to a stored file.
typedef void (*GCFastScanFunction)(Object& object, bool persistent, GarbageCollectorThreadState& state);
void GCRegisterFastScan(const Type* type, GCFastScanFunction scan);
GCFastScanFunction GCGetFastScan(uint32_t runtimeTypeIndex);
// Marks the game object of a component, for the scans of persistent components.
void GCMarkGameObjectOf(const Object& component, GarbageCollectorThreadState& state);
