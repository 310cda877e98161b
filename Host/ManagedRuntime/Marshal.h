#pragma once
// Platform invocation's native form of a record (a value type, or a class with its fields in order): its
// instance fields in declaration order, base class first, each at its natural alignment. Numbers,
// pointers and value types cross as their bytes, flags as one byte of 0 or 1, texts as a UTF-8 copy that
// the clean-up frees (null for a null text). A field of any other reference type cannot cross: the class
// is refused in both directions with MarshalDirectiveException naming the field, its declared refusal
// field when it has one (ClassBuilder::MarshalRefusedAt), else its first such field.
#include <cstddef>

#include "Host/ManagedRuntime/Exception.h"

namespace System::Runtime::InteropServices
{
MR_DECLARE_EXCEPTION(MarshalDirectiveException, SystemException)
} // namespace System::Runtime::InteropServices

namespace mr
{
size_t NativeSizeOf(Class* klass);
// managed: a value type's own address, or an object's start.
void MarshalToNative(Class* klass, const void* managed, void* native);
void MarshalFromNative(Class* klass, const void* native, void* managed);
// Frees what the native form owns (its texts); a refused class owns nothing.
void MarshalCleanup(Class* klass, void* native);
} // namespace mr
