#version 300 es
// Text from a font's glyph texture: the texels' alpha is the glyph's coverage; the vertex colour tints it.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp vec4 _MainTex_ST;
uniform lowp sampler2D _MainTex;
#ifdef VERTEX
in highp vec4 _glesVertex;
in lowp vec4 _glesColor;
in highp vec2 _glesMultiTexCoord0;
out lowp vec4 vColor;
out highp vec2 vUV;
void main()
{
    vColor = _glesColor;
    vUV = _glesMultiTexCoord0 * _MainTex_ST.xy + _MainTex_ST.zw;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in lowp vec4 vColor;
in highp vec2 vUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main() { SV_Target0 = vec4(vColor.rgb, vColor.a * texture(_MainTex, vUV).a); }
#endif
