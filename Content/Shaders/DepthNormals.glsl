#version 300 es
// Opaque surfaces as view-space normal and linear depth: the normal folded into two channels by a
// stereographic projection, the 0..1 depth spread over the other two at 8 bits each.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_WorldToObject;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_MatrixV;
uniform highp vec4 _ProjectionParams;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
out mediump vec3 vNormal;
out highp float vDepth;
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    vNormal = mat3(orvix_MatrixV) * (vec4(_glesNormal, 0.0) * orvix_WorldToObject).xyz;
    vDepth = -(orvix_MatrixV * world).z * _ProjectionParams.w;
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
in mediump vec3 vNormal;
in highp float vDepth;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    mediump vec3 n = normalize(vNormal);
    const mediump float kScale = 1.7777;
    mediump vec2 folded = n.xy / (n.z + 1.0) / kScale * 0.5 + 0.5;
    highp vec2 depth = fract(vec2(1.0, 255.0) * clamp(vDepth, 0.0, 0.999));
    depth.x -= depth.y / 255.0;
    SV_Target0 = vec4(folded, depth);
}
#endif
