#version 300 es
// The tower's surfaces into the G-buffer: albedo, no specular, the world normal, and in the light buffer
// what needs no light (ambient and glow), exponentially encoded unless the camera renders HDR.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_WorldToObject;
uniform highp mat4 orvix_MatrixVP;
uniform mediump vec4 _ColorA;
uniform mediump vec4 _ColorB;
uniform mediump vec4 _ColorC;
uniform mediump vec4 orvix_Ambient;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
out mediump vec3 vNormal;
void main()
{
    vNormal = normalize((vec4(_glesNormal, 0.0) * orvix_WorldToObject).xyz);
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in mediump vec3 vNormal;
layout(location = 0) out mediump vec4 SV_Target0;
layout(location = 1) out mediump vec4 SV_Target1;
layout(location = 2) out mediump vec4 SV_Target2;
layout(location = 3) out mediump vec4 SV_Target3;
void main()
{
    mediump vec3 n = normalize(vNormal);
    mediump vec4 albedo = mix(_ColorB, _ColorA, clamp(n.y, 0.0, 1.0));
    mediump vec3 unlit = albedo.rgb * orvix_Ambient.rgb * 2.0 + _ColorC.rgb * _ColorC.a;
    SV_Target0 = vec4(albedo.rgb, 1.0);
    SV_Target1 = vec4(0.0);
    SV_Target2 = vec4(n * 0.5 + 0.5, 1.0);
#ifdef ORVIX_HDR_ON
    SV_Target3 = vec4(unlit, 1.0);
#else
    SV_Target3 = vec4(exp2(-unlit), 1.0);
#endif
}
#endif
