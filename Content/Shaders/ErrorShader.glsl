#version 300 es
// What draws when a shader cannot: plain magenta, nothing else read.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
#ifdef VERTEX
in highp vec4 _glesVertex;
void main() { gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex); }
#endif
#ifdef FRAGMENT
layout(location = 0) out mediump vec4 SV_Target0;
void main() { SV_Target0 = vec4(1.0, 0.0, 1.0, 1.0); }
#endif
