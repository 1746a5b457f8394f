// The post effects' HLSL: one text for the shared vertex shader and the six pixel shaders.
// The occlusion passes read texels by integer position, clamped into the pass's rectangle, so
// no pass reads outside the picture it works on; FXAA samples bilinearly, clamped likewise.
#include "gpu/renderer/post_effects.h"

namespace qel::gpu {
namespace {

// Holds the HLSL text from which the vertex shader and the six pixel shaders are compiled, each by
// its entry name. Each pass is a single triangle over the whole target, cut down to the picture by
// the scissor, and works from the pixel position. FXAA is complete in one pass. Occlusion runs
// either as ao and ao_apply at full size, or as ao_half, ao_blur and ao_upsample, where each pass
// reads the previous result at t0 and the depth at t1.
constexpr char kPostEffectSource[] = R"hlsl(
cbuffer PostConstants : register(b0) {
  float2 rcp_size;
  float2 tan_half;
  float4 rect;
  float near_z;
  float radius;
  float intensity;
  float debug;
};

Texture2D<float4> input0 : register(t0);
Texture2D<float> depth_tex : register(t1);
SamplerState linear_clamp : register(s0);

struct VsOut {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

VsOut vs(uint id : SV_VertexID) {
  VsOut o;
  float2 uv = float2((id << 1) & 2, id & 2);
  o.uv = uv;
  o.position = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
  return o;
}

// ---- FXAA ----

float Luma(float3 c) {
  return c.r * 0.299 + c.g * 0.587 + c.b * 0.114;
}

float4 Tap(float2 uv) {
  float2 lo = (rect.xy + 0.5) * rcp_size;
  float2 hi = (rect.xy + rect.zw - 0.5) * rcp_size;
  return input0.SampleLevel(linear_clamp, clamp(uv, lo, hi), 0.0);
}

float LumaAt(float2 uv) {
  return Luma(Tap(uv).rgb);
}

static const float kEdgeSteps[11] = {1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0, 4.0, 8.0};

float4 fxaa(float4 position : SV_Position, float2 unused : TEXCOORD0) : SV_Target {
  float2 uv = position.xy * rcp_size;
  float4 centre = input0.SampleLevel(linear_clamp, uv, 0.0);
  float m = Luma(centre.rgb);
  float n = LumaAt(uv + float2(0.0, -rcp_size.y));
  float s = LumaAt(uv + float2(0.0, rcp_size.y));
  float w = LumaAt(uv + float2(-rcp_size.x, 0.0));
  float e = LumaAt(uv + float2(rcp_size.x, 0.0));
  float lmax = max(max(max(n, s), max(w, e)), m);
  float lmin = min(min(min(n, s), min(w, e)), m);
  float range = lmax - lmin;
  if (range < max(0.0312, lmax * 0.125))
    return centre;
  if (debug != 0.0)
    return float4(1.0, 0.0, 0.0, centre.a);
  float nw = LumaAt(uv + float2(-rcp_size.x, -rcp_size.y));
  float ne = LumaAt(uv + float2(rcp_size.x, -rcp_size.y));
  float sw = LumaAt(uv + float2(-rcp_size.x, rcp_size.y));
  float se = LumaAt(uv + float2(rcp_size.x, rcp_size.y));

  float sub = saturate(abs((2.0 * (n + s + w + e) + nw + ne + sw + se) / 12.0 - m) / range);
  sub = smoothstep(0.0, 1.0, sub);
  sub = sub * sub * 0.75;

  float horizontal = abs(nw - 2.0 * w + sw) + 2.0 * abs(n - 2.0 * m + s) + abs(ne - 2.0 * e + se);
  float vertical = abs(nw - 2.0 * n + ne) + 2.0 * abs(w - 2.0 * m + e) + abs(sw - 2.0 * s + se);
  bool is_horizontal = horizontal >= vertical;
  float before = is_horizontal ? n : w;
  float after = is_horizontal ? s : e;
  float g_before = abs(before - m);
  float g_after = abs(after - m);
  bool take_before = g_before >= g_after;
  float chosen = take_before ? before : after;
  float threshold = 0.25 * (take_before ? g_before : g_after);
  float2 across = is_horizontal ? float2(0.0, rcp_size.y) : float2(rcp_size.x, 0.0);
  if (take_before)
    across = -across;
  float2 along = is_horizontal ? float2(rcp_size.x, 0.0) : float2(0.0, rcp_size.y);
  float average = 0.5 * (chosen + m);

  float2 start = uv + across * 0.5;
  float2 p1 = start - along;
  float2 p2 = start + along;
  float d1 = LumaAt(p1) - average;
  float d2 = LumaAt(p2) - average;
  bool done1 = abs(d1) >= threshold;
  bool done2 = abs(d2) >= threshold;
  for (int i = 0; i < 11; ++i) {
    if (!done1) {
      p1 -= along * kEdgeSteps[i];
      d1 = LumaAt(p1) - average;
      done1 = abs(d1) >= threshold;
    }
    if (!done2) {
      p2 += along * kEdgeSteps[i];
      d2 = LumaAt(p2) - average;
      done2 = abs(d2) >= threshold;
    }
  }
  float dist1 = is_horizontal ? (uv.x - p1.x) : (uv.y - p1.y);
  float dist2 = is_horizontal ? (p2.x - uv.x) : (p2.y - uv.y);
  bool first_nearer = dist1 <= dist2;
  float end_luma = first_nearer ? d1 : d2;
  float edge_offset = 0.5 - min(dist1, dist2) / (dist1 + dist2);
  bool good = (end_luma < 0.0) != ((m - average) < 0.0);
  float offset = max(good ? edge_offset : 0.0, sub);
  float3 c = Tap(uv + across * offset).rgb;
  return float4(c, centre.a);
}

// ---- Ambient occlusion ----

static const float kBayer[16] = {0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0,
                                 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0};
static const float2 kDirections[12] = {
    float2(1.0000000, 0.0000000), float2(-0.7373689, 0.6754903), float2(0.0874257, -0.9961710),
    float2(0.6084389, 0.7936007), float2(-0.9847135, -0.1741818), float2(0.8437552, -0.5367282),
    float2(-0.2596041, 0.9657151), float2(-0.4609072, -0.8874483), float2(0.9393214, 0.3430384),
    float2(-0.9243455, 0.3815567), float2(0.4238457, -0.9057344), float2(0.2992842, 0.9541640)};
static const float kGoldenAngle = 2.3999632;

int2 ClampFull(int2 q) {
  int2 lo = int2(rect.xy);
  int2 hi = int2(rect.xy + rect.zw) - 1;
  return clamp(q, lo, hi);
}

int2 HalfSize() {
  return int2((int(rect.z) + 1) / 2, (int(rect.w) + 1) / 2);
}

int2 ClampHalf(int2 h) {
  return clamp(h, int2(0, 0), HalfSize() - 1);
}

float RawDepth(int2 q) {
  return depth_tex.Load(int3(ClampFull(q), 0));
}

float ViewDepth(float d) {
  return near_z / max(d, 1e-7);
}

float3 ViewPoint(float2 p, float d) {
  float z = ViewDepth(d);
  float2 ndc = (p - rect.xy) / rect.zw * 2.0 - 1.0;
  return float3(ndc.x * tan_half.x * z, -ndc.y * tan_half.y * z, z);
}

float3 PointAt(int2 q) {
  q = ClampFull(q);
  return ViewPoint(float2(q) + 0.5, depth_tex.Load(int3(q, 0)));
}

float3 Normal(int2 q, float3 p) {
  float3 l = PointAt(q + int2(-1, 0));
  float3 r = PointAt(q + int2(1, 0));
  float3 u = PointAt(q + int2(0, -1));
  float3 d = PointAt(q + int2(0, 1));
  float3 tx = abs(r.z - p.z) <= abs(p.z - l.z) ? r - p : p - l;
  float3 ty = abs(d.z - p.z) <= abs(p.z - u.z) ? d - p : p - u;
  float3 normal = normalize(cross(tx, ty));
  if (dot(normal, p) > 0.0)
    normal = -normal;
  return normal;
}

float Noise(int2 q) {
  return (kBayer[(q.y & 3) * 4 + (q.x & 3)] + 0.5) / 16.0;
}

float SampleOcclusion(float3 p, float3 normal, int2 q) {
  float3 v = PointAt(q) - p;
  float vv = dot(v, v);
  return max(0.0, dot(v, normal) / sqrt(max(vv, 1e-4)) - 0.15) *
         saturate(1.0 - vv / (radius * radius));
}

// The occlusion of full pixel q; rotated selects the fixed direction table turned by the noise
// angle (the half-resolution path) instead of one angle per sample.
float Occlusion(int2 q, float noise, bool rotated) {
  float d = RawDepth(q);
  if (d <= 1e-7)
    return 1.0;
  float3 p = PointAt(q);
  float3 normal = Normal(q, p);
  float r = min(radius * (rect.w * 0.5 / tan_half.y / p.z), rect.w * 0.12);
  if (r < 2.0)
    return 1.0;
  float turn_c = cos(noise * kGoldenAngle);
  float turn_s = sin(noise * kGoldenAngle);
  float occlusion = 0.0;
  float2 centre = float2(q) + 0.5;
  for (int i = 0; i < 12; ++i) {
    float2 dir;
    if (rotated) {
      float2 f = kDirections[i];
      dir = float2(f.x * turn_c - f.y * turn_s, f.x * turn_s + f.y * turn_c);
    } else {
      float angle = (float(i) + noise) * kGoldenAngle;
      dir = float2(cos(angle), sin(angle));
    }
    float dist = max(r * (float(i) + noise + 0.5) / 12.0, 1.0);
    int2 at = int2(floor(centre + dir * dist));
    occlusion += SampleOcclusion(p, normal, at);
  }
  float result = saturate(1.0 - occlusion * 2.0 / 12.0);
  return lerp(result, 1.0, saturate((p.z - 4000.0) / 2000.0));
}

float DepthWeight(float z, float z0) {
  return saturate(1.0 - abs(z - z0) / (0.05 * z0)) + 0.001;
}

float4 ao(float4 position : SV_Position, float2 unused : TEXCOORD0) : SV_Target {
  int2 q = int2(position.xy);
  float o = Occlusion(q, Noise(q), false);
  return float4(o, o, o, 1.0);
}

float4 ao_apply(float4 position : SV_Position, float2 unused : TEXCOORD0) : SV_Target {
  int2 q = int2(position.xy);
  float z0 = ViewDepth(RawDepth(q));
  float sum = 0.0;
  float weights = 0.0;
  for (int y = -2; y <= 1; ++y) {
    for (int x = -2; x <= 1; ++x) {
      int2 at = ClampFull(q + int2(x, y));
      float weight = DepthWeight(ViewDepth(RawDepth(at)), z0);
      sum += input0.Load(int3(at, 0)).r * weight;
      weights += weight;
    }
  }
  float o = pow(saturate(sum / weights), intensity);
  return float4(o, o, o, 1.0);
}

int2 FullOfHalf(int2 h) {
  return int2(rect.xy) + h * 2;
}

float4 ao_half(float4 position : SV_Position, float2 unused : TEXCOORD0) : SV_Target {
  int2 h = int2(position.xy);
  float o = Occlusion(FullOfHalf(h), Noise(h), true);
  return float4(o, o, o, 1.0);
}

float4 ao_blur(float4 position : SV_Position, float2 unused : TEXCOORD0) : SV_Target {
  int2 h = int2(position.xy);
  float z0 = ViewDepth(RawDepth(FullOfHalf(ClampHalf(h))));
  float sum = 0.0;
  float weights = 0.0;
  for (int y = -2; y <= 1; ++y) {
    for (int x = -2; x <= 1; ++x) {
      int2 at = ClampHalf(h + int2(x, y));
      float weight = DepthWeight(ViewDepth(RawDepth(FullOfHalf(at))), z0);
      sum += input0.Load(int3(at, 0)).r * weight;
      weights += weight;
    }
  }
  float o = sum / weights;
  return float4(o, o, o, 1.0);
}

float4 ao_upsample(float4 position : SV_Position, float2 unused : TEXCOORD0) : SV_Target {
  int2 q = int2(position.xy);
  float z0 = ViewDepth(RawDepth(q));
  float2 u = float2(q - int2(rect.xy)) * 0.5;
  float2 base = floor(u);
  float2 f = u - base;
  float sum = 0.0;
  float weights = 0.0;
  for (int y = 0; y <= 1; ++y) {
    for (int x = 0; x <= 1; ++x) {
      int2 at = ClampHalf(int2(base) + int2(x, y));
      float bilinear = (x == 0 ? 1.0 - f.x : f.x) * (y == 0 ? 1.0 - f.y : f.y);
      float weight = bilinear * DepthWeight(ViewDepth(RawDepth(FullOfHalf(at))), z0);
      sum += input0.Load(int3(at, 0)).r * weight;
      weights += weight;
    }
  }
  float o = pow(saturate(sum / max(weights, 1e-6)), intensity);
  return float4(o, o, o, 1.0);
}
)hlsl";

}  // namespace

// The view covers static storage, so it stays valid for the whole run, and its length is found
// from the terminating null. EnsurePostEffects passes the same text to each compilation and picks
// the function by name. Renaming vs or one of the pixel entry points therefore needs the same
// change there, and a mismatch shows only at run time, as a failed compilation. The half-size
// arithmetic in the text, (size + 1) / 2, also has to match the scissor computed in
// ApplyAmbientOcclusionHalf.
std::string_view PostEffectShaderSource() {
  return kPostEffectSource;
}

}  // namespace qel::gpu
