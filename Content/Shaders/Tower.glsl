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
void main()
{
    mediump vec3 n = normalize(vNormal);
    mediump vec4 albedo = mix(_ColorB, _ColorA, clamp(n.y, 0.0, 1.0));
    mediump vec3 light = glstate_lightmodel_ambient.rgb * 2.0;
#ifdef DIRECTIONAL
    mediump float lit = 1.0;
#ifdef SHADOWS_DEPTH
    // Strength darkens towards _LightShadowData.x; the shadow fades out towards the shadow distance.
    lit = mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, vShadow.xyz / vShadow.w));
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
