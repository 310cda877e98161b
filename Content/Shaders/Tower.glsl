#version 300 es
// The tower's surfaces: _ColorA on faces that look up, _ColorB on the sides, _ColorC added as glow (its
// alpha the amount); lit by the main directional light over the ambient colour, in its shadow where the
// shadow map (or the screen-space mask collected from it) says so.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_WorldToObject;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_MatrixV;
uniform mediump vec4 _ColorA;
uniform mediump vec4 _ColorB;
uniform mediump vec4 _ColorC;
uniform highp vec4 _WorldSpaceLightPos0;
uniform mediump vec4 _LightColor0;
uniform mediump vec4 glstate_lightmodel_ambient;
uniform mediump vec4 orvix_FogColor;
uniform highp vec4 orvix_FogParams;
#ifdef SHADOWS_DEPTH
uniform highp mat4 orvix_WorldToShadow0;
uniform mediump vec4 _LightShadowData;
uniform highp sampler2DShadow _ShadowMapTexture;
#endif
#ifdef SHADOWS_SCREEN
// The screen-space mask: strength and fade are in it already.
uniform highp vec4 _ScreenParams;
uniform mediump sampler2D _ShadowMapTexture;
#endif
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
out mediump vec3 vNormal;
out highp float vFog;
#ifdef SHADOWS_DEPTH
out highp vec4 vShadow;
out highp float vDepth;
#endif
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    vNormal = normalize((vec4(_glesNormal, 0.0) * orvix_WorldToObject).xyz);
    highp float depth = -(orvix_MatrixV * world).z;
    vFog = clamp(depth * orvix_FogParams.z + orvix_FogParams.w, 0.0, 1.0);
#ifdef SHADOWS_DEPTH
    vShadow = orvix_WorldToShadow0 * world;
    vDepth = depth;
#endif
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
in mediump vec3 vNormal;
in highp float vFog;
#ifdef SHADOWS_DEPTH
in highp vec4 vShadow;
in highp float vDepth;
#endif
layout(location = 0) out mediump vec4 SV_Target0;
#ifdef SHADOWS_DEPTH
// The map holds the depth its casters have at each texel's centre; a surface that slopes away from the
// light would compare its own depth a part of a texel away and shadow itself in speckles. Its depth is
// taken along its own plane to the centre of the texel it reads (a texel's depth at most either way).
highp vec3 ReceiverShadowCoord(highp vec4 shadow)
{
    highp vec3 coord = shadow.xyz / shadow.w;
    highp vec3 dx = dFdx(coord), dy = dFdy(coord);
    highp float det = dx.x * dy.y - dx.y * dy.x;
    if (abs(det) < 1e-14)
        return coord;
    highp vec2 slope = vec2(dy.y * dx.z - dx.y * dy.z, dx.x * dy.z - dy.x * dx.z) / det;
    highp vec2 size = vec2(textureSize(_ShadowMapTexture, 0));
    highp vec2 toCentre = (floor(coord.xy * size) + 0.5) / size - coord.xy;
    highp float limit = length(slope / size);
    coord.z += clamp(dot(slope, toCentre), -limit, limit);
    return coord;
}
#endif
void main()
{
    mediump vec3 n = normalize(vNormal);
    mediump vec4 albedo = mix(_ColorB, _ColorA, clamp(n.y, 0.0, 1.0));
    mediump vec3 light = glstate_lightmodel_ambient.rgb * 2.0;
#ifdef DIRECTIONAL
    mediump float lit = 1.0;
#ifdef SHADOWS_DEPTH
    // Strength darkens towards _LightShadowData.x; the shadow fades out towards the shadow distance.
    lit = mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, ReceiverShadowCoord(vShadow)));
    lit = min(1.0, lit + clamp(vDepth * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0));
#endif
#ifdef SHADOWS_SCREEN
    lit = texture(_ShadowMapTexture, gl_FragCoord.xy / _ScreenParams.xy).r;
#endif
    light += _LightColor0.rgb * max(dot(n, normalize(_WorldSpaceLightPos0.xyz)), 0.0) * lit;
#endif
    mediump vec3 colour = albedo.rgb * light + _ColorC.rgb * _ColorC.a;
#ifdef FOG_LINEAR
    colour = mix(orvix_FogColor.rgb, colour, vFog);
#endif
    SV_Target0 = vec4(colour, albedo.a);
}
#endif
