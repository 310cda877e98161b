#pragma once
// Preparing listed shader variants before play: each variant's passes are applied and drawn once with a
// degenerate triangle, so their programs and device states exist before the first frame needs them.
class ShaderVariantCollection;

// Warms one set; a set already warmed up is left alone.
void ShaderWarmup(ShaderVariantCollection& set);
// The graphics settings' preloaded sets; graphics start-up has them warmed once the first scene is in.
void WarmupPreloadedShaders();
