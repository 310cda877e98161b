/*
 * Keeps typed values by key in layers and moves them to and from a versioned JSON file. Lookups
 * try the stored values, then the registered defaults, then values built from the device profile;
 * just the first layer is saved. WriteValue and ReadValue mirror each other, so a change to one
 * form needs the same change in the other. Setters mark the store dirty and raise a generation
 * number, which Synchronize compares after writing to decide whether the store is clean. Open sets
 * the path, so it has to come before a save.
 */
#include "Host/Platform/UserDefaults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/Sandbox.h"

namespace host
{
namespace
{
// Open treats a file with any other number as invalid and sets it aside, so raising this without a
// conversion makes existing users start from empty preferences.
constexpr int kFormatVersion = 1;
// Deepest nesting ReadValue accepts, counted from 0 at a top-level value; it bounds the recursion,
// which would otherwise go as deep as the file says. A value at depth 65 makes the whole file
// invalid.
constexpr int kMaxDepth = 64;

const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes; missing bytes count as
// zero and their places become '='. The single byte 1 gives n = 65536, indexes 0 and 16, so
// "AQ==". Empty input gives an empty string.
std::string EncodeBase64(const std::vector<uint8_t>& d)
{
    std::string out;
    for (size_t i = 0; i < d.size(); i += 3)
    {
        uint32_t n = static_cast<uint32_t>(d[i]) << 16 | (i + 1 < d.size() ? d[i + 1] << 8 : 0) | (i + 2 < d.size() ? d[i + 2] : 0);
        out.push_back(kBase64[(n >> 18) & 63]);
        out.push_back(kBase64[(n >> 12) & 63]);
        out.push_back(i + 1 < d.size() ? kBase64[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < d.size() ? kBase64[n & 63] : '=');
    }
    return out;
}

// Appends to out, and may have added bytes before it returns false. Reading stops at the first
// '='. For "AQ==", after the Q acc is 16 with 12 bits held, so 16 >> 4 = 1 goes out and the 4
// padding bits are dropped.
bool DecodeBase64(const std::string& s, std::vector<uint8_t>& out)
{
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s)
    {
        if (c == '=')
            break;
        // strchr also finds the terminating zero, so without this check an embedded zero would
        // pass as index 64.
        const char* p = c ? strchr(kBase64, c) : nullptr;
        if (!p)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(p - kBase64);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return true;
}

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Writes an object with the type in "t" and the content in "v": an int 5 becomes {"t":"i","v":5}
// and reads back with the same code. Arrays and dictionaries recurse, so their elements carry
// types too.
void WriteValue(Writer& w, const Value& v)
{
    w.StartObject();
    w.Key("t");
    switch (v.GetKind())
    {
    case Value::Kind::Number:
        // A bool is a number with code 'c', so it must be caught first; otherwise it would come
        // back as a plain char.
        if (v.IsBool())
        {
            w.String("B");
            w.Key("v");
            w.Bool(v.BoolValue());
        }
        else
        {
            char code[2] = {v.ObjCType(), 0};
            w.String(code);
            w.Key("v");
            if (v.ObjCType() == 'f' || v.ObjCType() == 'd')
                w.Double(v.DoubleValue());
            else
                w.Int64(v.LongLongValue());
        }
        break;
    case Value::Kind::String:
        w.String("str");
        w.Key("v");
        w.String(v.String().c_str(), static_cast<rapidjson::SizeType>(v.String().size()));
        break;
    case Value::Kind::Data:
        w.String("data");
        w.Key("v");
        w.String(EncodeBase64(v.Data()).c_str());
        break;
    case Value::Kind::Date:
        w.String("date");
        w.Key("v");
        w.Double(v.DoubleValue());
        break;
    case Value::Kind::Array:
        w.String("array");
        w.Key("v");
        w.StartArray();
        for (const Value& e : v.GetArray())
            WriteValue(w, e);
        w.EndArray();
        break;
    case Value::Kind::Dictionary:
        w.String("dict");
        w.Key("v");
        w.StartObject();
        for (const auto& e : v.GetDictionary().Entries())
        {
            w.Key(e.first.c_str(), static_cast<rapidjson::SizeType>(e.first.size()));
            WriteValue(w, e.second);
        }
        w.EndObject();
        break;
    case Value::Kind::Null:
    case Value::Kind::Pointer:
        // A pointer means nothing to a later process, so it is stored as null, without a "v".
        // SetObject keeps both kinds out at the top level, but they can still sit inside an array
        // or dictionary.
        w.String("null");
        break;
    }
    w.EndObject();
}

// out is assigned just on success, and one bad element fails the containers around it, so no
// partly read value comes out. The JSON type must agree with the code: "B" with a number falls
// through to the final else and fails.
bool ReadValue(const rapidjson::Value& j, Value& out, int depth)
{
    if (depth > kMaxDepth || !j.IsObject() || !j.HasMember("t") || !j["t"].IsString())
        return false;
    std::string t = j["t"].GetString();
    if (t == "null")
    {
        out = Value();
        return true;
    }
    if (!j.HasMember("v"))
        return false;
    const rapidjson::Value& v = j["v"];
    if (t == "B" && v.IsBool())
        out = Value::Bool(v.GetBool());
    else if (t.size() == 1 && strchr("cCiIsSlLqQ", t[0]) && v.IsInt64())
    {
        int64_t n = v.GetInt64();
        // Codes other than 'c' and 'i' are all read as Integer, which carries the code 'q'.
        out = t[0] == 'c' ? Value::Char(static_cast<int8_t>(n)) : t[0] == 'i' ? Value::Int(static_cast<int32_t>(n)) : Value::Integer(n);
    }
    else if ((t == "f" || t == "d") && v.IsNumber())
        out = t == "f" ? Value::Float(static_cast<float>(v.GetDouble())) : Value::Double(v.GetDouble());
    else if (t == "str" && v.IsString())
        out = Value(std::string(v.GetString(), v.GetStringLength()));
    else if (t == "data" && v.IsString())
    {
        std::vector<uint8_t> bytes;
        if (!DecodeBase64(v.GetString(), bytes))
            return false;
        out = Value::Bytes(std::move(bytes));
    }
    else if (t == "date" && v.IsNumber())
        out = Value::DateValue(v.GetDouble());
    else if (t == "array" && v.IsArray())
    {
        Array a;
        for (const auto& e : v.GetArray())
        {
            Value item;
            if (!ReadValue(e, item, depth + 1))
                return false;
            a.push_back(std::move(item));
        }
        out = Value(std::move(a));
    }
    else if (t == "dict" && v.IsObject())
    {
        Dictionary d;
        for (const auto& m : v.GetObject())
        {
            Value item;
            if (!ReadValue(m.value, item, depth + 1))
                return false;
            d.Set(std::string(m.name.GetString(), m.name.GetStringLength()), std::move(item));
        }
        out = Value(std::move(d));
    }
    else
        return false;
    return true;
}

// Half-written temporaries of saves that never finished (the process died): the store itself is whole.
void RemoveStaleTemporaries(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    // Stops before the process id that Synchronize appends, so files left by a process with
    // another id match too.
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

// A rename is a change to the directory, so the directory itself has to be flushed for the new
// name to survive a power loss.
bool FsyncDirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}
} // namespace

// The mutex is not recursive, so a method holding it must not call another one that locks, such as
// Serialize or RemoveObjectForKey.
struct UserDefaults::State
{
    mutable std::mutex mutex;
    std::string path;
    std::map<std::string, Value> values; // the application's domain, sorted for a stable file
    Dictionary registered;
    bool dirty = false;
    uint64_t generation = 0; // counts changes, so a save knows whether it caught them all
    size_t crashAfter = 0;
};

UserDefaults::UserDefaults() : m_State(new State)
{
}

// Defined here, where State is a complete type, because unique_ptr needs that to delete it.
UserDefaults::~UserDefaults() = default;

namespace
{
std::unique_ptr<UserDefaults>& StandardSlot()
{
    static std::unique_ptr<UserDefaults> slot;
    return slot;
}
// Guards the creation and release of the slot, not the use of the store. A reference obtained from
// Standard() dangles after ResetStandard or ReleaseStandard.
std::mutex g_StandardMutex;
} // namespace

UserDefaults& UserDefaults::Standard()
{
    std::lock_guard<std::mutex> lock(g_StandardMutex);
    auto& slot = StandardSlot();
    if (!slot)
    {
        slot.reset(new UserDefaults);
        std::string id = Bundle::Main().BundleIdentifier();
        if (id.empty())
            id = "com.skivdorn.player";
        slot->Open(Sandbox::Preferences() + "/" + id + ".prefs.json");
    }
    return *slot;
}

void UserDefaults::ResetStandard()
{
    std::lock_guard<std::mutex> lock(g_StandardMutex);
    // Changes not yet saved are dropped here, unlike in ReleaseStandard.
    StandardSlot().reset();
}

void UserDefaults::ReleaseStandard()
{
    std::lock_guard<std::mutex> lock(g_StandardMutex);
    if (std::unique_ptr<UserDefaults>& slot = StandardSlot())
    {
        slot->Synchronize();
        slot.reset();
    }
}

const std::string& UserDefaults::Path() const
{
    return m_State->path;
}

// Entries are read into a separate map that is moved in after the last one proved good, so a bad
// entry halfway leaves the store empty, not half filled. Registered defaults are left as they
// were.
bool UserDefaults::Open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->path = path;
    m_State->values.clear();
    m_State->dirty = false;
    RemoveStaleTemporaries(path);
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return true;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    fclose(file);

    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    bool ok = !doc.HasParseError() && doc.IsObject() && doc.HasMember("version") && doc["version"].IsInt() &&
              doc["version"].GetInt() == kFormatVersion && doc.HasMember("values") && doc["values"].IsObject();
    std::map<std::string, Value> loaded;
    if (ok)
    {
        const rapidjson::Value& values = doc["values"];
        for (rapidjson::Value::ConstMemberIterator m = values.MemberBegin(); m != values.MemberEnd(); ++m)
        {
            Value v;
            if (!ReadValue(m->value, v, 0))
            {
                ok = false;
                break;
            }
            loaded[std::string(m->name.GetString(), m->name.GetStringLength())] = std::move(v);
        }
    }
    if (!ok)
    {
        // Kept aside rather than overwritten by the next save: nothing stored is lost for good.
        std::string aside = path + ".corrupt";
        rename(path.c_str(), aside.c_str());
        Log(LogLevel::Error, "The preferences file %s is not a valid preferences store; it was kept as %s and the preferences start empty.",
            path.c_str(), aside.c_str());
        return false;
    }
    m_State->values = std::move(loaded);
    return true;
}

void UserDefaults::SetInteger(const std::string& key, int64_t value)
{
    SetObject(key, Value::Integer(value));
}

void UserDefaults::SetFloat(const std::string& key, float value)
{
    SetObject(key, Value::Float(value));
}

void UserDefaults::SetDouble(const std::string& key, double value)
{
    SetObject(key, Value::Double(value));
}

void UserDefaults::SetBool(const std::string& key, bool value)
{
    SetObject(key, Value::Bool(value));
}

void UserDefaults::SetObject(const std::string& key, const Value& value)
{
    if (value.IsNull() || value.GetKind() == Value::Kind::Pointer)
    {
        // Done before the lock is taken, since the callee locks the same mutex.
        RemoveObjectForKey(key);
        return;
    }
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->values[key] = value;
    m_State->dirty = true;
    ++m_State->generation;
}

void UserDefaults::RemoveObjectForKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // Removing an absent key changes nothing, so it must not cause a save.
    if (m_State->values.erase(key))
    {
        m_State->dirty = true;
        ++m_State->generation;
    }
}

namespace
{
// Built anew on each call and never put among the stored values, so these entries do not get into
// the file.
Dictionary SystemDomain()
{
    Dictionary d;
    Array languages;
    for (const auto& l : Device::Current().Profile().languages)
        languages.push_back(Value(l));
    d.Set("AppleLanguages", Value(std::move(languages)));
    d.Set("AppleLocale", Value(Device::Current().Profile().locale));
    return d;
}
} // namespace

Value UserDefaults::ObjectForKey(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    auto it = m_State->values.find(key);
    // The result is a copy made under the lock, so it stays valid when another thread changes the
    // key afterwards.
    if (it != m_State->values.end())
        return it->second;
    if (const Value* v = m_State->registered.Find(key))
        return *v;
    Dictionary system = SystemDomain();
    if (const Value* v = system.Find(key))
        return *v;
    return Value();
}

Dictionary UserDefaults::DictionaryRepresentation() const
{
    // The lowest layer goes in first: Set replaces an earlier entry, so the order of the two loops
    // gives the same priority as ObjectForKey.
    Dictionary d = SystemDomain();
    std::lock_guard<std::mutex> lock(m_State->mutex);
    for (const auto& e : m_State->registered.Entries())
        d.Set(e.first, e.second);
    for (const auto& e : m_State->values)
        d.Set(e.first, e.second);
    return d;
}

void UserDefaults::RegisterDefaults(const Dictionary& defaults)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    for (const auto& e : defaults.Entries())
        m_State->registered.Set(e.first, e.second);
}

bool UserDefaults::HasUnsavedChanges() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->dirty;
}

void UserDefaults::SimulateCrashDuringNextWrite(size_t afterBytes)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->crashAfter = afterBytes;
}

std::string UserDefaults::Serialize() const
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("version");
    w.Int(kFormatVersion);
    w.Key("values");
    w.StartObject();
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        for (const auto& e : m_State->values)
        {
            w.Key(e.first.c_str(), static_cast<rapidjson::SizeType>(e.first.size()));
            WriteValue(w, e.second);
        }
    }
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// Copies what it needs under the lock and does the file work without it, so other threads are not
// held up by the disk. A store without changes returns true and leaves the file alone.
bool UserDefaults::Synchronize()
{
    std::string path;
    size_t crashAfter;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        if (!m_State->dirty)
            return true;
        path = m_State->path;
        // Must be read before Serialize takes its snapshot. With 7 here and 8 at the end, the
        // store stays dirty and is saved once more, even if the change did reach the file; reading
        // it after the snapshot could mark a missed change as saved.
        generation = m_State->generation;
        crashAfter = m_State->crashAfter;
        m_State->crashAfter = 0;
    }
    if (path.empty())
    {
        Log(LogLevel::Error, "The preferences have no file to be saved to.");
        return false;
    }
    std::string text = Serialize();
    // Placed beside the store because rename can replace a file atomically just within one file
    // system.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        Log(LogLevel::Error, "Could not save the preferences to %s: %s.", path.c_str(), strerror(errno));
        return false;
    }
    size_t limit = crashAfter ? std::min(crashAfter, text.size()) : text.size();
    size_t written = 0;
    while (written < limit)
    {
        ssize_t n = write(fd, text.data() + written, limit - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    if (crashAfter)
    {
        // The process "dies" here: the temporary file stays half written and the store is not renamed.
        close(fd);
        return false;
    }
    // The data has to reach the disk before the rename, or a power loss could leave the store's
    // name on incomplete content.
    bool ok = written == text.size() && fsync(fd) == 0;
    // close and unlink may change errno, so the cause is kept for the report.
    int savedErrno = errno;
    // close stands first in the expression so that the descriptor is closed even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) != 0)
    {
        savedErrno = errno;
        ok = false;
    }
    if (!ok)
    {
        unlink(temporary.c_str());
        Log(LogLevel::Error, "Could not save the preferences to %s: %s.", path.c_str(), strerror(savedErrno));
        return false;
    }
    FsyncDirectoryOf(path);
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // Changes made while writing stay unsaved.
    if (m_State->generation == generation)
        m_State->dirty = false;
    return true;
}
} // namespace host
