#version 300 es
// One reflection probe over the G-buffer: the view ray reflected about the surface normal looks up the
// probe's cube (through its box when it projects), weighted by the surface's specular colour; alpha fades
// the probe out over its blend distance outside its box.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_MatrixV;
uniform highp mat4 orvix_CameraToWorld;
uniform highp vec4 _ZBufferParams;
uniform highp vec4 _ScreenParams;
uniform highp vec3 _WorldSpaceCameraPos;
uniform highp float _LightAsQuad;
uniform highp vec4 orvix_SpecCube0_HDR;
uniform highp vec4 orvix_SpecCube0_BoxMin;
uniform highp vec4 orvix_SpecCube0_BoxMax;
uniform highp vec4 orvix_SpecCube0_ProbePosition;
uniform highp vec4 orvix_SpecCube1_ProbePosition;
uniform mediump samplerCube orvix_SpecCube0;
uniform highp sampler2D _CameraDepthTexture;
uniform mediump sampler2D _CameraGBufferTexture1;
uniform mediump sampler2D _CameraGBufferTexture2;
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
void main()
{
    highp vec2 uv = gl_FragCoord.xy / _ScreenParams.xy;
    mediump vec4 specular = texture(_CameraGBufferTexture1, uv);
    mediump vec3 n = normalize(texture(_CameraGBufferTexture2, uv).rgb * 2.0 - 1.0);
    highp float eye = 1.0 / (_ZBufferParams.z * texture(_CameraDepthTexture, uv).r + _ZBufferParams.w);
    highp vec3 p = vRay * (eye / vRay.z);
    highp vec3 world = (orvix_CameraToWorld * vec4(p, 1.0)).xyz;
    highp vec3 r = reflect(normalize(world - _WorldSpaceCameraPos), n);
    if (orvix_SpecCube0_ProbePosition.w > 0.0)
    {
        // Where the ray leaves the box, seen from the probe.
        highp vec3 far = mix(orvix_SpecCube0_BoxMin.xyz, orvix_SpecCube0_BoxMax.xyz, step(0.0, r));
        highp vec3 t = (far - world) / r;
        highp float hit = min(min(t.x, t.y), t.z);
        r = world + r * hit - orvix_SpecCube0_ProbePosition.xyz;
    }
    mediump vec4 env = texture(orvix_SpecCube0, r);
    mediump vec3 colour = env.rgb * orvix_SpecCube0_HDR.x * specular.rgb;
    highp vec3 outside = max(max(orvix_SpecCube0_BoxMin.xyz - world, world - orvix_SpecCube0_BoxMax.xyz), vec3(0.0));
    mediump float weight = clamp(1.0 - length(outside) / orvix_SpecCube1_ProbePosition.w, 0.0, 1.0);
    SV_Target0 = vec4(colour, weight);
}
#endif
