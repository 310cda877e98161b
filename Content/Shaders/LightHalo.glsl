#version 300 es
// A light's glow: the halo's colour added, falling off from its centre (texture coordinate 0.5, 0.5) to
// nothing at its square's edge. Vertices come in view space.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
#ifdef VERTEX
in highp vec4 _glesVertex;
in mediump vec4 _glesColor;
in highp vec2 _glesMultiTexCoord0;
out mediump vec4 vColor;
out highp vec2 vUV;
void main()
{
    vColor = _glesColor;
    vUV = _glesMultiTexCoord0 * 2.0 - 1.0;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in mediump vec4 vColor;
in highp vec2 vUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump float f = clamp(1.0 - length(vUV), 0.0, 1.0);
    SV_Target0 = vColor * (f * f);
}
#endif
