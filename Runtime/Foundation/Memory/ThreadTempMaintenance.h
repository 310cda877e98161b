#pragma once
// The maintenance of the calling thread's temporary allocator only, for an engine thread between its units
// of work (the frame maintenance walks every allocator and belongs to the main thread).
void MemoryManagerThreadTempMaintenance();
