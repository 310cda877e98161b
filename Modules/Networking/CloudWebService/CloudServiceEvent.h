#pragma once
// Every event the analytics client reports: a name, dispatch flags, a time stamp and the fields the
// concrete event writes. SerializeEvent turns one into the single compact JSON line the event blocks queue.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class JsonTransferWriter;

namespace OrvixEngine
{
namespace CloudWebService
{
// Dispatch flags: complete the block at once, write the block to the archive at once.
enum : uint32_t
{
    kEventFlagCompleteBlock = 1,
    kEventFlagArchiveBlock = 2,
};

class CloudServiceEvent
{
public:
    CloudServiceEvent(const char* eventName, uint32_t eventFlags) : name(eventName, kMemCloudService), flags(eventFlags) {}
    virtual ~CloudServiceEvent() = default;
    // Writes "ts"; concrete events call this first, then write their own members.
    virtual void WriteFields(JsonTransferWriter& writer) const;

    CoreString name;
    uint32_t flags;
    int64_t ts = 0;
    CoreString extra{kMemCloudService};
};

// An archive folder that could not be removed after delivery.
class DataErrorEvent : public CloudServiceEvent
{
public:
    struct FileRecord
    {
        CoreString name;
        int32_t result; // 1: the file is gone
        int32_t locked; // 1: the file was in use
    };
    enum { kEventsFile = 0, kHeaderFile = 1 };
    DataErrorEvent();
    void WriteFields(JsonTransferWriter& writer) const override;

    CoreString path{kMemCloudService};
    CoreString folder{kMemCloudService};
    // Always two: "e", then "s".
    dynamic_array<FileRecord> files{kMemDynamicArray};
};

// One compact JSON object. A non-zero version wraps the fields in "msg" under a versioned "type"
// ("prefix.name.vN", or "name.vN" without a prefix); version 0 writes them beside "type" = name.
void SerializeEvent(const CloudServiceEvent& event, CoreString& out, uint32_t version, const char* prefix);

// The request header naming a body: its 128-bit hash as 32 lower-case hex digits, bytes in memory order.
CoreString DataBlockId(const CoreString& body);

// Wall-clock milliseconds since 1970 (0 when the clock cannot be read).
int64_t WallClockMilliseconds();
typedef int64_t (*WallClockSource)();
// Test seam: replaces the wall clock for tests; null restores the system clock.
void SetWallClockSource(WallClockSource source);
} // namespace CloudWebService
} // namespace OrvixEngine
