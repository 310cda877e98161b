#version 300 es
// Canvas elements whose alpha comes from a separate texture's red channel. Vertices arrive in the root canvas's space with their colour already tinted. An
// alpha-only texture adds (1, 1, 1, 0) so that it tints by the vertex colour; clipping compares the
// canvas-space position with the clip rectangle.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform lowp sampler2D _MainTex;
uniform lowp sampler2D _AlphaTex;
uniform mediump vec4 _Color;
uniform mediump vec4 _TextureSampleAdd;
uniform highp vec4 _ClipRect;
#ifdef VERTEX
in highp vec4 _glesVertex;
in lowp vec4 _glesColor;
in highp vec2 _glesMultiTexCoord0;
out lowp vec4 vColor;
out highp vec2 vUV;
out highp vec2 vCanvasPosition;
void main()
{
    vColor = _glesColor * _Color;
    vUV = _glesMultiTexCoord0;
    vCanvasPosition = _glesVertex.xy;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in lowp vec4 vColor;
in highp vec2 vUV;
in highp vec2 vCanvasPosition;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump vec4 texel = texture(_MainTex, vUV);
    texel.a = texture(_AlphaTex, vUV).r;
    mediump vec4 color = (texel + _TextureSampleAdd) * vColor;
#ifdef ORVIX_UI_CLIP_RECT
    highp vec2 inside = step(_ClipRect.xy, vCanvasPosition) * step(vCanvasPosition, _ClipRect.zw);
    color.a *= inside.x * inside.y;
#endif
    SV_Target0 = color;
}
#endif
