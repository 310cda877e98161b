#version 300 es
// What the camera's own move does to every pixel: the surface found along the pixel's view ray (the
// frustum quad's normal) through the depth texture, under the last and the current view-projection.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_CameraToWorld;
uniform highp mat4 _PreviousVP;
uniform highp mat4 _NonJitteredVP;
uniform highp vec4 _ZBufferParams;
uniform highp vec4 _ScreenParams;
uniform highp sampler2D _CameraDepthTexture;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
out highp vec3 vRay;
void main()
{
    vRay = _glesNormal;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in highp vec3 vRay;
layout(location = 0) out highp vec4 SV_Target0;
void main()
{
    highp vec2 uv = gl_FragCoord.xy / _ScreenParams.xy;
    highp float eye = 1.0 / (_ZBufferParams.z * texture(_CameraDepthTexture, uv).r + _ZBufferParams.w);
    highp vec3 p = vRay * (eye / vRay.z);
    highp vec4 world = orvix_CameraToWorld * vec4(p, 1.0);
    highp vec4 now = _NonJitteredVP * world, before = _PreviousVP * world;
    SV_Target0 = vec4((now.xy / now.w - before.xy / before.w) * 0.5, 0.0, 1.0);
}
#endif
