#include "Runtime/Foundation/Config/ShellPathServices.h"

#include <atomic>

namespace
{
// Loading and caching threads ask while the main thread may be starting or ending the shell.
std::atomic<const ShellPathServices*> s_Services{nullptr};
} // namespace

void SetShellPathServices(const ShellPathServices* services) { s_Services.store(services, std::memory_order_release); }

const ShellPathServices* GetShellPathServices() { return s_Services.load(std::memory_order_acquire); }
