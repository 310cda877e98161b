#version 300 es
// The deferred camera's depth and G-buffer normals in the depth-normals texture's encoding (see
// DepthNormals.glsl): world normals into view space, depth from the depth buffer made linear.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 orvix_WorldToCamera;
uniform highp vec4 _ZBufferParams;
uniform highp sampler2D _CameraDepthTexture;
uniform mediump sampler2D _CameraGBufferTexture2;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec2 _glesMultiTexCoord0;
out highp vec2 vUV;
void main()
{
    vUV = _glesMultiTexCoord0;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in highp vec2 vUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main()
{
    highp float linear = 1.0 / (_ZBufferParams.x * texture(_CameraDepthTexture, vUV).r + _ZBufferParams.y);
    mediump vec3 world = texture(_CameraGBufferTexture2, vUV).rgb * 2.0 - 1.0;
    mediump vec3 n = normalize(mat3(orvix_WorldToCamera) * world);
    const mediump float kScale = 1.7777;
    mediump vec2 folded = n.xy / (n.z + 1.0) / kScale * 0.5 + 0.5;
    highp vec2 depth = fract(vec2(1.0, 255.0) * clamp(linear, 0.0, 0.999));
    depth.x -= depth.y / 255.0;
    SV_Target0 = vec4(folded, depth);
}
#endif
