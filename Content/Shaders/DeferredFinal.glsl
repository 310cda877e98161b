#version 300 es
// The LDR light buffer back out of its exponential encoding into the camera's target, only where the
// G-buffer drew (the stencil test): the background keeps the camera's clear.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform mediump sampler2D _LightBuffer;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec2 _glesMultiTexCoord0;
out highp vec2 vUV;
void main()
{
    vUV = _glesMultiTexCoord0;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in highp vec2 vUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump vec4 encoded = texture(_LightBuffer, vUV);
    SV_Target0 = vec4(-log2(max(encoded.rgb, vec3(1.0 / 65536.0))), 1.0);
}
#endif
