/*
 * Turns reported events into compact JSON text and names request bodies by their hash.
 * SerializeEvent writes the type, then calls the event's virtual WriteFields, which puts the time
 * stamp before the event's own members. The clock is read through one process-wide atomic pointer,
 * so a replacement source applies to every thread.
 */
#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"

#include <atomic>
#include <sys/time.h>

#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"

namespace OrvixEngine
{
namespace CloudWebService
{
namespace
{
std::atomic<WallClockSource> g_WallClock{nullptr};
}

int64_t WallClockMilliseconds()
{
    if (WallClockSource source = g_WallClock.load(std::memory_order_acquire))
        return source();
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        return 0;
    // Seconds are widened before the multiplication, so a 32-bit time_t cannot overflow it. 12 s
    // and 345678 us give 12345; the part below a millisecond is cut off.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

void SetWallClockSource(WallClockSource source)
{
    g_WallClock.store(source, std::memory_order_release);
}

void CloudServiceEvent::WriteFields(JsonTransferWriter& writer) const
{
    writer.TransferInt64(ts, "ts");
}

DataErrorEvent::DataErrorEvent() : CloudServiceEvent("error", kEventFlagCompleteBlock)
{
    files.reserve(2);
    // The order must match kEventsFile and kHeaderFile, which index this array.
    files.push_back(FileRecord{CoreString("e", kMemCloudService), 0, 0});
    files.push_back(FileRecord{CoreString("s", kMemCloudService), 0, 0});
}

void DataErrorEvent::WriteFields(JsonTransferWriter& writer) const
{
    CloudServiceEvent::WriteFields(writer);
    // A fixed text: the event's own name, "error", goes into "type" instead.
    writer.TransferString("delete_failed", "name");
    // Each EndValue below pairs with a BeginValue that returned true; keep the pairs when adding
    // fields.
    if (!writer.BeginValue("custom_params", 0))
        return;
    writer.TransferString(path, "path");
    writer.TransferString(folder, "folder");
    if (writer.BeginValue("files", 0))
    {
        writer.MakeCurrentArray();
        for (const FileRecord& file : files)
        {
            if (!writer.BeginValue("data", 0))
                continue;
            writer.TransferString(file.name, "name");
            writer.TransferInt32(file.result, "result");
            writer.TransferInt32(file.locked, "locked");
            writer.EndValue();
        }
        writer.EndValue();
    }
    writer.EndValue();
}

CoreString DataBlockId(const CoreString& body)
{
    uint64_t halves[2] = {0, 0};
    SpookyHash128(body.c_str(), body.size(), &halves[0], &halves[1]);
    static const char kDigits[] = "0123456789abcdef";
    char id[33];
    for (int half = 0; half < 2; ++half)
        for (int b = 0; b < 8; ++b)
        {
            // Low byte first: a half of 0x0123456789abcdef gives the digits efcdab8967452301. The
            // second half starts at id[16].
            const uint8_t byte = static_cast<uint8_t>(halves[half] >> (8 * b));
            id[half * 16 + b * 2] = kDigits[byte >> 4];
            id[half * 16 + b * 2 + 1] = kDigits[byte & 15];
        }
    id[32] = 0;
    return CoreString(id, kMemCloudService);
}

void SerializeEvent(const CloudServiceEvent& event, CoreString& out, uint32_t version, const char* prefix)
{
    JsonTransferWriter writer(0);
    if (version != 0)
    {
        // A null and an empty prefix count alike: "error" in version 2 gives "error.v2", with
        // prefix "a" it gives "a.error.v2".
        const CoreString type = prefix != nullptr && prefix[0] != 0
            ? FormatString("%s.%s.v%u", prefix, event.name.c_str(), version)
            : FormatString("%s.v%u", event.name.c_str(), version);
        writer.TransferString(type, "type");
        if (writer.BeginValue("msg", 0))
        {
            event.WriteFields(writer);
            writer.EndValue();
        }
    }
    else
    {
        writer.TransferString(event.name, "type");
        event.WriteFields(writer);
    }
    writer.WriteDocument(out, false);
}
} // namespace CloudWebService
} // namespace OrvixEngine
