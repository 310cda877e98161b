#version 300 es
// The clear quad: the vertex colour is the clear colour; depth lands where the projection puts z.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
#ifdef VERTEX
in highp vec4 _glesVertex;
in mediump vec4 _glesColor;
out mediump vec4 vColor;
void main()
{
    vColor = _glesColor;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in mediump vec4 vColor;
layout(location = 0) out mediump vec4 SV_Target0;
void main() { SV_Target0 = vColor; }
#endif
