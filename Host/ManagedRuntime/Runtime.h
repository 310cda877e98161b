#pragma once
// Starting and stopping the runtime, its domain and assemblies, and the threads that run managed code.
#include <string>
#include <vector>

#include "Host/ManagedRuntime/Class.h"

namespace mr
{
struct Domain
{
    std::string name;
};

struct Assembly
{
    std::string fileName;
    Image* image;
};

struct Thread
{
    Domain* domain = nullptr;
    int32_t attachCount = 0;
};

// Before Initialize: the process's argument vector and the folders the runtime reads from. The data
// folder holds (or its parent holds) "global-metadata.dat".
void SetCommandLineArguments(int argc, const char* const* argv);
const std::vector<std::string>& GetCommandLineArguments();
void SetDirectories(const char* dataDirectory, const char* configDirectory);
const std::string& GetDataDirectory();

// Fatal start-up failures (missing or mismatched metadata) go to this handler; the default one prints the
// message and ends the process with exit code 1. Initialize returns null when the handler returns.
typedef void (*FatalErrorHandler)(const char* message);
void SetFatalErrorHandler(FatalErrorHandler handler);

Domain* Initialize(const char* rootDomainName);
void SetApplicationConfigurationName(const char* name);
const std::string& GetApplicationConfigurationName();
void Shutdown();
bool IsInitialized();
Domain* GetRootDomain();

// "Opening" an assembly finds the image its classes registered under; null when no class names it.
Assembly* OpenAssembly(Domain* domain, const char* fileName);
Image* GetAssemblyImage(Assembly* assembly);

// The calling thread's record, null when it is not attached.
Thread* ThreadCurrent();
Thread* ThreadAttach(Domain* domain);
void ThreadDetach(Thread* thread);
} // namespace mr
