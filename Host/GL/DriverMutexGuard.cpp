#include "Host/GL/DriverMutexGuard.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host
{
namespace
{
#ifndef ORVIX_DRI_DRIVER_DIR
#define ORVIX_DRI_DRIVER_DIR ""
#endif
// The names the software driver goes by (one library under several names).
const char* const kSoftwareDriverNames[] = {"swrast_dri.so", "kms_swrast_dri.so"};

// The driver's mapped span, [begin, end); both zero until the driver is found.
std::atomic<uintptr_t> g_DriverBegin {0};
std::atomic<uintptr_t> g_DriverEnd {0};
std::atomic<uint64_t> g_DriverDestroys {0};
std::atomic<uint64_t> g_OtherDestroys {0};
std::atomic<DriverMutexDestroyObserver> g_Observer {nullptr};
std::atomic<bool> g_Waits {true};

bool IsSoftwareDriverName(const char* path)
{
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    for (const char* name : kSoftwareDriverNames)
        if (strcmp(base, name) == 0)
            return true;
    return false;
}

struct DriverSpan
{
    uintptr_t begin = 0, end = 0;
};

int FindDriverObject(dl_phdr_info* info, size_t, void* data)
{
    if (!info->dlpi_name || !IsSoftwareDriverName(info->dlpi_name))
        return 0;
    DriverSpan& span = *static_cast<DriverSpan*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X))
            continue;
        uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        uintptr_t end = begin + segment.p_memsz;
        if (!span.begin || begin < span.begin)
            span.begin = begin;
        span.end = std::max(span.end, end);
    }
    return span.begin ? 1 : 0;
}

#ifndef ORVIX_SANITIZER_BUILD
using MutexDestroy = int (*)(pthread_mutex_t*);

MutexDestroy RealMutexDestroy()
{
    static std::atomic<MutexDestroy> s_Real {nullptr};
    MutexDestroy real = s_Real.load(std::memory_order_acquire);
    if (!real)
    {
        real = reinterpret_cast<MutexDestroy>(dlvsym(RTLD_NEXT, "pthread_mutex_destroy", "GLIBC_2.2.5"));
        if (!real)
            real = reinterpret_cast<MutexDestroy>(dlsym(RTLD_NEXT, "pthread_mutex_destroy"));
        s_Real.store(real, std::memory_order_release);
    }
    return real;
}
#endif
} // namespace

std::string ExpectedSoftwareDriverPath()
{
    std::string dirs;
    // The loader searches these folders in place of its own when they are set.
    if (const char* set = getenv("LIBGL_DRIVERS_PATH"); set && *set && getuid() == geteuid())
        dirs = set;
    else
        dirs = ORVIX_DRI_DRIVER_DIR;
    size_t start = 0;
    while (start <= dirs.size() && !dirs.empty())
    {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty())
        {
            std::string path = dir + "/" + kSoftwareDriverNames[0];
            struct stat found
            {
            };
            if (stat(path.c_str(), &found) == 0)
            {
                // The first one found is what the loader takes; it must be the library the build found.
                struct stat expected
                {
                };
                std::string configured = std::string(ORVIX_DRI_DRIVER_DIR) + "/" + kSoftwareDriverNames[0];
                if (*ORVIX_DRI_DRIVER_DIR && stat(configured.c_str(), &expected) == 0 && expected.st_dev == found.st_dev
                    && expected.st_ino == found.st_ino)
                    return path;
                return std::string();
            }
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::string();
}

bool DriverMutexGuardInterposed()
{
#ifdef ORVIX_SANITIZER_BUILD
    return false;
#else
    // The driver is loaded with the global scope first, where this executable's definition stands when it
    // is exported; a library could be linked to bind its own, which this does not see.
    void* resolved = dlsym(RTLD_DEFAULT, "pthread_mutex_destroy");
    return resolved == reinterpret_cast<void*>(&::pthread_mutex_destroy) && RealMutexDestroy() != nullptr
        && reinterpret_cast<void*>(RealMutexDestroy()) != resolved;
#endif
}

bool GuardSoftwareDriver()
{
    DriverSpan span;
    dl_iterate_phdr(FindDriverObject, &span);
    if (!span.begin)
        return false;
    g_DriverEnd.store(span.end, std::memory_order_relaxed);
    g_DriverBegin.store(span.begin, std::memory_order_release);
    return true;
}

DriverMutexGuardCounts DriverMutexGuardCountsNow()
{
    DriverMutexGuardCounts counts;
    counts.driverDestroys = g_DriverDestroys.load(std::memory_order_relaxed);
    counts.otherDestroys = g_OtherDestroys.load(std::memory_order_relaxed);
    return counts;
}

void SetDriverMutexDestroyObserver(DriverMutexDestroyObserver observer)
{
    g_Observer.store(observer, std::memory_order_release);
}

void SetDriverMutexGuardWaits(bool waits)
{
    g_Waits.store(waits, std::memory_order_release);
}
} // namespace host

#ifndef ORVIX_SANITIZER_BUILD
// Exported to the dynamically loaded driver by the link option of the GL host layer. The sanitizer builds
// leave it out: their runtimes intercept the pthread functions themselves.
extern "C" __attribute__((visibility("default"), noinline)) int pthread_mutex_destroy(pthread_mutex_t* mutex) noexcept
{
    using namespace host;
    auto caller = reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
    uintptr_t begin = g_DriverBegin.load(std::memory_order_acquire);
    MutexDestroy real = RealMutexDestroy();
    if (!begin || caller < begin || caller >= g_DriverEnd.load(std::memory_order_relaxed))
    {
        g_OtherDestroys.fetch_add(1, std::memory_order_relaxed);
        return real ? real(mutex) : 0;
    }
    g_DriverDestroys.fetch_add(1, std::memory_order_relaxed);
    DriverMutexDestroyObserver observer = g_Observer.load(std::memory_order_acquire);
    if (observer)
        observer(mutex, true);
    // A signaller still inside its broadcast holds the mutex; once it has unlocked, its last act is a wake
    // on the address, which reads nothing the free can take away.
    if (g_Waits.load(std::memory_order_acquire) && pthread_mutex_lock(mutex) == 0)
        pthread_mutex_unlock(mutex);
    if (observer)
        observer(mutex, false);
    return real ? real(mutex) : 0;
}
#endif
