#version 300 es
// One extra light on the tower's surfaces, added over the base pass: the same albedo lit by a point, spot
// or directional light, falling to nothing at the light's range (and at a spot's cone edge), in the
// light's own shadow map where it has one (a cube of distances for a point light). Fog fades the added
// light out, as the base pass fades towards the fog colour.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_WorldToObject;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_MatrixV;
uniform highp mat4 orvix_WorldToLight;
uniform mediump vec4 _ColorA;
uniform mediump vec4 _ColorB;
uniform highp vec4 _WorldSpaceLightPos0;
uniform mediump vec4 _LightColor0;
uniform highp vec4 orvix_FogParams;
#if defined(SHADOWS_DEPTH) || defined(SHADOWS_CUBE)
uniform mediump vec4 _LightShadowData;
#endif
#ifdef SHADOWS_DEPTH
uniform highp mat4 orvix_WorldToShadow0;
uniform highp sampler2DShadow _ShadowMapTexture;
#endif
#ifdef SHADOWS_CUBE
// Distances to the light over its range, by direction from it.
uniform highp vec4 _LightPositionRange;
uniform highp samplerCube _ShadowMapTexture;
#endif
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
out mediump vec3 vNormal;
out highp vec3 vWorld;
out highp float vFog;
out highp float vDepth;
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    vNormal = normalize((vec4(_glesNormal, 0.0) * orvix_WorldToObject).xyz);
    vWorld = world.xyz;
    vDepth = -(orvix_MatrixV * world).z;
    vFog = clamp(vDepth * orvix_FogParams.z + orvix_FogParams.w, 0.0, 1.0);
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
in mediump vec3 vNormal;
in highp vec3 vWorld;
in highp float vFog;
in highp float vDepth;
layout(location = 0) out mediump vec4 SV_Target0;
#ifdef SHADOWS_DEPTH
// As the base pass: the surface's depth along its own plane at the centre of the texel it reads, so that
// it does not shadow itself.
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
    highp vec4 world = vec4(vWorld, 1.0);
    mediump float atten = 1.0;
#ifdef DIRECTIONAL
    mediump vec3 l = normalize(_WorldSpaceLightPos0.xyz);
#else
    mediump vec3 l = normalize(_WorldSpaceLightPos0.xyz - vWorld);
    // The light's matrix divides by its range: its squared length is the squared distance over range.
    highp vec4 lp = orvix_WorldToLight * world;
    mediump float d = clamp(1.0 - dot(lp.xyz, lp.xyz), 0.0, 1.0);
    atten = d * d;
#ifdef SPOT
    // In front of the light w is positive; the cone's edge lies half a unit from its axis.
    highp vec2 c = lp.xy / lp.w;
    atten *= lp.w > 0.0 ? clamp(1.0 - 2.0 * length(c), 0.0, 1.0) : 0.0;
#endif
#endif
    mediump float fade = 0.0;
#if defined(SHADOWS_DEPTH) || defined(SHADOWS_CUBE)
    fade = clamp(vDepth * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0);
#endif
#ifdef SHADOWS_DEPTH
    mediump float lit = mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, ReceiverShadowCoord(orvix_WorldToShadow0 * world)));
    atten *= min(1.0, lit + fade);
#endif
#ifdef SHADOWS_CUBE
    // Lit where nothing nearer to the light was kept in that direction; the slack keeps a surface from
    // shadowing itself at the cube's resolution.
    highp vec3 fromLight = vWorld - _LightPositionRange.xyz;
    highp float nearest = texture(_ShadowMapTexture, fromLight).r;
    mediump float lit = nearest + 0.01 >= length(fromLight) * _LightPositionRange.w ? 1.0 : _LightShadowData.x;
    atten *= min(1.0, lit + fade);
#endif
    mediump vec3 colour = albedo.rgb * _LightColor0.rgb * max(dot(n, l), 0.0) * atten;
#ifdef FOG_LINEAR
    colour *= vFog;
#endif
    SV_Target0 = vec4(colour, 0.0);
}
#endif
