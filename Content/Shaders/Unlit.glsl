#version 300 es
// One colour, fogged when the scene asks for linear fog. A renderer fading between levels of detail keeps
// the share of its pixels its fade leaves it, in a 4x4 ordered pattern; the level fading in
// (_DitherInvert 1) keeps the other pixels, so the two together cover the object once.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_MatrixV;
uniform mediump vec4 _Color;
uniform mediump vec4 orvix_FogColor;
uniform highp vec4 orvix_FogParams;
uniform mediump vec4 orvix_LODFade;
uniform mediump float _DitherInvert;
#ifdef VERTEX
in highp vec4 _glesVertex;
out highp float vFog;
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    vFog = clamp(-(orvix_MatrixV * world).z * orvix_FogParams.z + orvix_FogParams.w, 0.0, 1.0);
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
in highp float vFog;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
#if defined(LOD_FADE_CROSSFADE) || defined(LOD_FADE_PERCENTAGE)
    const mediump float pattern[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
    highp ivec2 cell = ivec2(mod(floor(gl_FragCoord.xy), 4.0));
    mediump float threshold = (pattern[cell.y * 4 + cell.x] + 0.5) / 16.0;
    bool fadedIn = threshold < orvix_LODFade.x;
    if (fadedIn == (_DitherInvert < 0.5))
        discard;
#endif
    mediump vec4 colour = _Color;
#ifdef FOG_LINEAR
    colour.rgb = mix(orvix_FogColor.rgb, colour.rgb, vFog);
#endif
    SV_Target0 = colour;
}
#endif
