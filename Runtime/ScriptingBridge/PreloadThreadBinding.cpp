// The loading thread reads stored behaviours, whose managed halves live on the collected heap: it joins
// the managed runtime's root domain before its first operation and leaves it when it ends.
#include "Host/ManagedRuntime/Runtime.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/PreloadManager.h"

namespace
{
void* RootDomain() { return mr::IsInitialized() ? mr::GetRootDomain() : nullptr; }
void* Attach(void* domain) { return mr::ThreadAttach(static_cast<mr::Domain*>(domain)); }
void Detach(void* thread) { mr::ThreadDetach(static_cast<mr::Thread*>(thread)); }

const PreloadManagedThreadOps kOps = {&RootDomain, &Attach, &Detach};

void Install(void*) { SetPreloadManagedThreadOps(&kOps); }
void Remove(void*) { SetPreloadManagedThreadOps(nullptr); }

RuntimeInitializeAndCleanupRegistrar s_PreloadThreadBinding(&Install, &Remove);
} // namespace
