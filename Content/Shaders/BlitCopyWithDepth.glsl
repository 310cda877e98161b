#version 300 es
// Colour from _MainTex and depth from _DepthTex: a copy that keeps what later draws test against.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp vec4 _MainTex_ST;
uniform lowp sampler2D _MainTex;
uniform highp sampler2D _DepthTex;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec2 _glesMultiTexCoord0;
out highp vec2 vUV;
void main()
{
    vUV = _glesMultiTexCoord0 * _MainTex_ST.xy + _MainTex_ST.zw;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in highp vec2 vUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    gl_FragDepth = texture(_DepthTex, vUV).r;
    SV_Target0 = texture(_MainTex, vUV);
}
#endif
