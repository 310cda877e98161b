#version 300 es
// A video texture over a camera or into a render texture, its alpha scaled.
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
    mediump vec4 c = texture(_MainTex, vUV);
    SV_Target0 = vec4(c.rgb, c.a * _AlphaParam);
}
#endif
