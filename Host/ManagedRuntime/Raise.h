#pragma once
// Raising the runtime's own exceptions; none of these returns.
namespace System
{
class Exception;
}

namespace mr
{
[[noreturn]] void Raise(System::Exception* exception);
[[noreturn]] void ThrowNullReference();
[[noreturn]] void ThrowNullReference(const char* message);
[[noreturn]] void ThrowIndexOutOfRange();
[[noreturn]] void ThrowInvalidCast();
struct Class;
// "Unable to cast object of type 'From' to type 'To'.", with the classes' full names.
[[noreturn]] void ThrowInvalidCast(const Class* from, const Class* to);
[[noreturn]] void ThrowArgument(const char* message);
[[noreturn]] void ThrowArgumentNull(const char* parameterName);
[[noreturn]] void ThrowArgumentOutOfRange(const char* parameterName);
[[noreturn]] void ThrowInvalidOperation(const char* message);
[[noreturn]] void ThrowNotSupported(const char* message = nullptr);
[[noreturn]] void ThrowNotImplemented();
[[noreturn]] void ThrowMissingMethod(const char* name);
[[noreturn]] void ThrowOverflow();
[[noreturn]] void ThrowFormat(const char* message);
[[noreturn]] void ThrowKeyNotFound();
[[noreturn]] void ThrowOutOfMemory();
} // namespace mr
