#pragma once
// Checks that a delegate class describes its asynchronous pair: BeginInvoke with the given full signature,
// returning IAsyncResult, and EndInvoke taking the by-reference parameters (endParameters, "" for none)
// before the result object and returning what Invoke returns.
#include <gtest/gtest.h>

#include <string>

#include "Host/ManagedRuntime/Delegate.h"

inline void ExpectAsyncForms(mr::Class* klass, const std::string& beginParameters, const std::string& endParameters = "")
{
    SCOPED_TRACE(klass->GetFullName());
    const mr::Method* invoke = klass->FindMethod("Invoke");
    const mr::Method* begin = klass->FindMethod("BeginInvoke");
    const mr::Method* end = klass->FindMethod("EndInvoke");
    ASSERT_TRUE(invoke && begin && end);
    EXPECT_EQ(begin->GetFullSignatureName(), klass->GetFullName() + "::BeginInvoke(" + beginParameters + ")");
    EXPECT_EQ(begin->returnType, mr::ClassOf<System::IAsyncResult>::Get());
    EXPECT_EQ(end->GetFullSignatureName(),
        klass->GetFullName() + "::EndInvoke(" + (endParameters.empty() ? "" : endParameters + ",") + "System.IAsyncResult)");
    EXPECT_EQ(end->returnType, invoke->returnType);
}
