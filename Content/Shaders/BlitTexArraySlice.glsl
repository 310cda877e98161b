#version 300 es
// A copy out of one slice of an eye texture array (_ArraySliceIndex), through the source's scale and offset.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform highp vec4 _MainTex_ST;
uniform highp float _ArraySliceIndex;
uniform lowp sampler2DArray _MainTex;
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec2 _glesMultiTexCoord0;
out highp vec2 vUV;
void main()
{
    vUV = _glesMultiTexCoord0 * _MainTex_ST.xy + _MainTex_ST.zw;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
in highp vec2 vUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main() { SV_Target0 = texture(_MainTex, vec3(vUV, _ArraySliceIndex)); }
#endif
