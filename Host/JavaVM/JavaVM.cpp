/*
 * Keeps one process-wide environment pointer in an atomic, so attaching is a single exchange that
 * yields the previous pointer.
 */
#include "Host/JavaVM/JavaVM.h"

#include <atomic>

namespace host::java
{
namespace
{
std::atomic<Environment*> s_Attached{nullptr};
}

Environment* AttachedEnvironment() { return s_Attached.load(std::memory_order_acquire); }
Environment* AttachEnvironment(Environment* environment) { return s_Attached.exchange(environment, std::memory_order_acq_rel); }
} // namespace host::java
