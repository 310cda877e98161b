#version 300 es
// Depth only: the shadow map keeps what the rasteriser writes. Surfaces are pulled in along their normals
// by the normal bias (more the more they turn from the light) and pushed away by the depth bias, so that a
// lit surface does not shadow itself; casters nearer than the shadow camera are flattened onto its near
// plane. A point light's cube (SHADOWS_CUBE) keeps each caster's distance to the light (plus the depth
// bias) over its range in its colour, the same whichever face sees it.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_WorldToObject;
uniform highp mat4 orvix_MatrixVP;
uniform highp vec4 orvix_LightShadowBias;
uniform highp vec4 _WorldSpaceLightPos0;
#ifdef SHADOWS_CUBE
uniform highp vec4 _LightPositionRange;
#endif
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
#ifdef SHADOWS_CUBE
out highp vec3 vToCaster;
#endif
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
#ifdef SHADOWS_CUBE
    vToCaster = world.xyz - _LightPositionRange.xyz;
    gl_Position = orvix_MatrixVP * world;
    return;
#endif
    if (orvix_LightShadowBias.z != 0.0)
    {
        highp vec3 n = normalize((vec4(_glesNormal, 0.0) * orvix_WorldToObject).xyz);
        // Directional lights give the direction light travels, the others their position.
        highp vec3 towardsLight = _WorldSpaceLightPos0.w == 0.0 ? -_WorldSpaceLightPos0.xyz : _WorldSpaceLightPos0.xyz - world.xyz;
        highp float c = dot(n, normalize(towardsLight));
        world.xyz -= n * (orvix_LightShadowBias.z * sqrt(clamp(1.0 - c * c, 0.0, 1.0)));
    }
    highp vec4 clip = orvix_MatrixVP * world;
    clip.z += orvix_LightShadowBias.x * clip.w;
    clip.z = max(clip.z, -clip.w);
    gl_Position = clip;
}
#endif
#ifdef FRAGMENT
#ifdef SHADOWS_CUBE
in highp vec3 vToCaster;
#endif
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
#ifdef SHADOWS_CUBE
    // The light's depth bias moves the kept distance away from the light, as it moves depth elsewhere.
    SV_Target0 = vec4((length(vToCaster) + orvix_LightShadowBias.x) * _LightPositionRange.w);
#else
    SV_Target0 = vec4(0.0);
#endif
}
#endif
