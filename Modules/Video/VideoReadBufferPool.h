#pragma once
// Process-wide pool of the large buffers the platform media loader reads clip bytes into. A buffer is handed
// to the platform as the memory of a response without a copy and comes back here when the platform lets
// go of it; idle buffers are freed by a once-a-second ageing pass, sooner when many of one size wait.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace host
{
class DispatchTimer;
}

enum : int32_t
{
    kVideoReadBufferSizeClassCount = 8,
    kVideoReadBufferSmallestShift = 17, // 128 KiB
};

int32_t VideoReadBufferSizeClass(uint64_t bytes);
inline uint64_t VideoReadBufferClassSize(int32_t sizeClass) { return uint64_t(1) << (kVideoReadBufferSmallestShift + sizeClass); }

void* VideoReadBufferAcquire(uint64_t bytes);
// length: the bytes the response carried (never more than the buffer holds).
void VideoReadBufferRelease(void* buffer, uint64_t length);
void VideoReadBufferPoolUpdateTimer();
void VideoReadBufferPoolTick();

int64_t VideoReadBufferPooledCount();
size_t VideoReadBufferPoolClassCount(int32_t sizeClass);
// Ages of a class's entries, oldest first (-1 past the end).
int32_t VideoReadBufferPoolEntryAge(int32_t sizeClass, size_t index);
void* VideoReadBufferPoolEntry(int32_t sizeClass, size_t index);
bool VideoReadBufferPoolHasTimer();
// Frees every pooled buffer and cancels the timer (the engine's clean-up).
void VideoReadBufferPoolCleanup();

typedef std::function<std::shared_ptr<host::DispatchTimer>(std::function<void()> tick)> VideoReadBufferTimerFactory;
// Test seam: tests make the ageing timer one that fires only when they tick.
void SetVideoReadBufferTimerFactory(VideoReadBufferTimerFactory factory);
