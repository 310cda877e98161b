#version 300 es
// One colour, fogged when the scene asks for linear fog.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_MatrixV;
uniform mediump vec4 _Color;
uniform mediump vec4 orvix_FogColor;
uniform highp vec4 orvix_FogParams;
#ifdef VERTEX
in highp vec4 _glesVertex;
out highp float vFog;
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    vFog = clamp(-(orvix_MatrixV * world).z * orvix_FogParams.z + orvix_FogParams.w, 0.0, 1.0);
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
in highp float vFog;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump vec4 colour = _Color;
#ifdef FOG_LINEAR
    colour.rgb = mix(orvix_FogColor.rgb, colour.rgb, vFog);
#endif
    SV_Target0 = colour;
}
#endif
