#version 300 es
// The tower's base pass of legacy deferred lighting: the world normal (no specular) for the lights.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_WorldToObject;
uniform highp mat4 orvix_MatrixVP;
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
void main()
{
    SV_Target0 = vec4(normalize(vNormal) * 0.5 + 0.5, 0.0);
}
#endif
