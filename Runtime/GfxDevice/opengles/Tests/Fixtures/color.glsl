#version 300 es
uniform highp vec4 _Color;
uniform highp mat4 orvix_MatrixVP;
uniform highp vec4 hlslcc_mtx4x4orvix_ObjectToWorld[4];
#ifdef VERTEX
in highp vec4 _glesVertex;
void main()
{
    highp vec4 world = hlslcc_mtx4x4orvix_ObjectToWorld[0] * _glesVertex.x + hlslcc_mtx4x4orvix_ObjectToWorld[1] * _glesVertex.y
        + hlslcc_mtx4x4orvix_ObjectToWorld[2] * _glesVertex.z + hlslcc_mtx4x4orvix_ObjectToWorld[3] * _glesVertex.w;
    gl_Position = orvix_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
out highp vec4 fragColor;
void main()
{
    fragColor = _Color;
}
#endif
