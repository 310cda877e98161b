#version 300 es
// The sky behind the tower: the gradient texture in the theme's colour (the sprite's vertex colour times the
// material's), unlit and never fogged (it stands far beyond the fog's end). The gradient's middle keeps the
// colour as it is; the sky is opaque whatever the colour's alpha.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform mediump vec4 _Color;
uniform highp vec4 _MainTex_ST;
uniform lowp sampler2D _MainTex;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec2 _glesMultiTexCoord0;
in lowp vec4 _glesColor;
out highp vec2 vUV;
out lowp vec3 vTint;
void main()
{
    vUV = _glesMultiTexCoord0 * _MainTex_ST.xy + _MainTex_ST.zw;
    vTint = _glesColor.rgb * _Color.rgb;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in highp vec2 vUV;
in lowp vec3 vTint;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump vec3 gradient = texture(_MainTex, vUV).rgb;
    SV_Target0 = vec4(min(vTint * gradient * 2.0, vec3(1.0)), 1.0);
}
#endif
