#version 300 es
// The tower's final pass of legacy deferred lighting: the light the lights gathered at its pixel
// (exponentially encoded unless the camera renders HDR) times its colour, over the ambient, plus the glow.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_WorldToObject;
uniform highp mat4 orvix_MatrixVP;
uniform mediump vec4 _ColorA;
uniform mediump vec4 _ColorB;
uniform mediump vec4 _ColorC;
uniform mediump vec4 orvix_Ambient;
uniform mediump sampler2D _LightBuffer;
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
    mediump vec3 n = normalize(vNormal);
    mediump vec4 albedo = mix(_ColorB, _ColorA, clamp(n.y, 0.0, 1.0));
    // The light buffer covers the target pixel for pixel.
    mediump vec3 light = texture(_LightBuffer, gl_FragCoord.xy / vec2(textureSize(_LightBuffer, 0))).rgb;
#ifndef ORVIX_HDR_ON
    light = -log2(max(light, vec3(1.0 / 65536.0)));
#endif
    SV_Target0 = vec4(albedo.rgb * (light + orvix_Ambient.rgb * 2.0) + _ColorC.rgb * _ColorC.a, albedo.a);
}
#endif
