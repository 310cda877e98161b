#version 300 es
// Sprites: the sprite's texture tinted by the vertex colour (the renderer's colour, baked in when its
// nodes are drawn) and the material's colour. Instanced, the vertices are the sprite's own and carry no
// colour: each instance brings its matrix, the renderer's colour and its flips.
uniform highp mat4 orvix_ObjectToWorld;
uniform highp mat4 orvix_MatrixVP;
uniform mediump vec4 _Color;
uniform lowp sampler2D _MainTex;
#ifdef VERTEX
#ifdef INSTANCING_ON
layout(std140) uniform OrvixInstancingSprites
{
    highp mat4 orvix_ObjectToWorldArray[64];
    highp vec4 orvix_SpriteRendererColorArray[64];
    highp vec4 orvix_SpriteFlipArray[64];
};
uniform highp float orvix_BaseInstanceID;
#endif
in highp vec4 _glesVertex;
in lowp vec4 _glesColor;
in highp vec2 _glesMultiTexCoord0;
out lowp vec4 vColor;
out highp vec2 vUV;
void main()
{
    vUV = _glesMultiTexCoord0;
#ifdef INSTANCING_ON
    int instance = int(orvix_BaseInstanceID) + gl_InstanceID;
    highp vec4 flip = orvix_SpriteFlipArray[instance];
    vColor = orvix_SpriteRendererColorArray[instance] * _Color;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorldArray[instance] * vec4(_glesVertex.xy * flip.xy, _glesVertex.zw));
#else
    vColor = _glesColor * _Color;
    gl_Position = orvix_MatrixVP * (orvix_ObjectToWorld * _glesVertex);
#endif
}
#endif
#ifdef FRAGMENT
in lowp vec4 vColor;
in highp vec2 vUV;
layout(location = 0) out mediump vec4 SV_Target0;
void main() { SV_Target0 = texture(_MainTex, vUV) * vColor; }
#endif
