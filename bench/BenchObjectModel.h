#pragma once
#include <string>

// Starts the object model once for the whole benchmark executable, after the memory set-up and with the
// benchmark-only classes registered before the runtime types are numbered.
typedef void (*BenchClassRegistration)();

// From a static initialiser; every registration runs before the numbering.
bool AddBenchClassRegistration(BenchClassRegistration registration);
void EnsureBenchObjectModel();
// The object model plus what reading and writing object files needs: the message handler and the file
// system.
void EnsureBenchLoading();

// Sets the world's playing flag for one benchmark and puts back the one it found: a later benchmark (a
// scene load's render settings, say) starts as it would alone.
struct BenchPlayingScope
{
    explicit BenchPlayingScope(bool playing);
    ~BenchPlayingScope();
    BenchPlayingScope(const BenchPlayingScope&) = delete;
    BenchPlayingScope& operator=(const BenchPlayingScope&) = delete;
    bool previous;
};

// A file path in a fresh folder under /tmp; the folder goes with the object. The benchmarks run in every
// `make test`, so what they write must not stay behind.
struct BenchScratchFile
{
    explicit BenchScratchFile(const char* fileName);
    ~BenchScratchFile();
    BenchScratchFile(const BenchScratchFile&) = delete;
    BenchScratchFile& operator=(const BenchScratchFile&) = delete;
    std::string folder;
    std::string path;
};
