#version 300 es
// Three planes with the alpha luma in the right half of the luma plane; alpha taken as it is.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform lowp sampler2D _MainTex;
uniform lowp sampler2D _SecondTex;
uniform lowp sampler2D _ThirdTex;
uniform mediump float _AlphaParam;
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
// Limited-range BT.601, as the CPU conversion of the media.
mediump vec3 ToRGB(mediump float y, mediump float cb, mediump float cr)
{
    mediump float l = 1.164 * (y - 0.0625);
    return clamp(vec3(l + 1.596 * (cr - 0.5), l - 0.813 * (cr - 0.5) - 0.391 * (cb - 0.5), l + 2.018 * (cb - 0.5)), 0.0, 1.0);
}
void main()
{
    highp vec2 left = vec2(vUV.x * 0.5, vUV.y);
    mediump vec3 rgb = ToRGB(texture(_MainTex, left).a, texture(_SecondTex, left).a, texture(_ThirdTex, left).a);
    SV_Target0 = vec4(rgb, texture(_MainTex, left + vec2(0.5, 0.0)).a);
}
#endif
