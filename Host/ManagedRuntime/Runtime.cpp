/*
 * Starts and stops the runtime and keeps its process-wide state: directories, arguments, root
 * domain, opened assemblies and the table of internal calls. Directories and internal calls have
 * to be set before Initialize, which reads the metadata path and closes the call table. Shutdown
 * undoes only the domain and the finalizers; the other settings stay for a later start. Each
 * thread has its own record, and ThreadCurrent decides from it and the detach flag whether the
 * thread counts as attached.
 */
#include "Host/ManagedRuntime/Runtime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "Host/ManagedRuntime/Exception.h"
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/Literal.h"
#include "Host/ManagedRuntime/Metadata.h"

namespace mr
{
void PrepareOutOfMemoryException();

namespace
{
struct RuntimeState
{
    std::mutex lock;
    std::vector<std::string> arguments;
    std::string dataDirectory;
    std::string configDirectory;
    std::string configurationName;
    Domain* rootDomain = nullptr;
    // Keyed by image name, not by the file name passed to OpenAssembly. Shutdown leaves the
    // entries in place.
    std::map<std::string, Assembly*> assemblies;
    std::atomic<bool> initialized{false};
};
RuntimeState& State()
{
    // Allocated once and never deleted, so the state can still be used while static objects are
    // destroyed at process exit.
    static RuntimeState* s = new RuntimeState;
    return *s;
}

void DefaultFatalError(const char* message)
{
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
    exit(1);
}
// Never holds null, because SetFatalErrorHandler puts the default back when given null. Initialize
// can therefore call it unchecked.
std::atomic<FatalErrorHandler> s_FatalHandler{&DefaultFatalError};

thread_local Thread t_Thread;
// Kept apart from attachCount: detaching sets this flag and leaves the count alone, and
// ThreadAttach clears it.
thread_local bool t_Detached = false;

struct InternalCallTable
{
    std::mutex lock;
    std::map<std::string, const void*> functions;
    // Once set it stays set, even across Shutdown, so a second Initialize works with the calls
    // registered before the first.
    bool closed = false;
};
InternalCallTable& InternalCalls()
{
    static InternalCallTable* t = new InternalCallTable;
    return *t;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    // A directory of the same name does not count as a file.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks in the data folder, then in its parent. For "/app/Data/Managed" the second place is
// "/app/Data"; a name without a slash has "." as its parent. When neither file exists the direct
// path is returned, and the metadata check in Initialize then fails on it.
std::string MetadataPath(const std::string& dataDirectory)
{
    std::string direct = dataDirectory + "/" + kMetadataFileName;
    if (FileExists(direct))
        return direct;
    size_t slash = dataDirectory.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : dataDirectory.substr(0, slash);
    std::string above = parent + "/" + kMetadataFileName;
    return FileExists(above) ? above : direct;
}
} // namespace

void SetCommandLineArguments(int argc, const char* const* argv)
{
    std::lock_guard<std::mutex> guard(State().lock);
    // The strings are copied, so argv need not outlive the call. A negative argc counts as zero.
    State().arguments.assign(argv, argv + (argc > 0 ? argc : 0));
}
const std::vector<std::string>& GetCommandLineArguments() { return State().arguments; }

void SetDirectories(const char* dataDirectory, const char* configDirectory)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().dataDirectory = dataDirectory ? dataDirectory : "";
    State().configDirectory = configDirectory ? configDirectory : "";
}
const std::string& GetDataDirectory() { return State().dataDirectory; }

void SetFatalErrorHandler(FatalErrorHandler handler) { s_FatalHandler.store(handler ? handler : &DefaultFatalError); }

Domain* Initialize(const char* rootDomainName)
{
    RuntimeState& s = State();
    // A repeated call returns the existing domain and ignores the new name.
    if (s.initialized.load())
        return s.rootDomain;
    HeapInitialize();
    EnsureThreadAttached();
    ResumeFinalizers();
    PrepareOutOfMemoryException();
    // Happens before the metadata check, so registration stays closed even when start-up fails.
    CloseInternalCallRegistration();

    std::string error;
    std::string path = MetadataPath(s.dataDirectory);
    std::vector<std::string> literals;
    if (!CheckMetadataFile(path.c_str(), error, &literals))
    {
        std::string message = "The managed runtime cannot start: " + error + ".";
        // State().lock is not held here, so a handler may call the setters that take it. If the
        // handler returns, initialized is still false and Initialize can be tried again.
        s_FatalHandler.load()(message.c_str());
        return nullptr;
    }
    InternLiterals(literals);
    std::lock_guard<std::mutex> guard(s.lock);
    s.rootDomain = new Domain{rootDomainName ? rootDomainName : ""};
    // Set after rootDomain, so a thread that sees the flag also sees the domain.
    s.initialized.store(true);
    t_Thread.domain = s.rootDomain;
    // ThreadCurrent treats a count of zero as not attached, so the starting thread needs at least
    // one.
    t_Thread.attachCount = 1;
    return s.rootDomain;
}

void SetApplicationConfigurationName(const char* name)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().configurationName = name ? name : "";
}
const std::string& GetApplicationConfigurationName() { return State().configurationName; }

void Shutdown()
{
    RuntimeState& s = State();
    // The exchange lets a single caller through; a second Shutdown, or one without a start, does
    // nothing.
    if (!s.initialized.exchange(false))
        return;
    // The collection and the wait come before the stop, and the root domain is deleted only after
    // all three.
    CollectGarbage();
    WaitForPendingFinalizers();
    StopFinalizers();
    // A later start-up makes its own root domain: this one would otherwise be lost.
    std::lock_guard<std::mutex> guard(s.lock);
    if (t_Thread.domain == s.rootDomain)
        t_Thread.domain = nullptr;
    delete s.rootDomain;
    s.rootDomain = nullptr;
}

bool IsInitialized() { return State().initialized.load(); }
Domain* GetRootDomain() { return State().rootDomain; }

// The domain argument is ignored. Registered images are looked up first; the file system is asked
// only when that finds nothing.
Assembly* OpenAssembly(Domain*, const char* fileName)
{
    if (fileName == nullptr || fileName[0] == 0)
        return nullptr;
    Image* image = FindImage(fileName);
    // An assembly file without classes of its own (a facade) opens as an empty image.
    if (image == nullptr && FileExists(State().dataDirectory + "/" + fileName))
        image = GetImage(fileName);
    if (image == nullptr)
        return nullptr;
    RuntimeState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The reference is to the map's own slot, which is null for a new key, so the assignment below
    // stores the result. Names that lead to the same image share one Assembly, which keeps the
    // file name of its first opening.
    Assembly*& a = s.assemblies[image->name];
    if (a == nullptr)
        a = new Assembly{fileName, image};
    return a;
}

Image* GetAssemblyImage(Assembly* assembly) { return assembly ? assembly->image : nullptr; }

Thread* ThreadCurrent()
{
    if (t_Detached || !IsThreadRegistered() || t_Thread.attachCount == 0)
        return nullptr;
    return &t_Thread;
}

// May be called repeatedly: each call replaces the domain and raises the count. It also makes a
// detached thread current again.
Thread* ThreadAttach(Domain* domain)
{
    EnsureThreadAttached();
    t_Detached = false;
    t_Thread.domain = domain;
    ++t_Thread.attachCount;
    return &t_Thread;
}

void ThreadDetach(Thread* thread)
{
    // The collector keeps scanning the thread until it ends: its stack may still hold managed objects.
    if (thread == &t_Thread)
        t_Detached = true;
}

bool RegisterInternalCall(const char* name, const void* function)
{
    InternalCallTable& t = InternalCalls();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.closed || name == nullptr || function == nullptr)
        return false;
    // Registering a name again replaces the earlier function.
    t.functions.insert_or_assign(name, function);
    return true;
}

void CloseInternalCallRegistration()
{
    std::lock_guard<std::mutex> guard(InternalCalls().lock);
    InternalCalls().closed = true;
}

size_t GetInternalCallCount()
{
    std::lock_guard<std::mutex> guard(InternalCalls().lock);
    return InternalCalls().functions.size();
}

const void* FindInternalCall(const char* resolutionName)
{
    if (resolutionName == nullptr)
        return nullptr;
    InternalCallTable& t = InternalCalls();
    std::lock_guard<std::mutex> guard(t.lock);
    // The full name is tried first, so an entry for one signature wins over the bare name.
    // "A::B(int)" is looked up as written and then as "A::B".
    auto it = t.functions.find(resolutionName);
    if (it != t.functions.end())
        return it->second;
    const char* paren = strchr(resolutionName, '(');
    if (paren == nullptr)
        return nullptr;
    it = t.functions.find(std::string(resolutionName, paren));
    return it != t.functions.end() ? it->second : nullptr;
}

// For callers that cannot go on without the function: a missing name throws here, where
// FindInternalCall returns null.
const void* ResolveInternalCall(const char* resolutionName)
{
    const void* f = FindInternalCall(resolutionName);
    if (f == nullptr)
        ThrowMissingMethod(resolutionName);
    return f;
}

// Gives an empty string when the class is null or the key matches none of its methods.
std::string InternalCallNameOf(Class* klass, const void* memberKey)
{
    const Method* m = klass ? klass->FindMethodByKey(memberKey) : nullptr;
    return m ? m->GetFullSignatureName() : std::string();
}
} // namespace mr
