#version 300 es
// An object's screen motion since the last frame, from its last and current world matrices under the
// last and the unjittered current view-projection; half the clip-space move, as the texture stores it.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp mat4 _PreviousM;
uniform highp mat4 _PreviousVP;
uniform highp mat4 _NonJitteredVP;
uniform highp float _ForceNoMotion;
uniform highp float _MotionVectorDepthBias;
#ifdef VERTEX
in highp vec4 _glesVertex;
out highp vec4 vNow;
out highp vec4 vBefore;
void main()
{
    highp vec4 world = orvix_ObjectToWorld * _glesVertex;
    vNow = _NonJitteredVP * world;
    vBefore = _PreviousVP * (_PreviousM * _glesVertex);
    gl_Position = orvix_MatrixVP * world;
    // Drawn over the camera's own depth: pulled forward so the surfaces win their depth test.
    gl_Position.z += _MotionVectorDepthBias * gl_Position.w;
}
#endif
#ifdef FRAGMENT
in highp vec4 vNow;
in highp vec4 vBefore;
layout(location = 0) out highp vec4 SV_Target0;
void main()
{
    highp vec2 motion = (vNow.xy / vNow.w - vBefore.xy / vBefore.w) * 0.5;
    SV_Target0 = vec4(_ForceNoMotion > 0.5 ? vec2(0.0) : motion, 0.0, 1.0);
}
#endif
