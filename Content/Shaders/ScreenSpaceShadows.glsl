#version 300 es
// The directional light's cascaded map collected per screen pixel: each pixel's world position comes
// from the camera's depth along its view ray (the quad brings the far-plane corner as texture coordinate
// 1), picks its cascade by split sphere or by view depth, and writes its shadow attenuation (strength and
// distance fade applied) into every channel, for receivers to read by screen position.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_CameraToWorld;
uniform highp mat4 orvix_WorldToShadow0;
uniform highp mat4 orvix_WorldToShadow1;
uniform highp mat4 orvix_WorldToShadow2;
uniform highp mat4 orvix_WorldToShadow3;
uniform highp vec4 _LightSplitsNear;
uniform highp vec4 _LightSplitsFar;
uniform highp vec4 orvix_ShadowSplitSpheres0;
uniform highp vec4 orvix_ShadowSplitSpheres1;
uniform highp vec4 orvix_ShadowSplitSpheres2;
uniform highp vec4 orvix_ShadowSplitSpheres3;
uniform highp vec4 orvix_ShadowSplitSqRadii;
uniform highp vec4 orvix_ShadowFadeCenterAndType;
uniform mediump vec4 _LightShadowData;
uniform highp vec4 _ZBufferParams;
uniform highp vec4 _ScreenParams;
uniform highp sampler2D _CameraDepthTexture;
uniform highp sampler2DShadow _ShadowMapTexture;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesMultiTexCoord1;
out highp vec3 vRay;
void main()
{
    vRay = _glesMultiTexCoord1;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in highp vec3 vRay;
layout(location = 0) out mediump vec4 SV_Target0;

highp vec4 CascadeWeights(highp vec3 world, highp float depth)
{
#ifdef SHADOWS_SPLIT_SPHERES
    highp vec3 d0 = world - orvix_ShadowSplitSpheres0.xyz;
    highp vec3 d1 = world - orvix_ShadowSplitSpheres1.xyz;
    highp vec3 d2 = world - orvix_ShadowSplitSpheres2.xyz;
    highp vec3 d3 = world - orvix_ShadowSplitSpheres3.xyz;
    highp vec4 inside = vec4(lessThan(vec4(dot(d0, d0), dot(d1, d1), dot(d2, d2), dot(d3, d3)), orvix_ShadowSplitSqRadii));
    inside.yzw = clamp(inside.yzw - inside.xyz, 0.0, 1.0);
    return inside;
#else
    highp vec4 near = vec4(greaterThanEqual(vec4(depth), _LightSplitsNear));
    highp vec4 far = vec4(lessThan(vec4(depth), _LightSplitsFar));
    return near * far;
#endif
}

highp vec4 ShadowCoord(highp vec4 world, highp vec4 weights)
{
#ifdef SHADOWS_SINGLE_CASCADE
    return orvix_WorldToShadow0 * world;
#else
    return (orvix_WorldToShadow0 * world) * weights.x + (orvix_WorldToShadow1 * world) * weights.y +
        (orvix_WorldToShadow2 * world) * weights.z + (orvix_WorldToShadow3 * world) * weights.w;
#endif
}

void main()
{
    highp vec2 uv = gl_FragCoord.xy / _ScreenParams.xy;
    highp float eye = 1.0 / (_ZBufferParams.z * texture(_CameraDepthTexture, uv).r + _ZBufferParams.w);
    highp vec3 p = vRay * (eye / vRay.z);
    highp vec4 world = orvix_CameraToWorld * vec4(p, 1.0);
    highp vec4 weights = CascadeWeights(world.xyz, p.z);
#ifndef SHADOWS_SINGLE_CASCADE
    // Past the last cascade nothing is shadowed.
    if (dot(weights, vec4(1.0)) == 0.0)
    {
        SV_Target0 = vec4(1.0);
        return;
    }
#endif
    highp vec4 coord = ShadowCoord(world, weights);
    coord.xyz /= coord.w;
#ifdef SHADOWS_SOFT
    // Four taps half a texel apart, as the hardware filters each between its neighbours.
    highp vec2 texel = 0.5 / vec2(textureSize(_ShadowMapTexture, 0));
    mediump float lit = 0.25 * (texture(_ShadowMapTexture, vec3(coord.xy + vec2(-texel.x, -texel.y), coord.z)) +
        texture(_ShadowMapTexture, vec3(coord.xy + vec2(texel.x, -texel.y), coord.z)) +
        texture(_ShadowMapTexture, vec3(coord.xy + vec2(-texel.x, texel.y), coord.z)) +
        texture(_ShadowMapTexture, vec3(coord.xy + vec2(texel.x, texel.y), coord.z)));
#else
    mediump float lit = texture(_ShadowMapTexture, coord.xyz);
#endif
    // Strength darkens towards _LightShadowData.x; the shadow fades out by view depth, or by the distance
    // from the fade sphere's centre for stable fit.
    lit = mix(_LightShadowData.x, 1.0, lit);
    highp float distance = mix(p.z, length(world.xyz - orvix_ShadowFadeCenterAndType.xyz), orvix_ShadowFadeCenterAndType.w);
    lit = min(1.0, lit + clamp(distance * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0));
    SV_Target0 = vec4(lit);
}
#endif
