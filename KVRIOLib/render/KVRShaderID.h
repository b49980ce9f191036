#pragma once

#include <cstdint>

// The shader programs of the rendering core, by id. Every GPU draw uses one
// of them through KVRShaderManager::useShader. Ids 0 to 18 have programs;
// 19 is no program at all; 20 names sources but gets no program (useShader
// with it only binds the texture).
//
// '2vuy' sources are RGBA textures of half the picture width (one texel:
// Cb Y0 Cr Y1 of two pixels). "YUV" outputs of ids 1 and 4 are per-pixel
// Y'CbCr (r = Y', g = Cb, b = Cr, a = alpha); ids 13 and 14 pack 4:2:2 in
// '2vuy' memory order. All conversions are video range, BT.601 for pictures
// of 576 lines or fewer and BT.709 above.
enum KVRShaderID : uint64_t {
    KVRShaderInterlace = 0,              // two field images woven into one RGBA frame
    KVRShaderInterlace2yuv = 1,          // the same, to per-pixel Y'CbCr
    KVRShaderYuv2rgb = 2,                // '2vuy' to RGBA, 2-D pass
    KVRShaderYuv2rgb3D = 3,              // '2vuy' drawn as an item (matrix, opacity)
    KVRShaderRgb2yuv = 4,                // RGBA to per-pixel Y'CbCr, 2-D pass
    KVRShaderDeinterlace = 5,            // interlaced RGBA to its two fields as whole frames
    KVRShaderDeinterlace2rgb = 6,        // interlaced '2vuy' to its two fields as RGBA frames
    KVRShaderBlur = 7,                   // blur pass
    KVRShaderDeintBlur = 8,              // vertical blur that merges the fields (preview)
    KVRShaderColor = 9,                  // flat colour item
    KVRShaderTexture = 10,               // RGBA texture item; the default of textured drawing
    KVRShaderTextureArray = 11,          // one layer of an array texture as an item
    KVRShaderInstanced = 12,             // instanced squares with their own colour and position
    KVRShaderRgb2yuv422 = 13,            // RGBA to packed 4:2:2 ('2vuy')
    KVRShaderInterlace2yuv422 = 14,      // two fields woven and packed as 4:2:2
    KVRShaderDeinterlaceBlend = 15,      // blend deinterlacing of RGBA
    KVRShaderDeinterlace2rgbBlend = 16,  // blend deinterlacing of '2vuy' to RGBA
    KVRShaderDeinterlaceBlend3D = 17,    // blend-deinterlaced RGBA as an item
    KVRShaderDeinterlace2rgbBlend3D = 18, // blend-deinterlaced '2vuy' as an item
    KVRShaderNone = 19,                  // no program
    KVRShaderDeinterlaceTop = 20,        // top-field sources; no program is built
};
