#version 300 es
// Geometry that only marks the stencil buffer: the pass writes no colour.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
#ifdef VERTEX
in highp vec4 _glesVertex;
void main() { gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex); }
#endif
#ifdef FRAGMENT
layout(location = 0) out mediump vec4 SV_Target0;
void main() { SV_Target0 = vec4(0.0); }
#endif
