#pragma once
// The managed exception a call raises, as managed code would see it: class name and message; both empty
// when the call returned.
#include <string>

#include "Host/ManagedRuntime/ManagedRuntime.h"

struct RaisedException
{
    std::string type;
    std::string message;
    std::string Text() const { return type.empty() ? "" : type + ": " + message; }
};

template<class Call>
RaisedException RaisedBy(Call call)
{
    try
    {
        call();
    }
    catch (const mr::ManagedException& e)
    {
        return RaisedException{e.GetClass()->GetFullName(), e.Get()->get_Message() ? e.Get()->get_Message()->ToUtf8() : ""};
    }
    return RaisedException{};
}
