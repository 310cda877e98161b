#pragma once
// What every outside-SDK fake shares: one console line per call ("SDK <kit> <Call> <args>") through the
// host log, a record of the latest calls and a count of every call by name for tests and the session's
// summary, and callbacks delivered on the main run loop a number of frames after the call that caused
// them, never inside it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace host
{
namespace sdk
{
class SdkFake
{
public:
    explicit SdkFake(const char* kit) : m_Kit(kit) {}
    virtual ~SdkFake() = default;

    // A session calls the fakes without end (a banner refreshes every few seconds), so the record keeps
    // only the latest calls: at least kKeptCalls of them once that many were made, and never more than
    // twice as many.
    static constexpr size_t kKeptCalls = 512;

    // The record: "<Call> <args>" per call, in order, the latest ones.
    const std::vector<std::string>& Calls() const { return m_Calls; }
    // The calls of that name since the last reset, all of them; a text with arguments counts the matching
    // calls of the record.
    size_t CountOf(const std::string& call) const;
    // Forgets the record and puts the fake's settings back to its defaults.
    virtual void Reset();

    // Frames between a call and its callback (at least 1).
    int32_t latencyFrames = 1;

protected:
    void Call(const char* call, const std::string& args = std::string());
    // The block runs on the main run loop `frames` display frames from now.
    void Later(int32_t frames, std::function<void()> block);
    void Later(std::function<void()> block) { Later(latencyFrames, std::move(block)); }

private:
    const char* m_Kit;
    std::vector<std::string> m_Calls;
    std::map<std::string, size_t, std::less<>> m_Counts;
};

// Makes room for one more entry in a record that keeps its latest kKeptCalls entries: the older half goes
// at once, so that an entry costs no shift of the record on average.
template <typename T>
void MakeRoomInRecord(std::vector<T>& record)
{
    if (record.size() >= 2 * SdkFake::kKeptCalls)
        record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(record.size() - SdkFake::kKeptCalls + 1));
}

// Argument texts: booleans as true/false, numbers in their shortest exact text, secrets as set/empty.
const char* Flag(bool value);
std::string Number(double value);
std::string Number(float value);
std::string Number(int64_t value);
const char* SetOrEmpty(const std::string& secret);

// Every fake back to its defaults, its record empty (a fresh run or test).
void ResetAllFakes();
// Reads the fakes' settings from a JSON file (the player's --sdk-fakes); false, with the reason logged and
// every fake left at its defaults, when the file cannot be read or does not fit.
bool LoadFakeSettings(const char* path);
bool ApplyFakeSettingsJson(const std::string& json);
} // namespace sdk
} // namespace host
