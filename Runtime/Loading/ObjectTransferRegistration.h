/*
 * Defines the registrar's constructor, which instantiates the five transfer functions for a class
 * and hands them to the table in ObjectTransfer.cpp.
 */
#pragma once
// Instantiates a class's Transfer routine for every kind; include only where classes register.
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

template<class T>
ObjectTransferRegistrar<T>::ObjectTransferRegistrar()
{
    const ObjectTransferFunctions functions = {&Run<BinaryStreamReader>, &Run<BinaryStreamWriter>, &Run<TypeTreeBuilder>,
        &Run<ConvertingReader>, &Run<PPtrRemapper>};
    RegisterObjectTransfer(T::GetTypeStatic(), functions);
}

// The static object runs that constructor during static initialisation. Its name contains the
// class name, so a repeat in one source file fails to compile.
#define ORVIX_REGISTER_OBJECT_TRANSFER(ClassName) \
    static const ObjectTransferRegistrar<ClassName> s_ObjectTransferRegistrar_##ClassName;
