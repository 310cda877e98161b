#pragma once
// The managed runtime: the collected heap, class descriptors, strings, arrays, exceptions, the call entry
// point, internal calls, the metadata file and start-up. Managed code includes this header.
#include "Host/ManagedRuntime/Array.h"
#include "Host/ManagedRuntime/Class.h"
#include "Host/ManagedRuntime/Collections.h"
#include "Host/ManagedRuntime/Delegate.h"
#include "Host/ManagedRuntime/Describe.h"
#include "Host/ManagedRuntime/Enumerator.h"
#include "Host/ManagedRuntime/Exception.h"
#include "Host/ManagedRuntime/Heap.h"
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/Invoke.h"
#include "Host/ManagedRuntime/Metadata.h"
#include "Host/ManagedRuntime/Runtime.h"
#include "Host/ManagedRuntime/String.h"
#include "Host/ManagedRuntime/Type.h"
#include "Host/ManagedRuntime/ValueType.h"
