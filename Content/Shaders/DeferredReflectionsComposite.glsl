#version 300 es
// The reflections buffer into the light buffer: added over HDR, multiplied in exponentially encoded over
// LDR (DstColor, Zero).
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp vec4 _ScreenParams;
uniform mediump float _SrcBlend;
uniform mediump sampler2D _CameraReflectionsTexture;
#ifdef VERTEX
in highp vec4 _glesVertex;
void main() { gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex); }
#endif
#ifdef FRAGMENT
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump vec3 r = texture(_CameraReflectionsTexture, gl_FragCoord.xy / _ScreenParams.xy).rgb;
    SV_Target0 = _SrcBlend > 1.5 ? vec4(exp2(-r), 1.0) : vec4(r, 1.0);
}
#endif
