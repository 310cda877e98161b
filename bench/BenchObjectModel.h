#pragma once
// Starts the object model once for the whole benchmark executable, after the memory set-up and with the
// benchmark-only classes registered before the runtime types are numbered.
typedef void (*BenchClassRegistration)();

// From a static initialiser; every registration runs before the numbering.
bool AddBenchClassRegistration(BenchClassRegistration registration);
void EnsureBenchObjectModel();
// The object model plus what reading and writing object files needs: the message handler and the file
// system.
void EnsureBenchLoading();
