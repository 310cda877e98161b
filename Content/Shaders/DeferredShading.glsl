#version 300 es
// One light over the G-buffer: albedo from target 0, normal from target 2, the surface's position from
// the depth along the pixel's view ray, shadowed by the light's map (a cube of distances for a point
// light) or by the screen-space mask. Full-screen quads bring the ray as their normal; volumes make it
// from their camera-space position. Into an LDR light buffer the result goes exponentially encoded, since
// the loop multiplies it in (DstColor, Zero); over HDR it is added.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_MatrixV;
uniform highp mat4 orvix_CameraToWorld;
uniform highp mat4 orvix_WorldToLight;
uniform highp vec4 _ZBufferParams;
uniform highp vec4 _ScreenParams;
uniform highp vec4 _LightPos;
uniform highp vec4 _LightDir;
uniform mediump vec4 _LightColor;
uniform highp float _LightAsQuad;
uniform mediump float _SrcBlend;
uniform highp sampler2D _CameraDepthTexture;
uniform mediump sampler2D _CameraGBufferTexture0;
uniform mediump sampler2D _CameraGBufferTexture2;
uniform mediump sampler2D _LightTexture0;
#ifdef SHADOWS_DEPTH
uniform highp mat4 orvix_WorldToShadow0;
uniform mediump vec4 _LightShadowData;
uniform highp sampler2DShadow _ShadowMapTexture;
#endif
#ifdef SHADOWS_SCREEN
// The screen-space mask: strength and fade are in it already.
uniform mediump sampler2D _ShadowMapTexture;
#endif
#ifdef SHADOWS_CUBE
// Distances to the light over its range, by direction from it.
uniform highp vec4 _LightPositionRange;
uniform mediump vec4 _LightShadowData;
uniform highp samplerCube _ShadowMapTexture;
#endif
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
out highp vec3 vRay;
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    highp vec3 view = (orvix_MatrixV * world).xyz * vec3(1.0, 1.0, -1.0);
    vRay = mix(view, _glesNormal, _LightAsQuad);
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
in highp vec3 vRay;
layout(location = 0) out mediump vec4 SV_Target0;
#ifdef SHADOWS_CUBE
// Lit where nothing nearer to the light was kept in that direction; the slack keeps a surface from
// shadowing itself at the cube's resolution.
mediump float CubeShadow(highp vec3 world)
{
    highp vec3 fromLight = world - _LightPositionRange.xyz;
    highp float nearest = texture(_ShadowMapTexture, fromLight).r;
    return nearest + 0.01 >= length(fromLight) * _LightPositionRange.w ? 1.0 : _LightShadowData.x;
}
#endif
void main()
{
    highp vec2 uv = gl_FragCoord.xy / _ScreenParams.xy;
    mediump vec3 albedo = texture(_CameraGBufferTexture0, uv).rgb;
    mediump vec3 n = normalize(texture(_CameraGBufferTexture2, uv).rgb * 2.0 - 1.0);
    mediump float atten = 1.0;
    highp float eye = 1.0 / (_ZBufferParams.z * texture(_CameraDepthTexture, uv).r + _ZBufferParams.w);
    highp vec3 p = vRay * (eye / vRay.z);
    highp vec4 world = orvix_CameraToWorld * vec4(p, 1.0);
#if defined(DIRECTIONAL) || defined(DIRECTIONAL_COOKIE)
    mediump vec3 l = -_LightDir.xyz;
#ifdef DIRECTIONAL_COOKIE
    atten = texture(_LightTexture0, (orvix_WorldToLight * world).xy).w;
#endif
#else
    highp vec3 toLight = _LightPos.xyz - world.xyz;
    mediump vec3 l = normalize(toLight);
    // Falls to nothing at the range (_LightPos.w is 1 / range squared).
    mediump float d = clamp(1.0 - dot(toLight, toLight) * _LightPos.w, 0.0, 1.0);
    atten = d * d;
#ifdef SPOT
    highp vec4 s = orvix_WorldToLight * world;
    highp vec2 c = s.xy / s.w;
    // The light's projection leaves w = -z in its own space: what lies in front has w below 0.
    atten *= s.w < 0.0 ? texture(_LightTexture0, c).w * clamp(1.0 - length(c * 2.0 - 1.0), 0.0, 1.0) : 0.0;
#endif
#endif
#ifdef SHADOWS_DEPTH
    // Strength darkens towards _LightShadowData.x; the shadow fades out towards the shadow distance.
    highp vec4 shadowCoord = orvix_WorldToShadow0 * world;
    mediump float lit = mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, shadowCoord.xyz / shadowCoord.w));
    atten *= min(1.0, lit + clamp(p.z * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0));
#endif
#ifdef SHADOWS_SCREEN
    atten *= texture(_ShadowMapTexture, uv).r;
#endif
#ifdef SHADOWS_CUBE
    atten *= min(1.0, CubeShadow(world.xyz) + clamp(p.z * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0));
#endif
    mediump vec3 light = albedo * _LightColor.rgb * max(dot(n, l), 0.0) * atten;
    SV_Target0 = _SrcBlend > 1.5 ? vec4(exp2(-light), 1.0) : vec4(light, 1.0);
}
#endif
