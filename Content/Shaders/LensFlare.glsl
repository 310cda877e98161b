#version 300 es
// Flare elements: the flare texture tinted by each element's colour, added over the picture.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform mediump sampler2D _FlareTexture;
#ifdef VERTEX
in highp vec4 _glesVertex;
in mediump vec4 _glesColor;
in highp vec2 _glesMultiTexCoord0;
out mediump vec4 vColor;
out highp vec2 vUV;
void main()
{
    vColor = _glesColor;
    vUV = _glesMultiTexCoord0;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in mediump vec4 vColor;
in highp vec2 vUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main() { SV_Target0 = texture(_FlareTexture, vUV) * vColor; }
#endif
