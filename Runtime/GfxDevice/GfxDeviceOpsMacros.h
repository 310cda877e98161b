#pragma once
// Helpers for expanding GfxDeviceOps.def: selecting rows by a listed name or a command identifier.
#define GFX_PP_CAT(a, b) GFX_PP_CAT_(a, b)
#define GFX_PP_CAT_(a, b) a##b
#define GFX_PP_SECOND(a, b, ...) b
#define GFX_PP_PROBE(...) GFX_PP_SECOND(__VA_ARGS__, 0, )
// 1 when the identifier is 0 (the operation is never written as a command), else 0.
#define GFX_PP_ZERO_0 ~, 1
#define GFX_PP_IS_ZERO(Id) GFX_PP_PROBE(GFX_PP_ZERO_##Id)
// Expands `then` for operations with a command identifier, `otherwise` for the rest.
#define GFX_PP_IF_COMMAND(Id, then, otherwise) GFX_PP_CAT(GFX_PP_IF_COMMAND_, GFX_PP_IS_ZERO(Id))(then, otherwise)
#define GFX_PP_IF_COMMAND_0(then, otherwise) then
#define GFX_PP_IF_COMMAND_1(then, otherwise) otherwise
#define GFX_PP_UNPAREN(...) __VA_ARGS__
#define GFX_PP_COMMA_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
