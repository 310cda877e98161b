#version 300 es
// A depth texture copied into the target's depth (and, for targets without one, into red).
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp vec4 _MainTex_ST;
uniform highp sampler2D _MainTex;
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
layout(location = 0) out highp vec4 SV_Target0;
void main()
{
    highp float depth = texture(_MainTex, vUV).r;
    gl_FragDepth = depth;
    SV_Target0 = vec4(depth, 0.0, 0.0, 1.0);
}
#endif
