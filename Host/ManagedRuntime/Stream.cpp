/*
 * Registers the abstract Stream class and the SeekOrigin enum with the managed type system.
 */
#include "Host/ManagedRuntime/Stream.h"

#include "Host/ManagedRuntime/Describe.h"

MR_DESCRIBE_VALUE_TYPE(System::IO::SeekOrigin, "mscorlib.dll", "System.IO")
{
    // Repeats the numbers of the C++ enum, so a change there has to be made here too.
    b.EnumValues({{"Begin", 0}, {"Current", 1}, {"End", 2}});
}

namespace System::IO
{
MR_DESCRIBE(Stream, "mscorlib.dll", "System.IO")
{
    // The flags mirror the C++ class, whose listed methods are all pure virtual.
    b.Attributes(mr::kTypeAttrAbstract);
    MR_METHOD(get_CanRead, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(get_CanSeek, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(get_Length, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(Read, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(Seek, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
} // namespace System::IO
