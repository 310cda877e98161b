#version 300 es
// GUI quads clipped by the GUI clip texture: the texture tinted by the vertex colour, its alpha times the
// clip texture's sampled at the view-space position through the clip matrix.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixV;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_GUIClipTextureMatrix;
uniform highp vec4 _MainTex_ST;
uniform lowp sampler2D _MainTex;
uniform lowp sampler2D _GUIClipTexture;
#ifdef VERTEX
in highp vec4 _glesVertex;
in lowp vec4 _glesColor;
in highp vec2 _glesMultiTexCoord0;
out lowp vec4 vColor;
out highp vec2 vUV;
out highp vec2 vClipUV;
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    vColor = _glesColor;
    vUV = _glesMultiTexCoord0 * _MainTex_ST.xy + _MainTex_ST.zw;
    vClipUV = (orvix_GUIClipTextureMatrix * (orvix_MatrixV * world)).xy;
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
in lowp vec4 vColor;
in highp vec2 vUV;
in highp vec2 vClipUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump vec4 c = texture(_MainTex, vUV) * vColor;
    c.a *= texture(_GUIClipTexture, vClipUV).a;
    SV_Target0 = c;
}
#endif
