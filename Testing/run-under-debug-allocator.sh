#!/bin/sh
# Runs the test suite with the debug allocator serving every allocation (Testing/TestMain.cpp):
#   Testing/run-under-debug-allocator.sh [BUILD] [ctest options...]
# ORVIX_TEST_DEBUG_ALLOCATOR's value is the guard mode ("0" none, "1" read-only, empty: no access).
set -e
build=${1:-build}
[ $# -gt 0 ] && shift

# Left out, since they check what only the standard allocators do:
skip=
add() { skip="${skip:+$skip:}$1"; }
# the standard set, its routing, counters, caches and thread stacks, and the manager before set-up (which
# this mode does at the start of main);
add 'MemoryManagerLifecycle.ArraysOfElementsWithDestructorsFreedBeforeSetUp'
add 'MemoryManagerLifecycle.NewBeforeSetUpIsDeletedThroughTheFallback'
add 'MemoryManagerLifecycle.DebugAllocatorOptionMakesTheDebugAllocatorServeEveryLabel'
add 'MemoryManagerTest.StandardSetIsRegisteredInOrderAndServesItsLabels'
add 'MemoryManagerTest.OperatorNewRoutesUnderNewDelete'
add 'MemoryManagerTest.ASecondFreeOfACachedBlockIsRefused'
add 'MemoryManagerTest.ConcurrentAllocationAcrossLabelsAndThreads'
add 'MemoryManagerTest.DefaultBlocksFreedOnOtherThreadsLeaveExactCounters'
add 'MemoryManagerTest.EveryRequestShapeCountsAlikeAtTheDefaultAllocators'
add 'MemoryManagerTest.FreeOrReallocateUnderAnotherLabelGoesThroughTheOwner'
add 'MemoryManagerTest.TempAllocUsesTheThreadStackOrTheOverflowLabel'
add 'TempAllocatorTest.ConcurrentThreadsBeyondTheTableOf128AndOneInstance'
add 'PagedMemoryTest.PageTableLimitIsReportedAndFreeAllFreesEveryRecordedPage'
add 'ThreadTest.EntryRunsWithItsOwnTemporaryStackOfTheGivenSize'
# which allocator a label's blocks come from (here one allocator serves all);
add 'VRTest.TheManagersDeviceIsVRMemory'
add 'VRTest.TheVRLayersObjectsAreAllocatedUnderItsLabels'
add 'VRTest.BuiltInPluginContextsAreVRMemory'
add 'FrameTimeHistogram.ItsArraysLiveUnderTheDefaultLabel'
add 'ProbeRefreshTest.TheManagerAndItsSlotsAreAllocatedByTheGlobalNew'
# tens of thousands of live blocks, past the process's mapping limit (vm.max_map_count; each block takes two).
add 'PhysicsTest.LoadedMaterialFillsItsKitMaterialsAndReportsAFullKit'
add 'ClipSetBindings.ClipsWhoseBindingsOverrunTheirCurvesBindNothing'

ORVIX_TEST_DEBUG_ALLOCATOR=${ORVIX_TEST_DEBUG_ALLOCATOR-} ORVIX_TEST_DEBUG_ALLOCATOR_SKIP=$skip \
    exec ctest --test-dir "$build" -j 6 "$@"
