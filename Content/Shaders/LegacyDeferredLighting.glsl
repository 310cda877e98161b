#version 300 es
// One light into the light buffer from the normals texture and the depth: the diffuse light alone, which
// the objects' final pass multiplies by their own colour. The LDR buffer starts white and the light is
// multiplied in exponentially encoded; the HDR buffer starts black and the light is added. A shadowed
// light reads its map (a point light a cube of distances), or for the sun the screen-space mask, which
// holds strength and fade already.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_MatrixV;
uniform highp mat4 orvix_CameraToWorld;
uniform highp mat4 orvix_WorldToLight;
uniform highp vec4 _ZBufferParams;
uniform highp vec4 _LightPos;
uniform highp vec4 _LightDir;
uniform mediump vec4 _LightColor;
uniform highp float _LightAsQuad;
uniform highp sampler2D _CameraDepthTexture;
uniform mediump sampler2D _CameraNormalsTexture;
uniform mediump sampler2D _LightTexture0;
#ifdef SHADOWS_DEPTH
uniform highp mat4 orvix_WorldToShadow0;
uniform mediump vec4 _LightShadowData;
uniform highp sampler2DShadow _ShadowMapTexture;
#endif
#ifdef SHADOWS_SCREEN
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
// The surface's camera-space position (z along the view) from the depth along the pixel's ray.
highp vec3 ViewPosition(highp vec2 uv)
{
    highp float eye = 1.0 / (_ZBufferParams.z * texture(_CameraDepthTexture, uv).r + _ZBufferParams.w);
    return vRay * (eye / vRay.z);
}
highp vec4 ToWorld(highp vec3 p) { return orvix_CameraToWorld * vec4(p, 1.0); }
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
    // The normals texture covers the target pixel for pixel.
    highp vec2 uv = gl_FragCoord.xy / vec2(textureSize(_CameraNormalsTexture, 0));
    mediump vec3 n = normalize(texture(_CameraNormalsTexture, uv).rgb * 2.0 - 1.0);
    mediump float atten = 1.0;
#if defined(DIRECTIONAL) || defined(DIRECTIONAL_COOKIE)
    mediump vec3 l = -_LightDir.xyz;
#if defined(DIRECTIONAL_COOKIE) || defined(SHADOWS_DEPTH) || defined(SHADOWS_CUBE)
    highp vec3 p = ViewPosition(uv);
    highp vec4 world = ToWorld(p);
#endif
#ifdef DIRECTIONAL_COOKIE
    atten = texture(_LightTexture0, (orvix_WorldToLight * world).xy).w;
#endif
#else
    highp vec3 p = ViewPosition(uv);
    highp vec4 world = ToWorld(p);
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
    // Darkens towards _LightShadowData.x and fades out towards the shadow distance.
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
    mediump vec3 light = _LightColor.rgb * max(dot(n, l), 0.0) * atten;
#ifdef ORVIX_HDR_ON
    SV_Target0 = vec4(light, 1.0);
#else
    SV_Target0 = vec4(exp2(-light), 1.0);
#endif
}
#endif
