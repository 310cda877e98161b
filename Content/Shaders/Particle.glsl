#version 300 es
// Particles: flat opaque quads in the material's colour (the effects fade by shrinking).
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform mediump vec4 _Color;
#ifdef VERTEX
in highp vec4 _glesVertex;
void main() { gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex); }
#endif
#ifdef FRAGMENT
layout(location = 0) out mediump vec4 SV_Target0;
void main() { SV_Target0 = vec4(_Color.rgb, 1.0); }
#endif
