#version 300 es
// The tower's surfaces: _ColorA on faces that look up, _ColorB on the sides, _ColorC added as glow (its
// alpha the amount); lit by the main directional light over the ambient colour.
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
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
out mediump vec3 vNormal;
out highp float vFog;
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    vNormal = normalize((vec4(_glesNormal, 0.0) * orvix_WorldToObject).xyz);
    vFog = clamp(-(orvix_MatrixV * world).z * orvix_FogParams.z + orvix_FogParams.w, 0.0, 1.0);
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
in mediump vec3 vNormal;
in highp float vFog;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump vec3 n = normalize(vNormal);
    mediump vec4 albedo = mix(_ColorB, _ColorA, clamp(n.y, 0.0, 1.0));
    mediump vec3 light = glstate_lightmodel_ambient.rgb * 2.0;
#ifdef DIRECTIONAL
    light += _LightColor0.rgb * max(dot(n, normalize(_WorldSpaceLightPos0.xyz)), 0.0);
#endif
    mediump vec3 colour = albedo.rgb * light + _ColorC.rgb * _ColorC.a;
#ifdef FOG_LINEAR
    colour = mix(orvix_FogColor.rgb, colour, vFog);
#endif
    SV_Target0 = vec4(colour, albedo.a);
}
#endif
