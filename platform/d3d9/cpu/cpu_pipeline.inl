// The tile kernel, written once against the vector vocabulary of the including file: F (float
// lanes), I (32-bit integer lanes), kLanes, kGroupWidth and the operations on them. The lanes
// hold 2x2 quads (lanes 4q..4q+3 the quad q, left to right, then top to bottom). A triangle is
// rasterized in groups of kGroupWidth x 2 pixels; the quads it covers are packed, kLanes / 4 at
// a time, into the vectors it is shaded in. Every value a pixel gets depends only on its own
// coordinates and its quad, never on the group width or on which quads share its vector, so all
// instruction sets give the same bytes. Float operations run in the order written (no
// contraction), integers are exact.
//
// Included inside an anonymous namespace of d3d9::cpu.

constexpr int kQuads = kLanes / 4;
// A group with at least this many quads covered is shaded where it lies, the others' quads are
// packed into vectors: packing a quad costs about what shading one costs in place. A compiled
// program's quad costs more (two or three samples), and its groups stay in place only with all
// quads covered but one (measured 1% faster on the show than half of them).
constexpr int kInPlaceQuads = (kQuads + 1) / 2;
constexpr int kInPlaceProgramQuads = kQuads > 1 ? kQuads - 1 : 1;
// The first lane of each quad, a bit each.
constexpr int kQuadFirstLanes = [] {
  int lanes = 0;
  for (int q = 0; q < kQuads; ++q) {
    lanes |= 1 << (4 * q);
  }
  return lanes;
}();

inline F LoadGroupF(const float* row0, const float* row1) {
  return AsF(LoadGroup(reinterpret_cast<const std::uint32_t*>(row0), reinterpret_cast<const std::uint32_t*>(row1)));
}
inline void StoreGroupF(float* row0, float* row1, F a) {
  StoreGroup(reinterpret_cast<std::uint32_t*>(row0), reinterpret_cast<std::uint32_t*>(row1), AsI(a));
}
inline F LoadQuadsF(float* const (*rows)[2]) {
  return AsF(LoadQuads(reinterpret_cast<const std::uint32_t* const(*)[2]>(rows)));
}
inline void StoreQuadsF(float* const (*rows)[2], F a) {
  StoreQuads(reinterpret_cast<std::uint32_t* const(*)[2]>(rows), AsI(a));
}

struct C4 {
  F r, g, b, a;
};

inline F Clamp01(F x) { return Min(Max(x, SetF(0.0f)), SetF(1.0f)); }

// The same steps as Log2Approx.
[[gnu::always_inline]] inline F Log2V(F x) {
  const I bits = AsI(x);
  const I exponent = (Srl<23>(bits) & SetI(0xFF)) - SetI(127);
  const F t = AsF((bits & SetI(0x007FFFFF)) | SetI(0x3F800000)) - SetF(1.0f);
  F p = t * SetF(0.2751052f);
  p = p + SetF(-0.7181452f);
  p = p * t;
  p = p + SetF(1.4425449f);
  p = p * t;
  const I special = CmpEqI(exponent, SetI(-127)) | CmpGtI(SetI(0), bits);
  return Select(AsF(special), SetF(-64.0f), p + ToFloat(exponent));
}

// The squared rate of change of coordinates (u, v) per quad, in texels of a width x height
// level: the larger of the two screen directions.
[[gnu::always_inline]] inline F QuadRho2(F u, F v, F width, F height) {
  const F s = u * width;
  const F t = v * height;
  const F dsx = QuadDx(s);
  const F dtx = QuadDx(t);
  const F dsy = QuadDy(s);
  const F dty = QuadDy(t);
  return Max(dsx * dsx + dtx * dtx, dsy * dsy + dty * dty);
}
[[gnu::always_inline]] inline F QuadRho2(F u, F v, float width, float height) {
  return QuadRho2(u, v, SetF(width), SetF(height));
}

// The level of detail from QuadRho2, in log2 texels of level 0.
[[gnu::always_inline]] inline F LambdaOf(F rho2) { return Log2V(rho2) * SetF(0.5f); }

// Whether LambdaOf(rho2) > 0, without the logarithm: Log2V is positive for every float above 1
// (+inf and +NaN among them, whose bits compare above those of 1 as integers), and zero or
// negative for the rest (those with the sign bit set, zero and denormals give -64).
[[gnu::always_inline]] inline F PositiveLambda(F rho2) { return AsF(CmpGtI(AsI(rho2), SetI(0x3F800000))); }

// ---- texture sampling (the same arithmetic as SampleScalar) ----------------------------------

[[gnu::always_inline]] inline I ModV(I i, F n) {
  const F fi = ToFloat(i);
  const F q = Floor(fi / n);
  F m = fi - n * q;
  m = m + Select(CmpLt(m, SetF(0.0f)), n, SetF(0.0f));
  m = m - Select(CmpGe(m, n), n, SetF(0.0f));
  return Truncate(m);
}

// Texel index i within a size n (n a power of two when pow2: the same results, without divides).
[[gnu::always_inline]] inline I AddressV(I i, I n, F fn, std::uint32_t mode, bool pow2, I* border) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: {
      const I m = pow2 ? i & (n + n - SetI(1)) : ModV(i, fn + fn);
      const I mirrored = (n + n) - SetI(1) - m;
      return SelectI(CmpGtI(n, m), m, mirrored);
    }
    case D3DTADDRESS_CLAMP: return MinI(MaxI(i, SetI(0)), n - SetI(1));
    case D3DTADDRESS_BORDER:
      *border = *border | CmpGtI(SetI(0), i) | CmpGtI(i, n - SetI(1));
      return MinI(MaxI(i, SetI(0)), n - SetI(1));
    case D3DTADDRESS_MIRRORONCE: {
      const I flipped = SelectI(CmpGtI(SetI(0), i), i ^ SetI(-1), i);
      return MinI(MaxI(flipped, SetI(0)), n - SetI(1));
    }
    default: return pow2 ? i & (n - SetI(1)) : ModV(i, fn);
  }
}

// Per channel (a (256 - w) + b w) >> 8 with w in 0..255, two channels per 32-bit lane; the
// weights come as (w, w) and (256 - w, 256 - w) in 16-bit halves.
struct Weights16 {
  I w, wa;
};
[[gnu::always_inline]] inline Weights16 MakeWeights(I w) {
  const I wa = SetI(256) - w;
  return {w | Sll<16>(w), wa | Sll<16>(wa)};
}
[[gnu::always_inline]] inline I Lerp8(I a, I b, const Weights16& w) {
  const I m = SetI(0x00FF00FF);
  const I rb = Srl16<8>(Mul16(a & m, w.wa) + Mul16(b & m, w.w));
  // The high byte of each 16-bit sum is where its result belongs.
  const I ag = (Mul16(Srl<8>(a) & m, w.wa) + Mul16(Srl<8>(b) & m, w.w)) & SetI(static_cast<std::int32_t>(0xFF00FF00u));
  return rb | ag;
}

[[gnu::always_inline]] inline C4 DecodeTexels(I t, bool signedRG) {
  const I byte = SetI(0xFF);
  const F r = ToFloat(Srl<16>(t) & byte);
  const F g = ToFloat(Srl<8>(t) & byte);
  const F b = ToFloat(t & byte);
  const F a = ToFloat(Srl<24>(t));
  const F inv255 = SetF(kInv255);
  if (signedRG) {
    const F inv127 = SetF(kInv127);
    return {Max((r - SetF(128.0f)) * inv127, SetF(-1.0f)), Max((g - SetF(128.0f)) * inv127, SetF(-1.0f)), b * inv255,
            a * inv255};
  }
  return {r * inv255, g * inv255, b * inv255, a * inv255};
}

// A sampler's choices for one texture, settled once for any number of samples.
struct SamplePlan {
  const Texture::Data* t;
  const SamplerState* s;
  bool empty;          // no levels: every sample reads (0, 0, 0, 1)
  bool minLinear, magLinear, anyLinear;
  bool mipmapped;      // levels chosen by the level of detail
  bool blendsLevels;   // ... and two of them blended (MIPFILTER LINEAR)
  bool sameFilter;     // no mip-maps and one filter either way: no level of detail at all
  bool byFootprint;    // no mip-maps, bias or clamp: the filter follows PositiveLambda
  bool pow2, border;
  bool wrapPow2;       // wrapping a power of two in both directions, the commonest, is a mask
  // Linear magnification, point minification, no mip-maps, bias or clamp, wrapping a power of
  // two, no border: the commonest choices, which the loops of pixel programs, texel copies and
  // single modulating stages have compiled in (the kMagLinearWrap instances below).
  bool magLinearWrap;
  int last;            // the last level
  I width0, height0;   // level 0
  F fw0, fh0;
  I borderColor;
};

[[gnu::always_inline]] inline SamplePlan PlanSampling(const Texture::Data& t, const SamplerState& s) {
  SamplePlan p;
  p.t = &t;
  p.s = &s;
  p.empty = t.levelCount == 0;
  p.minLinear = s.minFilter >= D3DTEXF_LINEAR;
  p.magLinear = s.magFilter >= D3DTEXF_LINEAR;
  p.anyLinear = p.minLinear || p.magLinear;
  p.last = t.levelCount - 1;
  p.mipmapped = s.mipFilter != D3DTEXF_NONE && p.last > 0;
  p.blendsLevels = p.mipmapped && s.mipFilter != D3DTEXF_POINT;
  p.sameFilter = !p.mipmapped && p.minLinear == p.magLinear;
  p.byFootprint = !p.mipmapped && s.mipLodBias == 0.0f && s.maxMipLevel == 0;
  p.pow2 = t.powerOfTwo;
  p.border = s.addressU == D3DTADDRESS_BORDER || s.addressV == D3DTADDRESS_BORDER;
  p.wrapPow2 = p.pow2 && s.addressU == D3DTADDRESS_WRAP && s.addressV == D3DTADDRESS_WRAP;
  p.width0 = SetI(static_cast<std::int32_t>(t.widths[0]));
  p.height0 = SetI(static_cast<std::int32_t>(t.heights[0]));
  p.fw0 = ToFloat(p.width0);
  p.fh0 = ToFloat(p.height0);
  p.borderColor = SetI(static_cast<std::int32_t>(s.borderColor));
  p.magLinearWrap = SamplesMagLinearWrap(t, s);
  return p;
}

// Filtered texels of one level per lane (`level` per lane), point or linear per lane.
template <bool kMagLinearWrap = false>
[[gnu::always_inline]] inline I SampleLevelV(const SamplePlan& p, I level, bool uniformLevel0, F linear, bool anyLinear,
                                             F u, F v) {
  const Texture::Data& t = *p.t;
  const SamplerState& s = *p.s;
  I width, height, offset;
  F fw, fh;
  if (uniformLevel0) {
    width = p.width0;
    height = p.height0;
    offset = SetI(0);
    fw = p.fw0;
    fh = p.fh0;
  } else {
    width = Gather(t.widths.data(), level);
    height = Gather(t.heights.data(), level);
    offset = Gather(t.offsets.data(), level);
    fw = ToFloat(width);
    fh = ToFloat(height);
  }
  const F half = Select(linear, SetF(0.5f), SetF(0.0f));
  const F ss = Min(Max(u * fw, SetF(-4194304.0f)), SetF(4194304.0f)) - half;
  const F ts = Min(Max(v * fh, SetF(-4194304.0f)), SetF(4194304.0f)) - half;
  F fs, ft;
  const I i0 = FloorToInt(ss, &fs);
  const I j0 = FloorToInt(ts, &ft);
  I bx0 = SetI(0);
  I by0 = SetI(0);
  // kMagLinearWrap: the plan is known to be p.magLinearWrap, its choices constants here.
  const bool pow2 = kMagLinearWrap || p.pow2;
  const bool border = !kMagLinearWrap && p.border;
  const bool wrapPow2 = kMagLinearWrap || p.wrapPow2;
  auto address = [&](I i, I n, F fn, std::uint32_t mode, I* outside) __attribute__((always_inline)) {
    return wrapPow2 ? i & (n - SetI(1)) : AddressV(i, n, fn, mode, pow2, outside);
  };
  const I x0 = address(i0, width, fw, s.addressU, &bx0);
  const I y0 = address(j0, height, fh, s.addressV, &by0);
  const std::uint32_t* texels = t.texels.data();
  const I borderColor = p.borderColor;
  auto rowStart = [&](I y) {
    return uniformLevel0 && pow2 ? SllBy(y, t.log2Width0) : offset + MulLo32(y, width);
  };
  const I row0 = rowStart(y0);
  // Lanes that filter by point take the nearest texel (a linear filter's weights would be 0).
  if (!anyLinear || MoveMask(linear) == 0) {
    const I texel = Gather(texels, row0 + x0);
    return border ? SelectI(bx0 | by0, borderColor, texel) : texel;
  }
  const I wx = Truncate((ss - fs) * SetF(256.0f)) & AsI(linear);
  const I wy = Truncate((ts - ft) * SetF(256.0f)) & AsI(linear);
  I bx1 = SetI(0);
  I by1 = SetI(0);
  const I x1 = address(i0 + SetI(1), width, fw, s.addressU, &bx1);
  const I y1 = address(j0 + SetI(1), height, fh, s.addressV, &by1);
  const I row1 = rowStart(y1);
  I t00, t10, t01, t11;
  if (MoveMaskI(CmpEqI(x1, x0 + SetI(1))) == (1 << kLanes) - 1) {
    // Horizontal neighbours side by side in memory: fetch them as pairs.
    GatherPairs(texels, row0 + x0, &t00, &t10);
    GatherPairs(texels, row1 + x0, &t01, &t11);
  } else {
    t00 = Gather(texels, row0 + x0);
    t10 = Gather(texels, row0 + x1);
    t01 = Gather(texels, row1 + x0);
    t11 = Gather(texels, row1 + x1);
  }
  if (border) {
    t00 = SelectI(bx0 | by0, borderColor, t00);
    t10 = SelectI(bx1 | by0, borderColor, t10);
    t01 = SelectI(bx0 | by1, borderColor, t01);
    t11 = SelectI(bx1 | by1, borderColor, t11);
  }
  const Weights16 weightX = MakeWeights(wx);
  return Lerp8(Lerp8(t00, t10, weightX), Lerp8(t01, t11, weightX), MakeWeights(wy));
}

// The filter each lane uses and, for mip-maps, its level of detail (after bias and clamp).
struct FilterChoice {
  F linear;  // lanes that filter linearly
  F minify;  // lanes that minify
  F lod;     // only when mip-mapped or biased or clamped
};

// rho2In: the rate of change when given (pixel programs take it from the stage's coordinate
// set), otherwise computed from (u, v) per quad. Not for plans of one filter either way.
template <bool kMagLinearWrap = false>
[[gnu::always_inline]] inline FilterChoice ChooseFilter(const SamplePlan& p, F u, F v, const F* rho2In) {
  const SamplerState& s = *p.s;
  // Level 0's size as sampling scales by it, so that the products are made once for both.
  const F rho2 = rho2In != nullptr ? *rho2In : QuadRho2(u, v, p.fw0, p.fh0);
  FilterChoice c;
  c.lod = SetF(0.0f);
  if (kMagLinearWrap || p.byFootprint) {
    // The level of detail decides only between the two filters, and with no bias and no
    // clamp above 0 it minifies where the logarithm is positive.
    c.minify = PositiveLambda(rho2);
  } else {
    c.lod = LambdaOf(rho2) + SetF(s.mipLodBias);
    c.lod = Max(c.lod, SetF(static_cast<float>(s.maxMipLevel)));
    c.minify = CmpGt(c.lod, SetF(0.0f));
  }
  const bool minLinear = !kMagLinearWrap && p.minLinear;
  const bool magLinear = kMagLinearWrap || p.magLinear;
  c.linear = Select(c.minify, AsF(SetI(minLinear ? -1 : 0)), AsF(SetI(magLinear ? -1 : 0)));
  return c;
}

// The filtered texel words of (u, v) per lane, for a plan whose samples read one level: every
// plan but an empty texture and linear mip-mapping (p.blendsLevels).
template <bool kMagLinearWrap = false>
[[gnu::always_inline]] inline I SampleWord(const SamplePlan& p, F u, F v, const F* rho2In = nullptr) {
  if (!kMagLinearWrap && p.sameFilter) {
    const F linear = AsF(SetI(p.minLinear ? -1 : 0));
    return SampleLevelV(p, SetI(0), true, linear, p.minLinear, u, v);
  }
  const FilterChoice c = ChooseFilter<kMagLinearWrap>(p, u, v, rho2In);
  if (kMagLinearWrap || !p.mipmapped) {
    return SampleLevelV<kMagLinearWrap>(p, SetI(0), true, c.linear, kMagLinearWrap || p.anyLinear, u, v);
  }
  // The nearest level.
  const F up = SetF(0.0f) - Floor(SetF(0.0f) - (c.lod + SetF(0.5f)));
  const F nearest = up - SetF(1.0f);
  const I level = Truncate(Min(nearest, SetF(static_cast<float>(p.last)))) & AsI(CmpGt(c.lod, SetF(0.5f)));
  return SampleLevelV(p, level, false, c.linear, p.anyLinear, u, v);
}

template <bool kMagLinearWrap = false>
[[gnu::always_inline]] inline C4 SampleWith(const SamplePlan& p, F u, F v, const F* rho2In = nullptr) {
  const Texture::Data& t = *p.t;
  if (!kMagLinearWrap && p.empty) {
    return {SetF(0.0f), SetF(0.0f), SetF(0.0f), SetF(1.0f)};
  }
  if (kMagLinearWrap || !p.blendsLevels) {
    return DecodeTexels(SampleWord<kMagLinearWrap>(p, u, v, rho2In), t.signedRG);
  }
  const FilterChoice c = ChooseFilter(p, u, v, rho2In);
  const F lod = c.lod;
  const int last = p.last;
  const F lastF = SetF(static_cast<float>(last));
  const F fl = Floor(lod);
  const F single = CmpGe(fl, lastF);
  const I lastI = SetI(last);
  I level1 = SelectI(AsI(single), lastI, Truncate(fl));
  F f = Select(single, SetF(0.0f), lod - fl);
  level1 = level1 & AsI(c.minify);
  f = Select(c.minify, f, SetF(0.0f));
  const I level2 = MinI(level1 + SetI(1), lastI);
  const C4 a = DecodeTexels(SampleLevelV(p, level1, false, c.linear, p.anyLinear, u, v), t.signedRG);
  const C4 b = DecodeTexels(SampleLevelV(p, level2, false, c.linear, p.anyLinear, u, v), t.signedRG);
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
}

// ---- fixed-function stages -------------------------------------------------------------------

struct StageInputs {
  C4 diffuse, specular, current, temp, tex;
  C4 factor;
  C4 constant;
};

inline C4 Splat(const float c[4]) { return {SetF(c[0]), SetF(c[1]), SetF(c[2]), SetF(c[3])}; }

[[gnu::always_inline]] inline C4 ArgValue(std::uint8_t arg, bool alphaContext, const StageInputs& in) {
  C4 v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = in.diffuse; break;
    case D3DTA_CURRENT: v = in.current; break;
    case D3DTA_TEXTURE: v = in.tex; break;
    case D3DTA_TFACTOR: v = in.factor; break;
    case D3DTA_SPECULAR: v = in.specular; break;
    case D3DTA_TEMP: v = in.temp; break;
    case D3DTA_CONSTANT: v = in.constant; break;
    default: v = {SetF(0.0f), SetF(0.0f), SetF(0.0f), SetF(0.0f)}; break;
  }
  if ((arg & D3DTA_ALPHAREPLICATE) != 0 && !alphaContext) {
    v.r = v.a;
    v.g = v.a;
    v.b = v.a;
  }
  if ((arg & D3DTA_COMPLEMENT) != 0) {
    const F one = SetF(1.0f);
    v = {one - v.r, one - v.g, one - v.b, one - v.a};
  }
  return v;
}

// One channel of an operation; a1Alpha is the alpha of ARG1 (for the *_ADD* operations).
[[gnu::always_inline]] inline F OpChannel(std::uint8_t op, F x0, F x1, F x2, F a1Alpha, bool alphaChannel, const StageInputs& in) {
  const F one = SetF(1.0f);
  const F half = SetF(0.5f);
  switch (op) {
    case D3DTOP_SELECTARG1: return x1;
    case D3DTOP_SELECTARG2: return x2;
    case D3DTOP_MODULATE: return x1 * x2;
    case D3DTOP_MODULATE2X: return SetF(2.0f) * x1 * x2;
    case D3DTOP_MODULATE4X: return SetF(4.0f) * x1 * x2;
    case D3DTOP_ADD: return x1 + x2;
    case D3DTOP_ADDSIGNED: return x1 + x2 - half;
    case D3DTOP_ADDSIGNED2X: return SetF(2.0f) * (x1 + x2 - half);
    case D3DTOP_SUBTRACT: return x1 - x2;
    case D3DTOP_ADDSMOOTH: return x1 + x2 - x1 * x2;
    case D3DTOP_BLENDDIFFUSEALPHA: return x2 + (x1 - x2) * in.diffuse.a;
    case D3DTOP_BLENDTEXTUREALPHA: return x2 + (x1 - x2) * in.tex.a;
    case D3DTOP_BLENDFACTORALPHA: return x2 + (x1 - x2) * in.factor.a;
    case D3DTOP_BLENDTEXTUREALPHAPM: return x1 + x2 * (one - in.tex.a);
    case D3DTOP_BLENDCURRENTALPHA: return x2 + (x1 - x2) * in.current.a;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return alphaChannel ? a1Alpha : x1 + a1Alpha * x2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return alphaChannel ? a1Alpha : x1 * x2 + a1Alpha;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return alphaChannel ? a1Alpha : (one - a1Alpha) * x2 + x1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return alphaChannel ? a1Alpha : (one - x1) * x2 + a1Alpha;
    case D3DTOP_MULTIPLYADD: return x0 + x1 * x2;
    case D3DTOP_LERP: return x2 + (x1 - x2) * x0;
    default: return in.current.r;  // not reached: the cascade admits supported operations only
  }
}

inline F Dot3(const C4& a1, const C4& a2) {
  const F one = SetF(1.0f);
  const F two = SetF(2.0f);
  const F r = (a1.r * two - one) * (a2.r * two - one);
  const F g = (a1.g * two - one) * (a2.g * two - one);
  const F b = (a1.b * two - one) * (a2.b * two - one);
  return r + g + b;
}

// A triangle's corners: where each one's components lie.
struct Corners {
  const float* row[3];
};

// Per component of a triangle: its value at corner 0 and its differences to corners 1 and 2.
struct ComponentPlanes {
  float f[kMaxComponents][3];
};

struct Interpolants {
  F w, b1, b2;
  Corners corners;
  const ComponentPlanes* planes;  // when set, the corners' components as planes
  const DrawRecord* draw;
  F Component(int index) const {
    if (planes != nullptr) {
      const float* p = planes->f[index];
      return SetF(p[0]) + b1 * SetF(p[1]) + b2 * SetF(p[2]);
    }
    const float a0 = corners.row[0][index];
    return SetF(a0) + b1 * SetF(corners.row[1][index] - a0) + b2 * SetF(corners.row[2][index] - a0);
  }
  F Slot(int slot, int component) const {
    return Component(draw->slotFirst[static_cast<std::size_t>(slot)] + component);
  }
  bool Has(int slot) const { return draw->slotFirst[static_cast<std::size_t>(slot)] >= 0; }
};

// plans: per stage with a texture, its sampling. The colour may lie outside [0, 1]: it goes to
// Pack8, which clamps.
template <bool kMagLinearWrap = false>
[[gnu::always_inline]] inline C4 ShadeFixed(const DrawRecord& r, const Interpolants& in, const SamplePlan* plans) {
  const DrawState& s = r.state;
  auto diffuse = [&](int c) __attribute__((always_inline)) {
    return r.constantDiffuse ? SetF(r.diffuse[c]) : in.Slot(kSlotDiffuse, c);
  };
  auto specular = [&](int c) __attribute__((always_inline)) {
    return in.Has(kSlotSpecular) ? in.Slot(kSlotSpecular, c) : SetF(c == 3 ? 1.0f : 0.0f);
  };
  if (r.singleModulate) {
    // The steps of the general cascade below for this one stage, without its choices.
    const CompiledStage& st = r.stages[0];
    const C4 tex = SampleWith<kMagLinearWrap>(plans[0], in.Slot(st.texSlot, 0), in.Slot(st.texSlot, 1));
    // The stage's clamps: the colour is rounded to 8 bits with the same clamp next, and a
    // clamp twice is a clamp once, so only a sum with the specular colour needs them here.
    const bool adds = s.specularEnable;
    auto clamp = [adds](F x) __attribute__((always_inline)) { return adds ? Clamp01(x) : x; };
    C4 out{clamp(tex.r * diffuse(0)), clamp(tex.g * diffuse(1)), clamp(tex.b * diffuse(2)), SetF(0.0f)};
    switch (r.alphaUnused ? std::uint8_t{kAlphaNone} : r.singleModulateAlpha) {
      case kAlphaNone: break;
      case kAlphaTexture: out.a = tex.a; break;
      case kAlphaProduct: out.a = tex.a * diffuse(3); break;
      default: out.a = diffuse(3); break;  // the diffuse alpha, selected or passed on
    }
    if (adds) {
      out.r = out.r + specular(0);
      out.g = out.g + specular(1);
      out.b = out.b + specular(2);
    }
    return out;
  }
  StageInputs x;
  x.diffuse = {diffuse(0), diffuse(1), diffuse(2), diffuse(3)};
  x.specular = {specular(0), specular(1), specular(2), specular(3)};
  x.current = x.diffuse;
  x.temp = {SetF(0.0f), SetF(0.0f), SetF(0.0f), SetF(0.0f)};
  x.factor = Splat(s.textureFactor);
  F bumpU = SetF(0.0f);
  F bumpV = SetF(0.0f);
  F bumpScale = SetF(1.0f);
  for (int i = 0; i < r.stageCount; ++i) {
    const CompiledStage& st = r.stages[static_cast<std::size_t>(i)];
    const TextureStage& src = s.stages[static_cast<std::size_t>(i)];
    if (st.hasTexture) {
      F u = in.Slot(st.texSlot, 0);
      F v = in.Slot(st.texSlot, 1);
      if (st.bumpPending) {
        u = u + bumpU;
        v = v + bumpV;
      }
      x.tex = SampleWith(plans[i], u, v);
      if (st.bumpPending && st.bumpLuminance) {
        x.tex = {x.tex.r * bumpScale, x.tex.g * bumpScale, x.tex.b * bumpScale, x.tex.a * bumpScale};
      }
    } else {
      x.tex = {SetF(1.0f), SetF(1.0f), SetF(1.0f), SetF(1.0f)};
    }
    if (st.colorOp == D3DTOP_BUMPENVMAP || st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      const float* m = src.bumpMatrix;
      bumpU = SetF(m[0]) * x.tex.r + SetF(m[2]) * x.tex.g;
      bumpV = SetF(m[1]) * x.tex.r + SetF(m[3]) * x.tex.g;
      if (st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
        bumpScale = Clamp01(x.tex.b * SetF(src.luminanceScale) + SetF(src.luminanceOffset));
      }
      continue;
    }
    x.constant = Splat(src.constant);
    const C4 c0 = ArgValue(st.colorArg[0], false, x);
    const C4 c1 = ArgValue(st.colorArg[1], false, x);
    const C4 c2 = ArgValue(st.colorArg[2], false, x);
    C4 result;
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
      const F d = Clamp01(Dot3(c1, c2));
      result = {d, d, d, d};
    } else {
      result.r = Clamp01(OpChannel(st.colorOp, c0.r, c1.r, c2.r, c1.a, false, x));
      result.g = Clamp01(OpChannel(st.colorOp, c0.g, c1.g, c2.g, c1.a, false, x));
      result.b = Clamp01(OpChannel(st.colorOp, c0.b, c1.b, c2.b, c1.a, false, x));
      if (st.alphaOp == D3DTOP_DISABLE) {
        result.a = st.toTemp ? x.temp.a : x.current.a;
      } else {
        const C4 a0 = ArgValue(st.alphaArg[0], true, x);
        const C4 a1 = ArgValue(st.alphaArg[1], true, x);
        const C4 a2 = ArgValue(st.alphaArg[2], true, x);
        result.a = st.alphaOp == D3DTOP_DOTPRODUCT3
                       ? Clamp01(Dot3(a1, a2))
                       : Clamp01(OpChannel(st.alphaOp, a0.a, a1.a, a2.a, a1.a, true, x));
      }
    }
    if (st.toTemp) {
      x.temp = result;
    } else {
      x.current = result;
    }
  }
  if (s.specularEnable) {
    x.current.r = Clamp01(x.current.r + x.specular.r);
    x.current.g = Clamp01(x.current.g + x.specular.g);
    x.current.b = Clamp01(x.current.b + x.specular.b);
  }
  return x.current;
}

// ---- pixel programs --------------------------------------------------------------------------

struct ProgramSampling {
  const DrawRecord* draw;
  float lambda[kStageCount];
};

void SampleForProgram(void* user, unsigned stage, const float coord[4], float rgba[4]) {
  const auto* context = static_cast<const ProgramSampling*>(user);
  const Texture::Data* texture = stage < kStageCount ? context->draw->textures[stage] : nullptr;
  if (texture == nullptr) {
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    return;
  }
  SampleScalar(*texture, context->draw->state.samplers[stage], coord[0], coord[1], context->lambda[stage], rgba);
}

// Runs the program for each lane in `mask`; returns the lanes it did not kill.
inline int ShadeProgram(const DrawRecord& r, const Interpolants& in, int mask, C4* out) {
  const DrawState& s = r.state;
  alignas(32) float values[kSlotCount * 4][kLanes];
  for (int slot = 0; slot < kSlotCount; ++slot) {
    for (int c = 0; c < 4; ++c) {
      StoreF(values[slot * 4 + c], in.Slot(slot, c));
    }
  }
  alignas(32) float lambda[kStageCount][kLanes];
  for (int stage = 0; stage < kStageCount; ++stage) {
    const Texture::Data* texture = r.textures[static_cast<std::size_t>(stage)];
    if (texture == nullptr || texture->levelCount == 0) {
      StoreF(lambda[stage], SetF(0.0f));
      continue;
    }
    const Texture::Data& data = *texture;
    const int slot = kSlotTexCoord0 + stage;
    StoreF(lambda[stage], LambdaOf(QuadRho2(in.Slot(slot, 0), in.Slot(slot, 1), static_cast<float>(data.widths[0]),
                                            static_cast<float>(data.heights[0]))));
  }
  sm1::PixelInputs inputs;
  for (int k = 0; k < 8; ++k) {
    for (int c = 0; c < 4; ++c) {
      inputs.constants[k][c] = s.pixelConstants[k][c];
    }
    const TextureStage& st = s.stages[static_cast<std::size_t>(k)];
    for (int c = 0; c < 4; ++c) {
      inputs.stages[k].bumpMatrix[c] = st.bumpMatrix[c];
    }
    inputs.stages[k].luminanceScale = st.luminanceScale;
    inputs.stages[k].luminanceOffset = st.luminanceOffset;
  }
  ProgramSampling sampling;
  sampling.draw = &r;
  inputs.sampler = &SampleForProgram;
  inputs.samplerUser = &sampling;
  alignas(32) float result[4][kLanes] = {};
  int alive = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    if ((mask & (1 << lane)) == 0) {
      continue;
    }
    for (int c = 0; c < 4; ++c) {
      inputs.color[0][c] = values[kSlotDiffuse * 4 + c][lane];
      inputs.color[1][c] = values[kSlotSpecular * 4 + c][lane];
    }
    for (int set = 0; set < kTexCoordSetCount; ++set) {
      for (int c = 0; c < 4; ++c) {
        inputs.texcoord[set][c] = values[(kSlotTexCoord0 + set) * 4 + c][lane];
      }
    }
    for (int stage = 0; stage < kStageCount; ++stage) {
      sampling.lambda[stage] = lambda[stage][lane];
    }
    const sm1::PixelResult pixel = r.state.pixelProgram->Run(inputs);
    if (pixel.killed) {
      continue;
    }
    alive |= 1 << lane;
    for (int c = 0; c < 4; ++c) {
      result[c][lane] = pixel.color[c];
    }
  }
  *out = {LoadF(result[0]), LoadF(result[1]), LoadF(result[2]), LoadF(result[3])};
  return alive;
}


// ---- pixel programs over lanes ---------------------------------------------------------------
// The same steps, in the same order, as the reference machine (PixelProgram), so that a lane
// gets the bits the reference would give it.

struct Reg4 {
  F c[4];
};

// x < 0 ? 0 : (x > 1 ? 1 : x), as the reference saturates (NaN and -0 stay as they are). The
// processor's min and max return their second operand when either is NaN or both are zero,
// so with x second they give exactly that.
inline F SaturateRef(F x) { return Min(SetF(1.0f), Max(SetF(0.0f), x)); }

// The vectors a program runs over together: each instruction is decoded once and then run for
// every vector, so that its choices cost once per batch rather than once per vector.
constexpr int kBatchVectors = 32;

struct ProgramBatch {
  const DrawRecord* draw = nullptr;
  const Interpolants* inputs = nullptr;  // per vector
  int count = 0;
  bool ps14 = false;
  Reg4 r[6][kBatchVectors];
  Reg4 t[8][kBatchVectors];
  Reg4 color[2][kBatchVectors];
  Reg4 coord[8][kBatchVectors];
  Reg4 constants[8];  // c0..c7, the same for every vector
  Reg4 zero;
  F rho2s[8][kBatchVectors];
  F killed[kBatchVectors];
  unsigned coordReady = 0;
  unsigned rho2Ready = 0;

  // Where a register lies: vector v's value is base[v * stride] (stride 0: the same for all).
  struct Source {
    const Reg4* base;
    int stride;
  };

  // Interpolates components [first, end) of a coordinate set for every vector.
  void MakeCoord(unsigned set, int first, int end) {
    const int slot = kSlotTexCoord0 + static_cast<int>(set);
    const bool has = draw->slotFirst[static_cast<std::size_t>(slot)] >= 0;
    for (int v = 0; v < count; ++v) {
      for (int c = first; c < end; ++c) {
        coord[set][v].c[c] = has ? inputs[v].Slot(slot, c) : SetF(0.0f);
      }
    }
  }

  // A coordinate set with its four components (coordReady bit `set`).
  const Reg4* Coord(unsigned set) {
    set &= 7u;
    if ((coordReady & (1u << set)) == 0) {
      MakeCoord(set, (coordReady & (0x100u << set)) != 0 ? 2 : 0, 4);
      coordReady |= 0x101u << set;
    }
    return coord[set];
  }

  // Only components 0 and 1, all that sampling a 2D texture reads (coordReady bit 8 + `set`).
  const Reg4* CoordXY(unsigned set) {
    set &= 7u;
    if ((coordReady & (0x100u << set)) == 0) {
      MakeCoord(set, 0, 2);
      coordReady |= 0x100u << set;
    }
    return coord[set];
  }

  // The rates of change of a stage's coordinate set, per vector.
  const F* Rho2(unsigned stage, const Texture::Data& data) {
    if ((rho2Ready & (1u << stage)) == 0) {
      const Reg4* c = CoordXY(stage);
      const float width = static_cast<float>(data.widths[0]);
      const float height = static_cast<float>(data.heights[0]);
      for (int v = 0; v < count; ++v) {
        rho2s[stage][v] = QuadRho2(c[v].c[0], c[v].c[1], width, height);
      }
      rho2Ready |= 1u << stage;
    }
    return rho2s[stage];
  }

  // The register a source names.
  Source Register(sm1::RegType type, unsigned index) {
    using sm1::RegType;
    switch (type) {
      case RegType::Temp: return {r[index % 6], 1};
      case RegType::Input: return {color[index & 1u], 1};
      case RegType::Const: return {&constants[index & 7u], 0};
      case RegType::Addr: return ps14 ? Source{Coord(index), 1} : Source{t[index & 7u], 1};
      default: return {&zero, 0};
    }
  }

  // A source of vector v after its swizzle and modifier: the register itself when it has
  // neither, otherwise made in `scratch`.
  [[gnu::always_inline]] static const Reg4& Read(const sm1::SrcParam& s, Source from, int v, Reg4& scratch) {
    using sm1::SrcMod;
    const Reg4& raw = from.base[v * from.stride];
    if (s.modifier == SrcMod::None && s.swizzle == sm1::kIdentitySwizzle) {
      return raw;
    }
    Reg4 out;
    for (unsigned c = 0; c < 4; ++c) {
      F x = raw.c[sm1::SwizzleAt(s.swizzle, c)];
      switch (s.modifier) {
        case SrcMod::Neg: x = SetF(0.0f) - x; break;
        case SrcMod::Bias: x = x - SetF(0.5f); break;
        case SrcMod::BiasNeg: x = SetF(0.0f) - (x - SetF(0.5f)); break;
        case SrcMod::Sign: x = SetF(2.0f) * (x - SetF(0.5f)); break;
        case SrcMod::SignNeg: x = SetF(-2.0f) * (x - SetF(0.5f)); break;
        case SrcMod::Comp: x = SetF(1.0f) - x; break;
        case SrcMod::X2: x = SetF(2.0f) * x; break;
        case SrcMod::X2Neg: x = SetF(-2.0f) * x; break;
        case SrcMod::Abs: x = AsF(AsI(x) & SetI(0x7FFFFFFF)); break;
        case SrcMod::AbsNeg: x = AsF(AsI(x) | SetI(static_cast<std::int32_t>(0x80000000u))); break;
        default: break;
      }
      out.c[c] = x;
    }
    scratch = out;
    return scratch;
  }

  // The register an instruction writes, for every vector (null: none the lanes keep).
  Reg4* Destination(const sm1::DstParam& d) {
    return d.type == sm1::RegType::Temp ? r[d.index % 6] : d.type == sm1::kTexture ? t[d.index & 7u] : nullptr;
  }

  [[gnu::always_inline]] static void Write(const sm1::DstParam& d, Reg4& reg, const Reg4& value) {
    const bool saturate = (d.modifiers & sm1::kSaturate) != 0;
    if (d.shift == 0 && !saturate && (d.mask & 0xFu) == 0xFu) {
      reg = value;  // the commonest write: every component, as it is
      return;
    }
    static constexpr float kScales[7] = {0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
    const float factor = d.shift >= -3 && d.shift <= 3 ? kScales[d.shift + 3] : std::ldexp(1.0f, d.shift);
    const F scale = SetF(factor);
    for (unsigned c = 0; c < 4; ++c) {
      if ((d.mask & (1u << c)) == 0) {
        continue;
      }
      // x * 1 is x: the multiply is skipped only where it cannot change a bit.
      F x = factor == 1.0f ? value.c[c] : value.c[c] * scale;
      if (saturate) {
        x = SaturateRef(x);
      }
      reg.c[c] = x;
    }
  }

  // An arithmetic instruction's operands, decoded once for the batch.
  struct Operands {
    Source src[3];
  };

  Operands Decode(const sm1::Instruction& ins) {
    Operands o;
    for (unsigned k = 0; k < 3; ++k) {
      o.src[k] = k < ins.srcCount && k < ins.src.size() ? Register(ins.src[k].type, ins.src[k].index) : Source{&zero, 0};
    }
    return o;
  }

  [[gnu::always_inline]] Reg4 Arithmetic(const sm1::Instruction& ins, const Operands& o, int v) const {
    using sm1::Opcode;
    Reg4 sa, sb, se;
    const Reg4& a = ins.srcCount > 0 ? Read(ins.src[0], o.src[0], v, sa) : zero;
    const Reg4& b = ins.srcCount > 1 ? Read(ins.src[1], o.src[1], v, sb) : zero;
    const Reg4& e = ins.srcCount > 2 ? Read(ins.src[2], o.src[2], v, se) : zero;
    Reg4 out;
    for (unsigned c = 0; c < 4; ++c) out.c[c] = SetF(0.0f);
    switch (ins.opcode) {
      case Opcode::Mov: return a;
      case Opcode::Add: for (unsigned c = 0; c < 4; ++c) out.c[c] = a.c[c] + b.c[c]; return out;
      case Opcode::Sub: for (unsigned c = 0; c < 4; ++c) out.c[c] = a.c[c] - b.c[c]; return out;
      case Opcode::Mul: for (unsigned c = 0; c < 4; ++c) out.c[c] = a.c[c] * b.c[c]; return out;
      case Opcode::Mad: for (unsigned c = 0; c < 4; ++c) out.c[c] = a.c[c] * b.c[c] + e.c[c]; return out;
      case Opcode::Lrp:
        for (unsigned c = 0; c < 4; ++c) out.c[c] = a.c[c] * b.c[c] + (SetF(1.0f) - a.c[c]) * e.c[c];
        return out;
      case Opcode::Dp3: {
        const F d = a.c[0] * b.c[0] + a.c[1] * b.c[1] + a.c[2] * b.c[2];
        return {{d, d, d, d}};
      }
      case Opcode::Dp4: {
        const F d = a.c[0] * b.c[0] + a.c[1] * b.c[1] + a.c[2] * b.c[2] + a.c[3] * b.c[3];
        return {{d, d, d, d}};
      }
      case Opcode::Cnd:
        for (unsigned c = 0; c < 4; ++c) out.c[c] = Select(CmpGt(a.c[c], SetF(0.5f)), b.c[c], e.c[c]);
        return out;
      case Opcode::Cmp:
        for (unsigned c = 0; c < 4; ++c) out.c[c] = Select(CmpGe(a.c[c], SetF(0.0f)), b.c[c], e.c[c]);
        return out;
      case Opcode::Bem: {
        const float* m = draw->state.stages[ins.dst.index & 7u].bumpMatrix;
        out = a;
        out.c[0] = a.c[0] + SetF(m[0]) * b.c[0] + SetF(m[2]) * b.c[1];
        out.c[1] = a.c[1] + SetF(m[1]) * b.c[0] + SetF(m[3]) * b.c[1];
        return out;
      }
      default: return out;
    }
  }

  // Whether every source of an instruction is read as it is (no swizzle, no modifier).
  static bool PlainSources(const sm1::Instruction& ins) {
    for (unsigned k = 0; k < ins.srcCount && k < ins.src.size(); ++k) {
      if (ins.src[k].modifier != sm1::SrcMod::None || ins.src[k].swizzle != sm1::kIdentitySwizzle) {
        return false;
      }
    }
    return true;
  }

  // Runs `op` (Reg4 from the three sources) over the batch and writes the result: the operands
  // and the write's choices are settled before the loop.
  template <typename Op>
  [[gnu::always_inline]] void RunPlain(const sm1::DstParam& d, const Operands& o, Reg4* dst, Op op) {
    const Reg4* a = o.src[0].base;
    const Reg4* b = o.src[1].base;
    const Reg4* e = o.src[2].base;
    const int sa = o.src[0].stride, sb = o.src[1].stride, se = o.src[2].stride;
    if (d.shift == 0 && (d.modifiers & sm1::kSaturate) == 0 && (d.mask & 0xFu) == 0xFu) {
      for (int v = 0; v < count; ++v) {
        dst[v] = op(a[v * sa], b[v * sb], e[v * se]);
      }
      return;
    }
    for (int v = 0; v < count; ++v) {
      Write(d, dst[v], op(a[v * sa], b[v * sb], e[v * se]));
    }
  }

  // The commonest instructions, with plain sources and a destination, run without per-vector
  // choices; returns false for the rest.
  bool RunPlainArithmetic(const sm1::Instruction& ins, const Operands& o, Reg4* dst) {
    using sm1::Opcode;
    if (dst == nullptr || !PlainSources(ins)) {
      return false;
    }
    switch (ins.opcode) {
      case Opcode::Mov:
        RunPlain(ins.dst, o, dst, [](const Reg4& a, const Reg4&, const Reg4&) { return a; });
        return true;
      case Opcode::Add:
        RunPlain(ins.dst, o, dst, [](const Reg4& a, const Reg4& b, const Reg4&) {
          return Reg4{{a.c[0] + b.c[0], a.c[1] + b.c[1], a.c[2] + b.c[2], a.c[3] + b.c[3]}};
        });
        return true;
      case Opcode::Mul:
        RunPlain(ins.dst, o, dst, [](const Reg4& a, const Reg4& b, const Reg4&) {
          return Reg4{{a.c[0] * b.c[0], a.c[1] * b.c[1], a.c[2] * b.c[2], a.c[3] * b.c[3]}};
        });
        return true;
      case Opcode::Mad:
        RunPlain(ins.dst, o, dst, [](const Reg4& a, const Reg4& b, const Reg4& e) {
          return Reg4{{a.c[0] * b.c[0] + e.c[0], a.c[1] * b.c[1] + e.c[1], a.c[2] * b.c[2] + e.c[2],
                       a.c[3] * b.c[3] + e.c[3]}};
        });
        return true;
      case Opcode::Lrp:
        RunPlain(ins.dst, o, dst, [](const Reg4& a, const Reg4& b, const Reg4& e) {
          Reg4 out;
          for (unsigned c = 0; c < 4; ++c) out.c[c] = a.c[c] * b.c[c] + (SetF(1.0f) - a.c[c]) * e.c[c];
          return out;
        });
        return true;
      case Opcode::Dp3:
        RunPlain(ins.dst, o, dst, [](const Reg4& a, const Reg4& b, const Reg4&) {
          const F d = a.c[0] * b.c[0] + a.c[1] * b.c[1] + a.c[2] * b.c[2];
          return Reg4{{d, d, d, d}};
        });
        return true;
      default: return false;
    }
  }

  // Runs one arithmetic instruction (and the one issued with it) over the batch.
  void RunArithmetic(const sm1::Instruction& ins, const sm1::Instruction* paired) {
    const Operands first = Decode(ins);
    Reg4* firstDst = Destination(ins.dst);
    if (paired == nullptr && RunPlainArithmetic(ins, first, firstDst)) {
      return;
    }
    if (paired == nullptr) {
      for (int v = 0; v < count; ++v) {
        const Reg4 value = Arithmetic(ins, first, v);
        if (firstDst != nullptr) {
          Write(ins.dst, firstDst[v], value);
        }
      }
      return;
    }
    const Operands second = Decode(*paired);
    Reg4* secondDst = Destination(paired->dst);
    for (int v = 0; v < count; ++v) {
      const Reg4 a = Arithmetic(ins, first, v);
      const Reg4 b = Arithmetic(*paired, second, v);
      if (firstDst != nullptr) {
        Write(ins.dst, firstDst[v], a);
      }
      if (secondDst != nullptr) {
        Write(paired->dst, secondDst[v], b);
      }
    }
  }

  // A sample with `plan` (null: no texture, which reads (0, 0, 0, 1), as one without levels does);
  // rho2: the stage's rates of change, given whenever the plan reads them.
  template <bool kMagLinearWrap = false>
  [[gnu::always_inline]] static Reg4 Sample(const SamplePlan* plan, F u, F v, const F* rho2) {
    if (!kMagLinearWrap && plan == nullptr) {
      return {{SetF(0.0f), SetF(0.0f), SetF(0.0f), SetF(1.0f)}};
    }
    const C4 texel = SampleWith<kMagLinearWrap>(*plan, u, v, rho2);
    return {{texel.r, texel.g, texel.b, texel.a}};
  }

  // ps_1_4 coordinates with the _dz/_dw divide (1 / 0 gives the largest float).
  static Reg4 Projected(const sm1::SrcParam& s, Source from, int v) {
    sm1::SrcParam plain = s;
    plain.modifier = sm1::SrcMod::None;
    Reg4 scratch;
    Reg4 value = Read(plain, from, v, scratch);
    if (s.modifier == sm1::SrcMod::Dz || s.modifier == sm1::SrcMod::Dw) {
      const F d = s.modifier == sm1::SrcMod::Dz ? value.c[2] : value.c[3];
      const F inv = Select(CmpEq(d, SetF(0.0f)), SetF(FLT_MAX), SetF(1.0f) / d);
      value.c[0] = value.c[0] * inv;
      value.c[1] = value.c[1] * inv;
    }
    return value;
  }

  void RunTexture(const sm1::Instruction& ins) {
    const unsigned m = ins.dst.index & 7u;
    const Texture::Data* texture = draw->textures[m];
    SamplePlan sampling{};
    if (texture != nullptr) {
      sampling = PlanSampling(*texture, draw->state.samplers[m]);
    }
    const SamplePlan* plan = texture != nullptr ? &sampling : nullptr;
    if (plan != nullptr && plan->magLinearWrap) {
      RunTextureWith<true>(ins, m, texture, plan);
    } else {
      RunTextureWith<false>(ins, m, texture, plan);
    }
  }

  // The instruction on stage m's texture (null when none is bound) with `plan`, its sampling.
  template <bool kMagLinearWrap>
  void RunTextureWith(const sm1::Instruction& ins, unsigned m, const Texture::Data* texture, const SamplePlan* plan) {
    using sm1::Opcode;
    // A sample's level of detail comes from the stage's own coordinate set, whatever
    // coordinates it samples at; only a plan that chooses by it reads it.
    const bool samples = ins.opcode == Opcode::Tex || ins.opcode == Opcode::TexBem || ins.opcode == Opcode::TexBemL;
    const bool needsRho2 = samples && plan != nullptr && !plan->empty && !plan->sameFilter;
    const F* rho2 = needsRho2 ? Rho2(m, *texture) : nullptr;
    Reg4* dst = Destination(ins.dst);
    auto write = [&](int v, const Reg4& value) {
      if (dst != nullptr) {
        Write(ins.dst, dst[v], value);
      }
    };
    switch (ins.opcode) {
      case Opcode::Tex: {
        if (ps14) {
          const Source from = Register(ins.src[0].type, ins.src[0].index);
          for (int v = 0; v < count; ++v) {
            const Reg4 c = Projected(ins.src[0], from, v);
            write(v, Sample<kMagLinearWrap>(plan, c.c[0], c.c[1], rho2 != nullptr ? &rho2[v] : nullptr));
          }
        } else {
          const Reg4* c = CoordXY(m);
          for (int v = 0; v < count; ++v) {
            write(v, Sample<kMagLinearWrap>(plan, c[v].c[0], c[v].c[1], rho2 != nullptr ? &rho2[v] : nullptr));
          }
        }
        return;
      }
      case Opcode::TexCoord:
        if (ps14) {
          const Source from = Register(ins.src[0].type, ins.src[0].index);
          for (int v = 0; v < count; ++v) {
            write(v, Projected(ins.src[0], from, v));
          }
        } else {
          const Reg4* c = Coord(m);
          for (int v = 0; v < count; ++v) {
            write(v, {{SaturateRef(c[v].c[0]), SaturateRef(c[v].c[1]), SaturateRef(c[v].c[2]), SetF(1.0f)}});
          }
        }
        return;
      case Opcode::TexKill: {
        const Source from = ps14 ? Register(ins.dst.type, ins.dst.index) : Source{Coord(m), 1};
        const F none = SetF(0.0f);
        for (int v = 0; v < count; ++v) {
          const Reg4& value = from.base[v * from.stride];
          killed[v] = AsF(AsI(killed[v]) | AsI(CmpLt(value.c[0], none)) | AsI(CmpLt(value.c[1], none)) |
                          AsI(CmpLt(value.c[2], none)));
        }
        return;
      }
      case Opcode::TexBem:
      case Opcode::TexBemL: {
        const Source from = Register(ins.src[0].type, ins.src[0].index);
        const TextureStage& st = draw->state.stages[m];
        const Reg4* c = CoordXY(m);
        const F m00 = SetF(st.bumpMatrix[0]), m01 = SetF(st.bumpMatrix[1]);
        const F m10 = SetF(st.bumpMatrix[2]), m11 = SetF(st.bumpMatrix[3]);
        for (int v = 0; v < count; ++v) {
          Reg4 scratch;
          const Reg4& du = Read(ins.src[0], from, v, scratch);
          const F u = c[v].c[0] + m00 * du.c[0] + m10 * du.c[1];
          const F w = c[v].c[1] + m01 * du.c[0] + m11 * du.c[1];
          Reg4 out = Sample<kMagLinearWrap>(plan, u, w, rho2 != nullptr ? &rho2[v] : nullptr);
          if (ins.opcode == Opcode::TexBemL) {
            const F l = du.c[2] * SetF(st.luminanceScale) + SetF(st.luminanceOffset);
            for (unsigned k = 0; k < 4; ++k) out.c[k] = out.c[k] * l;
          }
          write(v, out);
        }
        return;
      }
      default: return;
    }
  }
};

// Runs the program over `count` vectors with the inputs `in`; writes each vector's colour and
// returns, per vector, the lanes it did not kill (of `masks`).
inline void ShadeProgramBatch(const DrawRecord& r, const Interpolants* in, int count, int* masks, C4* out) {
  using sm1::Opcode;
  ProgramBatch p;
  p.draw = &r;
  p.inputs = in;
  p.count = count;
  p.ps14 = r.state.pixelShader->version.minor >= 4;
  for (unsigned k = 0; k < 4; ++k) p.zero.c[k] = SetF(0.0f);
  for (unsigned k = 0; k < 8; ++k) {
    const float* c = r.programConstants[k];
    p.constants[k] = {{SetF(c[0]), SetF(c[1]), SetF(c[2]), SetF(c[3])}};
  }
  // Registers start at zero; those the program never names are never read, nor are the
  // inputs it does not name (which the draw does not interpolate), and those it writes whole
  // before reading them need no zeros either.
  const std::uint32_t zeroed = r.programUses & r.programZeroed;
  for (unsigned k = 0; k < 6; ++k) {
    if ((zeroed & (kUsesTemp0 << k)) != 0) {
      std::fill(p.r[k], p.r[k] + count, p.zero);
    }
  }
  for (unsigned k = 0; k < 8; ++k) {
    if ((zeroed & (kUsesTexture0 << k)) != 0) {
      std::fill(p.t[k], p.t[k] + count, p.zero);
    }
  }
  for (unsigned k = 0; k < 2; ++k) {
    const int slot = k == 0 ? kSlotDiffuse : kSlotSpecular;
    if ((r.programUses & (kUsesColor0 << k)) == 0) {
      continue;
    }
    const bool has = r.slotFirst[static_cast<std::size_t>(slot)] >= 0;
    for (int v = 0; v < count; ++v) {
      for (int c = 0; c < 4; ++c) {
        p.color[k][v].c[c] = has ? SaturateRef(in[v].Slot(slot, c)) : SetF(0.0f);
      }
    }
  }
  for (int v = 0; v < count; ++v) {
    p.killed[v] = AsF(SetI(0));
  }
  const auto& code = r.state.pixelShader->instructions;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const sm1::Instruction& ins = code[i];
    switch (ins.opcode) {
      case Opcode::Def:
      case Opcode::Comment:
      case Opcode::Phase:
      case Opcode::Nop: continue;
      case Opcode::Tex:
      case Opcode::TexCoord:
      case Opcode::TexKill:
      case Opcode::TexBem:
      case Opcode::TexBemL: p.RunTexture(ins); continue;
      default: break;
    }
    if (i + 1 < code.size() && code[i + 1].coissue) {
      p.RunArithmetic(ins, &code[i + 1]);
      ++i;
    } else {
      p.RunArithmetic(ins, nullptr);
    }
  }
  for (int v = 0; v < count; ++v) {
    out[v] = {p.r[0][v].c[0], p.r[0][v].c[1], p.r[0][v].c[2], p.r[0][v].c[3]};
    masks[v] &= ~MoveMask(p.killed[v]);
  }
}

// ---- pixel programs compiled in ---------------------------------------------------------------
// The lane machine's steps for each CompiledProgram, in the same order, so that every lane gets
// the same bits; every stage they sample has a SamplePlan::magLinearWrap plan.

// An input colour as programs read it (its alpha 0 unless `alpha`).
[[gnu::always_inline]] inline C4 ProgramColor(const Interpolants& in, int slot, bool alpha) {
  if (!in.Has(slot)) {
    return {SetF(0.0f), SetF(0.0f), SetF(0.0f), SetF(0.0f)};
  }
  return {SaturateRef(in.Slot(slot, 0)), SaturateRef(in.Slot(slot, 1)), SaturateRef(in.Slot(slot, 2)),
          alpha ? SaturateRef(in.Slot(slot, 3)) : SetF(0.0f)};
}

// tex (du null) or texbem on `stage`: a sample at its coordinates, offset by the stage's bump
// matrix times du; the rate of change is always that of the coordinates themselves.
[[gnu::always_inline]] inline C4 ProgramSample(const DrawRecord& r, const SamplePlan& plan, const Interpolants& in,
                                               int stage, const C4* du) {
  const F u0 = in.Slot(kSlotTexCoord0 + stage, 0);
  const F v0 = in.Slot(kSlotTexCoord0 + stage, 1);
  const F rho2 = QuadRho2(u0, v0, plan.fw0, plan.fh0);
  if (du == nullptr) {
    return SampleWith<true>(plan, u0, v0, &rho2);
  }
  const float* m = r.state.stages[static_cast<std::size_t>(stage)].bumpMatrix;
  const F u = u0 + SetF(m[0]) * du->r + SetF(m[2]) * du->g;
  const F v = v0 + SetF(m[1]) * du->r + SetF(m[3]) * du->g;
  return SampleWith<true>(plan, u, v, &rho2);
}

// kAlpha: the alpha is used (not DrawRecord::alphaUnused); otherwise it is left at 0.
template <bool kAlpha>
[[gnu::always_inline]] inline C4 ShadeCompiledProgram(const DrawRecord& r, const Interpolants& in,
                                                      const SamplePlan* plans) {
  const C4 v0 = ProgramColor(in, kSlotDiffuse, kAlpha);
  const C4 v1 = ProgramColor(in, kSlotSpecular, kAlpha);
  const C4 t0 = ProgramSample(r, plans[0], in, 0, nullptr);
  if (r.compiledProgram == CompiledProgram::kBumpedLookupLit) {
    const C4 t1 = ProgramSample(r, plans[1], in, 1, &t0);
    return {t1.r * v0.r + v1.r, t1.g * v0.g + v1.g, t1.b * v0.b + v1.b,
            kAlpha ? t1.a * v0.a + v1.a : SetF(0.0f)};
  }
  const C4 t1 = ProgramSample(r, plans[1], in, 1, nullptr);
  const C4 t2 = ProgramSample(r, plans[2], in, 2, &t1);
  const C4 lit{t0.r * v0.r, t0.g * v0.g, t0.b * v0.b, kAlpha ? t0.a * v0.a : SetF(0.0f)};
  return {t2.r * v1.r + lit.r, t2.g * v1.g + lit.g, t2.b * v1.b + lit.b,
          kAlpha ? t2.a * v1.a + lit.a : SetF(0.0f)};
}

// ---- output merger ---------------------------------------------------------------------------

inline F DepthPasses(std::uint32_t func, F z, F stored) {
  switch (func) {
    case D3DCMP_NEVER: return AsF(SetI(0));
    case D3DCMP_LESS: return CmpLt(z, stored);
    case D3DCMP_EQUAL: return CmpEq(z, stored);
    case D3DCMP_LESSEQUAL: return CmpLe(z, stored);
    case D3DCMP_GREATER: return CmpGt(z, stored);
    case D3DCMP_NOTEQUAL: return CmpNe(z, stored);
    case D3DCMP_GREATEREQUAL: return CmpGe(z, stored);
    default: return AsF(SetI(-1));
  }
}

inline I AlphaPasses(std::uint32_t func, I alpha, I ref) {
  switch (func) {
    case D3DCMP_NEVER: return SetI(0);
    case D3DCMP_LESS: return CmpGtI(ref, alpha);
    case D3DCMP_EQUAL: return CmpEqI(alpha, ref);
    case D3DCMP_LESSEQUAL: return CmpGtI(ref, alpha) | CmpEqI(alpha, ref);
    case D3DCMP_GREATER: return CmpGtI(alpha, ref);
    case D3DCMP_NOTEQUAL: return CmpEqI(alpha, ref) ^ SetI(-1);
    case D3DCMP_GREATEREQUAL: return CmpGtI(alpha, ref) | CmpEqI(alpha, ref);
    default: return SetI(-1);
  }
}

// floor(clamp(c) * 255 + 0.5)
inline I To8(F c) { return Truncate(Clamp01(c) * SetF(255.0f) + SetF(0.5f)); }

// round(v * f / 255) for v, f in 0..255.
inline I MulDiv255V(I v, I f) {
  const I t = Mul16(v, f) + SetI(128);
  return Srl<8>(t + Srl<8>(t));
}

inline I BlendFactorV(std::uint32_t factor, I sc, I sa, I dc, I da, I kc, bool alphaChannel) {
  const I full = SetI(255);
  switch (factor) {
    case D3DBLEND_ZERO: return SetI(0);
    case D3DBLEND_ONE: return full;
    case D3DBLEND_SRCCOLOR: return sc;
    case D3DBLEND_INVSRCCOLOR: return full - sc;
    case D3DBLEND_SRCALPHA: return sa;
    case D3DBLEND_INVSRCALPHA: return full - sa;
    case D3DBLEND_DESTALPHA: return da;
    case D3DBLEND_INVDESTALPHA: return full - da;
    case D3DBLEND_DESTCOLOR: return dc;
    case D3DBLEND_INVDESTCOLOR: return full - dc;
    case D3DBLEND_SRCALPHASAT: return alphaChannel ? full : MinI(sa, full - da);
    case D3DBLEND_BLENDFACTOR: return kc;
    case D3DBLEND_INVBLENDFACTOR: return full - kc;
    default: return full;
  }
}

inline I BlendChannel(std::uint32_t op, I s, I d, I fs, I fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return MaxI(MulDiv255V(s, fs) - MulDiv255V(d, fd), SetI(0));
    case D3DBLENDOP_REVSUBTRACT: return MaxI(MulDiv255V(d, fd) - MulDiv255V(s, fs), SetI(0));
    case D3DBLENDOP_MIN: return MinI(s, d);
    case D3DBLENDOP_MAX: return MaxI(s, d);
    default: return MinI(MulDiv255V(s, fs) + MulDiv255V(d, fd), SetI(255));
  }
}

[[gnu::always_inline]] inline I Blend(const DrawRecord& r, I src, I dst, bool targetAlpha) {
  if (r.blendIsNone) {
    return src;
  }
  if (r.blendIsAdd) {
    return AddSaturate8(src, dst);
  }
  if (r.blendIsMultiply) {
    // round(s * d / 255) per channel, two channels per lane in 16-bit halves: what the general
    // path gives (the other term is 0), with a target without alpha reading alpha 255.
    const I m = SetI(0x00FF00FF);
    const I half = SetI(0x00800080);
    const I d = targetAlpha ? dst : dst | SetI(static_cast<std::int32_t>(0xFF000000u));
    const I rb = Mul16(src & m, d & m) + half;
    const I ag = Mul16(Srl<8>(src) & m, Srl<8>(d) & m) + half;
    return Srl16<8>(rb + Srl16<8>(rb)) | Sll<8>(Srl16<8>(ag + Srl16<8>(ag)));
  }
  const I byte = SetI(0xFF);
  const I sa = Srl<24>(src);
  const I da = targetAlpha ? Srl<24>(dst) : byte;
  const std::uint32_t k = r.state.blend.factor;
  I out = SetI(0);
  for (int shift = 0; shift <= 16; shift += 8) {
    const I sc = shift == 0 ? src & byte : shift == 8 ? Srl<8>(src) & byte : Srl<16>(src) & byte;
    const I dc = shift == 0 ? dst & byte : shift == 8 ? Srl<8>(dst) & byte : Srl<16>(dst) & byte;
    const I kc = SetI(static_cast<std::int32_t>((k >> shift) & 0xFFu));
    const I fs = BlendFactorV(r.blendSrc, sc, sa, dc, da, kc, false);
    const I fd = BlendFactorV(r.blendDst, sc, sa, dc, da, kc, false);
    const I c = BlendChannel(r.blendOp, sc, dc, fs, fd);
    out = out | (shift == 0 ? c : shift == 8 ? Sll<8>(c) : Sll<16>(c));
  }
  const I ka = SetI(static_cast<std::int32_t>(k >> 24));
  const I fs = BlendFactorV(r.blendSrcA, sa, sa, da, da, ka, true);
  const I fd = BlendFactorV(r.blendDstA, sa, sa, da, da, ka, true);
  return out | Sll<24>(BlendChannel(r.blendOpA, sa, da, fs, fd));
}

// ---- rasterization ---------------------------------------------------------------------------

// The quads of one vector: per quad its top left pixel and where its two rows of colour and
// depth lie. A quad that reaches past the target's edge (a target of odd size) is shaded in a
// copy of its pixels, `edge`, which is written back to the target's pixels afterwards.
struct QuadBatch {
  std::int32_t x[kQuads];
  std::int32_t y[kQuads];
  std::uint32_t* color[kQuads][2];
  float* depth[kQuads][2];
  int count = 0;
  int mask = 0;    // the lanes covered
  int edges = 0;   // the quads shaded in `edge`, a bit each
  std::uint32_t edgeColor[kQuads][4];
  float edgeDepth[kQuads][4];
  std::uint32_t spareColor[4];  // where the unused quads of a partial vector point
  float spareDepth[4];
};

inline bool InTarget(const Target& target, int x, int y) {
  return x < static_cast<int>(target.width) && y < static_cast<int>(target.height);
}
inline std::uint32_t* ColorAt(const Target& target, int x, int y) {
  return target.color + static_cast<std::size_t>(y) * target.colorPitch + static_cast<std::size_t>(x);
}
inline float* DepthAt(const Target& target, int x, int y) {
  return target.depth + static_cast<std::size_t>(y) * target.depthPitch + static_cast<std::size_t>(x);
}

// The two rows of pixels a row of groups covers, from column 0; null where a row lies below
// the target (and depth where there is no depth buffer).
struct RowPair {
  std::uint32_t* color[2] = {nullptr, nullptr};
  float* depth[2] = {nullptr, nullptr};
};

inline RowPair RowsAt(const Target& target, int y) {
  RowPair rows;
  if (y + 2 > static_cast<int>(target.height)) {
    return rows;
  }
  rows.color[0] = ColorAt(target, 0, y);
  rows.color[1] = rows.color[0] + target.colorPitch;
  if (target.depth != nullptr) {
    rows.depth[0] = DepthAt(target, 0, y);
    rows.depth[1] = rows.depth[0] + target.depthPitch;
  }
  return rows;
}

// Places the quad at (x, y) (both even, `rows` those of y) as quad q of the vector; its covered
// lanes are the caller's to add to the vector's mask.
inline void PlaceQuad(const Target& target, QuadBatch& b, int q, int x, int y, const RowPair& rows) {
  b.x[q] = x;
  b.y[q] = y;
  if (x + 2 <= static_cast<int>(target.width) && rows.color[0] != nullptr) {
    b.color[q][0] = rows.color[0] + x;
    b.color[q][1] = rows.color[1] + x;
    if (rows.depth[0] != nullptr) {
      b.depth[q][0] = rows.depth[0] + x;
      b.depth[q][1] = rows.depth[1] + x;
    } else {
      b.depth[q][0] = b.depth[q][1] = b.spareDepth;
    }
    return;
  }
  b.edges |= 1 << q;
  for (int l = 0; l < 4; ++l) {
    const int px = x + (l & 1);
    const int py = y + (l >> 1);
    const bool in = InTarget(target, px, py);
    b.edgeColor[q][l] = in ? *ColorAt(target, px, py) : 0u;
    b.edgeDepth[q][l] = in && target.depth != nullptr ? *DepthAt(target, px, py) : 0.0f;
  }
  b.color[q][0] = b.edgeColor[q];
  b.color[q][1] = b.edgeColor[q] + 2;
  b.depth[q][0] = b.edgeDepth[q];
  b.depth[q][1] = b.edgeDepth[q] + 2;
}

// The vector being packed: its count and mask kept apart from the quads' positions and
// pointers, so that they stay in registers while those are stored, and written to it before
// it is shaded.
struct QuadPacker {
  QuadBatch* b;
  int count;
  int mask;
  explicit QuadPacker(QuadBatch* to) : b(to), count(to->count), mask(to->mask) {}
  void Add(const Target& target, int x, int y, int quadMask, const RowPair& rows) {
    PlaceQuad(target, *b, count, x, y, rows);
    mask |= quadMask << (4 * count);
    ++count;
  }
  bool Full() const { return count == kQuads; }
  void Commit() const {
    b->count = count;
    b->mask = mask;
  }
  void Restart(QuadBatch* to) {
    b = to;
    count = to->count;
    mask = to->mask;
  }
};

// Per-lane constants.
struct LaneConstants {
  I bits;  // 1 << lane
};

// Where a vector's pixels lie: a group of quads side by side in the target, or a batch.
struct GroupRows {
  std::uint32_t* color[2];
  float* depth[2];
  I LoadColor() const { return LoadGroup(color[0], color[1]); }
  void StoreColor(I v) const { StoreGroup(color[0], color[1], v); }
  F LoadDepth() const { return LoadGroupF(depth[0], depth[1]); }
  void StoreDepth(F v) const { StoreGroupF(depth[0], depth[1], v); }
};
struct BatchRows {
  const QuadBatch* b;
  I LoadColor() const { return LoadQuads(b->color); }
  void StoreColor(I v) const { StoreQuads(b->color, v); }
  F LoadDepth() const { return LoadQuadsF(b->depth); }
  void StoreDepth(F v) const { StoreQuadsF(b->depth, v); }
};

// What a vector's pixels take into shading: depth (the triangle's, and the stored one where it
// is tested before shading), the covered lanes and the interpolation weights.
struct PixelsIn {
  F z, stored;
  int mask;
  Interpolants in;
};

// A triangle's constants as the shading loops read them, made once per triangle (read from
// the triangle for each vector, they would be loaded again after every store of depth).
struct TriangleConstants {
  F x0, y0;
  F z0, zx, zy, zLow, zHigh;
  F q0, qx, qy, w;  // w: 1 / q0, for triangles of one w
  F s1x, s1y, s2x, s2y;
  const ComponentPlanes* planes;
  Corners corners;
};

inline TriangleConstants ConstantsOf(const DrawRecord& r, const TriangleSetup& t, const Corners& corners,
                                     const ComponentPlanes* planes) {
  TriangleConstants c;
  c.x0 = SetF(t.x0);
  c.y0 = SetF(t.y0);
  c.z0 = SetF(t.z[0]);
  c.zx = SetF(t.z[1]);
  c.zy = SetF(t.z[2]);
  c.zLow = SetF(std::min(r.state.viewport.minZ, r.state.viewport.maxZ));
  c.zHigh = SetF(std::max(r.state.viewport.minZ, r.state.viewport.maxZ));
  c.q0 = SetF(t.q[0]);
  c.qx = SetF(t.q[1]);
  c.qy = SetF(t.q[2]);
  c.w = SetF(1.0f / t.q[0]);
  c.s1x = SetF(t.s1[0]);
  c.s1y = SetF(t.s1[1]);
  c.s2x = SetF(t.s2[0]);
  c.s2y = SetF(t.s2[1]);
  c.planes = planes;
  c.corners = corners;
  return c;
}

// kDepth: the draw tests depth; kPerspective: 1/w varies across the triangle (otherwise w is
// the same 1 / q0 the general formula gives, computed once).
// x, y: each lane's pixel; mask: the lanes covered. Returns false when the early depth test
// leaves no lane.
template <bool kDepth, bool kPerspective, typename Rows>
[[gnu::always_inline]] inline bool ShadeFront(const DrawRecord& r, const TriangleConstants& c, I x, I y, int mask,
                                              const Rows& rows, PixelsIn* out) {
  const F fx = ToFloat(x) - c.x0;
  const F fy = ToFloat(y) - c.y0;
  out->z = SetF(0.0f);
  out->stored = SetF(0.0f);
  if (kDepth) {
    F z = c.z0 + c.zx * fx + c.zy * fy;
    out->z = Min(Max(z, c.zLow), c.zHigh);
    // A late test reads the stored depth when it writes (ShadeBack).
    if (r.earlyDepth || r.earlyRejects) {
      out->stored = rows.LoadDepth();
      mask &= MoveMask(DepthPasses(r.state.depthFunc, out->z, out->stored));
      if (mask == 0) {
        return false;
      }
    }
  }
  out->mask = mask;
  Interpolants& in = out->in;
  if (kPerspective) {
    const F q = c.q0 + c.qx * fx + c.qy * fy;
    in.w = SetF(1.0f) / q;
  } else {
    in.w = c.w;
  }
  in.b1 = (c.s1x * fx + c.s1y * fy) * in.w;
  in.b2 = (c.s2x * fx + c.s2y * fy) * in.w;
  in.corners = c.corners;
  in.planes = c.planes;
  in.draw = &r;
  return true;
}

// Alpha test, the late depth test, depth write, blending and colour write of a shaded vector.
// A shaded colour as 0xAARRGGBB words (alpha 0 when the draw leaves it out).
[[gnu::always_inline]] inline I Pack8(const DrawRecord& r, const C4& color) {
  const I rgb = Sll<16>(To8(color.r)) | Sll<8>(To8(color.g)) | To8(color.b);
  return r.alphaUnused ? rgb : rgb | Sll<24>(To8(color.a));
}

template <bool kDepth, typename Rows>
[[gnu::always_inline]] inline void ShadeBack(const DrawRecord& r, const LaneConstants& lanesOf, const PixelsIn& px,
                                             int mask, I src, const Rows& rows, bool targetAlpha) {
  if (r.state.alphaTest && r.state.alphaFunc != D3DCMP_ALWAYS) {
    const I a8 = Srl<24>(src);
    mask &= MoveMaskI(AlphaPasses(r.state.alphaFunc, a8, SetI(static_cast<std::int32_t>(r.state.alphaRef & 0xFFu))));
    if (mask == 0) {
      return;
    }
  }
  F stored = px.stored;
  if (kDepth && !r.earlyDepth) {
    // Read now, not before shading: a program's batch may hold an earlier triangle's vector
    // over the same pixels, written just before this one.
    stored = rows.LoadDepth();
    mask &= MoveMask(DepthPasses(r.state.depthFunc, px.z, stored));
    if (mask == 0) {
      return;
    }
  }
  const I lanes = CmpEqI(SetI(mask) & lanesOf.bits, lanesOf.bits);
  if (kDepth && r.depthWrite) {
    rows.StoreDepth(Select(AsF(lanes), px.z, stored));
  }
  const std::uint32_t writeMask = r.state.colorWriteMask & 0xFu;
  if (writeMask == 0) {
    return;
  }
  const I old = rows.LoadColor();
  I out = Blend(r, src, old, targetAlpha);
  if (!targetAlpha) {
    out = out | SetI(static_cast<std::int32_t>(0xFF000000u));
  }
  if (writeMask != 0xFu) {
    std::uint32_t bytes = 0;
    bytes |= (writeMask & 1u) != 0 ? 0x00FF0000u : 0u;
    bytes |= (writeMask & 2u) != 0 ? 0x0000FF00u : 0u;
    bytes |= (writeMask & 4u) != 0 ? 0x000000FFu : 0u;
    bytes |= (writeMask & 8u) != 0 ? 0xFF000000u : 0u;
    const I keep = SetI(static_cast<std::int32_t>(bytes));
    out = (out & keep) | (old & (keep ^ SetI(-1)));
  }
  rows.StoreColor(SelectI(lanes, out, old));
}

// How a draw's pixels are shaded; each way has its own copy of the rasterization loops, which
// then hold only its own steps.
enum class PixelPath {
  kFixed,          // the fixed-function stages
  kCopy,           // the filtered texel as it is (DrawRecord::copiesTexels)
  kPixelProgram,   // a program run pixel by pixel
  kVectorProgram,  // a program run over batches of vectors
  // kFixed for one modulating stage (DrawRecord::singleModulate) and kCopy, when the stage's
  // plan is SamplePlan::magLinearWrap: its choices compiled in
  kModulateMagLinearWrap,
  kCopyMagLinearWrap,
  kCompiledProgram,  // DrawRecord::compiledProgram
};

// Shades one vector of pixels by the fixed-function stages, a texel copy or a program run per
// pixel.
template <bool kDepth, bool kPerspective, PixelPath kPath, typename Rows>
[[gnu::always_inline]] inline void ShadeQuads(const DrawRecord& r, const SamplePlan* plans,
                                              const TriangleConstants& constants, const LaneConstants& lanesOf, I x,
                                              I y, int mask, const Rows& rows, bool targetAlpha) {
  static_assert(kPath != PixelPath::kVectorProgram);
  PixelsIn px;
  if (!ShadeFront<kDepth, kPerspective>(r, constants, x, y, mask, rows, &px)) {
    return;
  }
  mask = px.mask;
  I src;
  if constexpr (kPath == PixelPath::kCopy || kPath == PixelPath::kCopyMagLinearWrap) {
    const CompiledStage& st = r.stages[0];
    const I texel = SampleWord<kPath == PixelPath::kCopyMagLinearWrap>(plans[0], px.in.Slot(st.texSlot, 0),
                                                                        px.in.Slot(st.texSlot, 1));
    src = r.copiesTexelAlpha ? texel
                             : (texel & SetI(0x00FFFFFF)) | SetI(static_cast<std::int32_t>(r.copyAlpha));
  } else if constexpr (kPath == PixelPath::kCompiledProgram) {
    src = r.alphaUnused ? Pack8(r, ShadeCompiledProgram<false>(r, px.in, plans))
                        : Pack8(r, ShadeCompiledProgram<true>(r, px.in, plans));
  } else if constexpr (kPath == PixelPath::kPixelProgram) {
    C4 color;
    mask &= ShadeProgram(r, px.in, mask, &color);
    if (mask == 0) {
      return;
    }
    src = Pack8(r, color);
  } else {
    src = Pack8(r, ShadeFixed<kPath == PixelPath::kModulateMagLinearWrap>(r, px.in, plans));
  }
  ShadeBack<kDepth>(r, lanesOf, px, mask, src, rows, targetAlpha);
}

// Points the unused quads of a partial vector at spare pixels, repeating its first quad's
// position in their lanes (which are not covered). A vector is shaded with one quad at least.
inline void PadQuads(QuadBatch& b) {
  for (int q = std::max(b.count, 1); q < kQuads; ++q) {
    b.x[q] = b.x[0];
    b.y[q] = b.y[0];
    b.color[q][0] = b.color[q][1] = b.spareColor;
    b.depth[q][0] = b.depth[q][1] = b.spareDepth;
  }
}

// Each lane's place in its quad: column and row.
struct QuadLaneTables {
  alignas(64) std::int32_t x[kLanes];
  alignas(64) std::int32_t y[kLanes];
};
constexpr QuadLaneTables kQuadLanes = [] {
  QuadLaneTables tables{};
  for (int l = 0; l < kLanes; ++l) {
    tables.x[l] = l & 1;
    tables.y[l] = (l >> 1) & 1;
  }
  return tables;
}();

// Each lane's pixel column and row in a batch.
inline I QuadLanesX(const QuadBatch& b) { return ExpandQuads(b.x) + LoadI(kQuadLanes.x); }
inline I QuadLanesY(const QuadBatch& b) { return ExpandQuads(b.y) + LoadI(kQuadLanes.y); }

// Writes back the quads shaded in copies and empties the batch.
inline void EndQuads(const Target& target, QuadBatch& b) {
  for (int q = 0; b.edges != 0 && q < b.count; ++q) {
    if ((b.edges & (1 << q)) == 0) {
      continue;
    }
    for (int l = 0; l < 4; ++l) {
      const int px = b.x[q] + (l & 1);
      const int py = b.y[q] + (l >> 1);
      if (!InTarget(target, px, py)) {
        continue;
      }
      *ColorAt(target, px, py) = b.edgeColor[q][l];
      if (target.depth != nullptr) {
        *DepthAt(target, px, py) = b.edgeDepth[q][l];
      }
    }
  }
  b.count = 0;
  b.mask = 0;
  b.edges = 0;
}

// Shades the batch's quads, writes back those shaded in copies, and empties it.
template <bool kDepth, bool kPerspective, PixelPath kPath>
void FlushQuads(const Target& target, const DrawRecord& r, const SamplePlan* plans, const Corners& corners,
                const ComponentPlanes* planes, const TriangleSetup& t, const LaneConstants& lanesOf, QuadBatch& b) {
  PadQuads(b);
  ShadeQuads<kDepth, kPerspective, kPath>(r, plans, ConstantsOf(r, t, corners, planes), lanesOf, QuadLanesX(b),
                                          QuadLanesY(b), b.mask, BatchRows{&b}, target.hasAlpha);
  EndQuads(target, b);
}

// The vectors of quads a program runs over together, from any of a draw's triangles in a tile:
// each vector holds quads of one triangle, whose interpolation it carries in `px`.
struct VectorBatch {
  QuadBatch vectors[kBatchVectors];
  PixelsIn px[kBatchVectors];
  int count = 0;           // vectors closed; the one at `count` is being filled
  int edges = 0;           // whether a closed vector has quads shaded in copies
  std::uint32_t draw = 0;  // the draw of the closed vectors
};

// Runs the draw's program over the batch's closed vectors, then writes them in order and
// empties the batch.
template <bool kDepth>
void FlushVectors(const Target& target, const DrawRecord& r, const LaneConstants& lanesOf, VectorBatch& batch) {
  Interpolants in[kBatchVectors];
  int masks[kBatchVectors];
  int live[kBatchVectors];
  int shaded = 0;
  for (int v = 0; v < batch.count; ++v) {
    if (batch.px[v].mask != 0) {
      in[shaded] = batch.px[v].in;
      masks[shaded] = batch.px[v].mask;
      live[shaded++] = v;
    }
  }
  C4 colors[kBatchVectors];
  if (shaded != 0) {
    ShadeProgramBatch(r, in, shaded, masks, colors);
  }
  for (int k = 0; k < shaded; ++k) {
    if (masks[k] != 0) {
      const int v = live[k];
      ShadeBack<kDepth>(r, lanesOf, batch.px[v], masks[k], Pack8(r, colors[k]), BatchRows{&batch.vectors[v]},
                        target.hasAlpha);
    }
  }
  for (int v = 0; v < batch.count; ++v) {
    EndQuads(target, batch.vectors[v]);
  }
  batch.count = 0;
  batch.edges = 0;
}

// Closes the vector being filled (its quads all of triangle `t`), and runs the batch once it is
// full.
template <bool kDepth, bool kPerspective>
void CloseVector(const Target& target, const DrawRecord& r, const Corners& corners, const TriangleSetup& t,
                 const LaneConstants& lanesOf, VectorBatch& batch) {
  QuadBatch& b = batch.vectors[batch.count];
  PadQuads(b);
  PixelsIn& px = batch.px[batch.count];
  // The vector waits in the batch beyond this triangle: it reads the corners themselves.
  if (!ShadeFront<kDepth, kPerspective>(r, ConstantsOf(r, t, corners, nullptr), QuadLanesX(b), QuadLanesY(b), b.mask,
                                        BatchRows{&b}, &px)) {
    px.mask = 0;
  }
  batch.edges |= b.edges;
  if (++batch.count == kBatchVectors) {
    FlushVectors<kDepth>(target, r, lanesOf, batch);
  }
}

// Per lane: its bit, and its pixel's column and row within a group (quads side by side).
struct LaneTables {
  alignas(64) std::int32_t bits[kLanes];
  alignas(64) std::int32_t groupX[kLanes];
  alignas(64) std::int32_t groupY[kLanes];
};
constexpr LaneTables kLaneTables = [] {
  LaneTables tables{};
  for (int l = 0; l < kLanes; ++l) {
    tables.bits[l] = 1 << l;
    tables.groupX[l] = (l / 4) * 2 + (l & 1);
    tables.groupY[l] = (l >> 1) & 1;
  }
  return tables;
}();

// A group with a covered pixel: its top left pixel and covered lanes.
struct GroupHit {
  std::int16_t x, y;
  std::uint32_t mask;
};
// A box lies within one tile, whose groups start at multiples of their size.
static_assert(kTileWidth % kGroupWidth == 0 && kTileHeight % 2 == 0);
constexpr int kMaxGroupHits = (kTileWidth / kGroupWidth) * (kTileHeight / 2);

inline std::int32_t ClampEdge(std::int64_t e) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 30;
  return static_cast<std::int32_t>(std::clamp(e, -kLimit, kLimit));
}

// The fixed-function stages' sampling of one draw, settled once for each run of its triangles
// in a tile's bin.
struct DrawPlans {
  std::uint32_t draw = ~0u;
  SamplePlan plans[kStageCount];

  const SamplePlan* For(const FrameView& frame, std::uint32_t index) {
    if (index != draw) {
      draw = index;
      const DrawRecord& r = frame.draws[index];
      if (r.compiledProgram != CompiledProgram::kNone) {
        for (std::size_t i = 0; i < kStageCount; ++i) {
          if (r.textures[i] != nullptr) {
            plans[i] = PlanSampling(*r.textures[i], r.state.samplers[i]);
          }
        }
      } else if (r.state.pixelProgram == nullptr) {
        for (int i = 0; i < r.stageCount; ++i) {
          const Texture::Data* texture = r.textures[static_cast<std::size_t>(i)];
          if (r.stages[static_cast<std::size_t>(i)].hasTexture && texture != nullptr) {
            plans[i] = PlanSampling(*texture, r.state.samplers[static_cast<std::size_t>(i)]);
          }
        }
      }
    }
    return plans;
  }
};

template <bool kDepth, bool kPerspective, PixelPath kPath>
void RasterizeGroups(const FrameView& frame, const DrawRecord& r, const TriangleSetup& t, const int box[4],
                     const SamplePlan* plans, VectorBatch& programBatch) {
  const int x1 = box[0], y1 = box[1], x2 = box[2], y2 = box[3];
  const int gx0 = x1 & ~(kGroupWidth - 1);
  const int gy0 = y1 & ~1;
  std::int32_t origin[3];
  I laneE[3];
  // The group layout of the edge tests: quads side by side.
  const LaneConstants lanes{LoadI(kLaneTables.bits)};
  const I laneX = LoadI(kLaneTables.groupX);
  const I laneY = LoadI(kLaneTables.groupY);
  for (int e = 0; e < 3; ++e) {
    origin[e] = ClampEdge(std::int64_t{t.edgeA[e]} * gx0 + std::int64_t{t.edgeB[e]} * gy0 + t.edgeC[e]);
    laneE[e] = MulLo32(laneX, SetI(t.edgeA[e])) + MulLo32(laneY, SetI(t.edgeB[e]));
  }
  QuadBatch batch;
  const Target& target = frame.target;
  const int width = static_cast<int>(target.width);
  const float* vertexRows = frame.attributes;
  const Corners corners{{vertexRows + t.rows[0], vertexRows + t.rows[1], vertexRows + t.rows[2]}};
  // Program vectors wait in batches beyond this triangle and read the corners themselves.
  ComponentPlanes componentPlanes;
  const ComponentPlanes* planes = nullptr;
  if constexpr (kPath != PixelPath::kVectorProgram) {
    for (int k = 0; k < r.componentCount; ++k) {
      const float a0 = corners.row[0][k];
      componentPlanes.f[k][0] = a0;
      componentPlanes.f[k][1] = corners.row[1][k] - a0;
      componentPlanes.f[k][2] = corners.row[2][k] - a0;
    }
    planes = &componentPlanes;
  }
  const TriangleConstants constants = ConstantsOf(r, t, corners, planes);
  const I boxX1 = SetI(x1 - 1);
  const I boxX2 = SetI(x2);
  // The edge functions step by whole groups: integer adds give the values the plane equations
  // give at each group.
  I stepE[3];
  for (int e = 0; e < 3; ++e) {
    stepE[e] = SetI(static_cast<std::int32_t>(static_cast<std::uint32_t>(t.edgeA[e]) * kGroupWidth));
  }
  // First the groups with a covered pixel, found by a loop that keeps the edge functions in
  // registers (nothing in it is called); then each of them shaded or packed.
  GroupHit hits[kMaxGroupHits];
  int hitCount = 0;
  // A box the triangle covers whole (no edge negative anywhere in it) needs no edge tests.
  bool coversBox = true;
  for (int e = 0; e < 3; ++e) {
    coversBox = coversBox && EdgeRangeOver(t, e, x1, y1, x2, y2).low >= 0;
  }
  for (int gy = gy0; gy < y2; gy += 2) {
    const I py = SetI(gy) + laneY;
    const I rows = CmpGtI(py, SetI(y1 - 1)) & CmpGtI(SetI(y2), py);
    I edge[3];
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t rowStart = static_cast<std::uint32_t>(origin[e]) +
                                     static_cast<std::uint32_t>(t.edgeB[e]) * static_cast<std::uint32_t>(gy - gy0);
      edge[e] = SetI(static_cast<std::int32_t>(rowStart)) + laneE[e];
    }
    for (int gx = gx0; gx < x2; gx += kGroupWidth) {
      const I px = SetI(gx) + laneX;
      // Lanes left of the box or right of it exist only in a row's first and last groups.
      I inside = gx < x1 || gx + kGroupWidth > x2 ? rows & CmpGtI(px, boxX1) & CmpGtI(boxX2, px) : rows;
      // Covered where no edge function is negative.
      if (!coversBox) {
        inside = inside & (CmpGtI(SetI(0), edge[0] | edge[1] | edge[2]) ^ SetI(-1));
      }
      for (int e = 0; e < 3; ++e) {
        edge[e] = edge[e] + stepE[e];
      }
      const int mask = MoveMaskI(inside);
      hits[hitCount] = {static_cast<std::int16_t>(gx), static_cast<std::int16_t>(gy), static_cast<std::uint32_t>(mask)};
      hitCount += mask != 0 ? 1 : 0;
    }
  }
  RowPair pixels;
  int pixelsRow = -1;
  // Programs run over batches of vectors of packed quads; the other paths pack the quads of
  // groups with few of them covered.
  QuadPacker packer(kPath == PixelPath::kVectorProgram ? &programBatch.vectors[programBatch.count] : &batch);
  for (int h = 0; h < hitCount; ++h) {
    const int gx = hits[h].x;
    const int gy = hits[h].y;
    int mask = static_cast<int>(hits[h].mask);
    if (gy != pixelsRow) {
      pixels = RowsAt(target, gy);
      pixelsRow = gy;
    }
    if constexpr (kPath == PixelPath::kVectorProgram) {
      while (mask != 0) {
        const int q = __builtin_ctz(static_cast<unsigned>(mask)) / 4;
        packer.Add(target, gx + 2 * q, gy, (mask >> (4 * q)) & 15, pixels);
        mask &= ~(15 << (4 * q));
        if (packer.Full()) {
          packer.Commit();
          CloseVector<kDepth, kPerspective>(target, r, corners, t, lanes, programBatch);
          packer.Restart(&programBatch.vectors[programBatch.count]);
        }
      }
    } else {
      int quadsCovered = mask;
      quadsCovered |= quadsCovered >> 2;
      quadsCovered |= quadsCovered >> 1;
      constexpr int kInPlace = kPath == PixelPath::kCompiledProgram ? kInPlaceProgramQuads : kInPlaceQuads;
      if (__builtin_popcount(static_cast<unsigned>(quadsCovered & kQuadFirstLanes)) >= kInPlace &&
          gx + kGroupWidth <= width && pixels.color[0] != nullptr) {
        // Enough quads of the group have a pixel to shade: it is shaded where it lies.
        GroupRows group;
        group.color[0] = pixels.color[0] + gx;
        group.color[1] = pixels.color[1] + gx;
        group.depth[0] = pixels.depth[0] != nullptr ? pixels.depth[0] + gx : nullptr;
        group.depth[1] = pixels.depth[1] != nullptr ? pixels.depth[1] + gx : nullptr;
        ShadeQuads<kDepth, kPerspective, kPath>(r, plans, constants, lanes, SetI(gx) + laneX, SetI(gy) + laneY, mask,
                                                group, target.hasAlpha);
        continue;
      }
      while (mask != 0) {
        // The quads covered, packed into full vectors.
        const int q = __builtin_ctz(static_cast<unsigned>(mask)) / 4;
        packer.Add(target, gx + 2 * q, gy, (mask >> (4 * q)) & 15, pixels);
        mask &= ~(15 << (4 * q));
        if (packer.Full()) {
          packer.Commit();
          FlushQuads<kDepth, kPerspective, kPath>(target, r, plans, corners, planes, t, lanes, batch);
          packer.Restart(&batch);
        }
      }
    }
  }
  packer.Commit();
  if constexpr (kPath == PixelPath::kVectorProgram) {
    if (programBatch.vectors[programBatch.count].count != 0) {
      CloseVector<kDepth, kPerspective>(target, r, corners, t, lanes, programBatch);
    }
    // A copy of a pixel is taken when its quad is added: one later triangle's copy must not be
    // taken before this one's is written back.
    if (programBatch.edges != 0) {
      FlushVectors<kDepth>(target, r, lanes, programBatch);
    }
  } else if (batch.count != 0) {
    FlushQuads<kDepth, kPerspective, kPath>(target, r, plans, corners, planes, t, lanes, batch);
  }
}

// Runs a batch of program vectors left over from the tile's triangles.
inline void FlushPrograms(const FrameView& frame, VectorBatch& batch) {
  if (batch.count == 0) {
    return;
  }
  const DrawRecord& r = frame.draws[batch.draw];
  const LaneConstants lanes{LoadI(kLaneTables.bits)};
  if (r.depthTest) {
    FlushVectors<true>(frame.target, r, lanes, batch);
  } else {
    FlushVectors<false>(frame.target, r, lanes, batch);
  }
}

template <PixelPath kPath>
inline void RasterizeTriangle(const FrameView& frame, const DrawRecord& r, const TriangleSetup& t, const int box[4],
                              const SamplePlan* plans, VectorBatch& programs, bool perspective) {
  if (r.depthTest && perspective) {
    RasterizeGroups<true, true, kPath>(frame, r, t, box, plans, programs);
  } else if (r.depthTest) {
    RasterizeGroups<true, false, kPath>(frame, r, t, box, plans, programs);
  } else if (perspective) {
    RasterizeGroups<false, true, kPath>(frame, r, t, box, plans, programs);
  } else {
    RasterizeGroups<false, false, kPath>(frame, r, t, box, plans, programs);
  }
}

inline void DrawTriangle(const FrameView& frame, const TriangleSetup& t, const int tile[4], DrawPlans& plans,
                         VectorBatch& programs) {
  const DrawRecord& r = frame.draws[t.draw];
  const int box[4] = {std::max(t.box[0], tile[0]), std::max(t.box[1], tile[1]), std::min(t.box[2], tile[2]),
                      std::min(t.box[3], tile[3])};
  if (box[0] >= box[2] || box[1] >= box[3]) {
    return;
  }
  const SamplePlan* p = plans.For(frame, t.draw);
  const bool perspective = t.q[1] != 0.0f || t.q[2] != 0.0f;
  if (r.compiledProgram != CompiledProgram::kNone) {
    RasterizeTriangle<PixelPath::kCompiledProgram>(frame, r, t, box, p, programs, perspective);
  } else if (r.vectorProgram) {
    RasterizeTriangle<PixelPath::kVectorProgram>(frame, r, t, box, p, programs, perspective);
  } else if (r.copiesTexels) {
    if (p[0].magLinearWrap) {
      RasterizeTriangle<PixelPath::kCopyMagLinearWrap>(frame, r, t, box, p, programs, perspective);
    } else {
      RasterizeTriangle<PixelPath::kCopy>(frame, r, t, box, p, programs, perspective);
    }
  } else if (r.state.pixelProgram != nullptr) {
    RasterizeTriangle<PixelPath::kPixelProgram>(frame, r, t, box, p, programs, perspective);
  } else if (r.singleModulate && p[0].magLinearWrap) {
    RasterizeTriangle<PixelPath::kModulateMagLinearWrap>(frame, r, t, box, p, programs, perspective);
  } else {
    RasterizeTriangle<PixelPath::kFixed>(frame, r, t, box, p, programs, perspective);
  }
}

// The part of a clear's rectangle within a tile: x1, y1, x2, y2 (exclusive).
struct ClearRect {
  int x1, y1, x2, y2;
};
inline ClearRect ClearIn(const ClearRecord& c, const int tile[4]) {
  return {std::max(c.rect[0], tile[0]), std::max(c.rect[1], tile[1]), std::min(c.rect[2], tile[2]),
          std::min(c.rect[3], tile[3])};
}

// streaming: nothing is drawn into the tile after this clear, so its pixels go past the caches
// (the caller then calls StreamFence); otherwise they stay cached for the drawing that follows.
inline void ClearTile(const FrameView& frame, const ClearRecord& c, const int tile[4], bool streaming) {
  const ClearRect rect = ClearIn(c, tile);
  // Plain names, not a structured binding: Clang before 16 cannot capture one in a lambda.
  const int x1 = rect.x1, y1 = rect.y1, x2 = rect.x2, y2 = rect.y2;
  const Target& target = frame.target;
  // Whole vectors, then the rest one by one.
  auto fill = [x1, x2, streaming](void* row, std::int32_t value) {
    auto* words = static_cast<unsigned char*>(row);
    const I v = SetI(value);
    int x = x1;
    if (streaming) {
      constexpr std::uintptr_t kAlign = 4 * kLanes;
      for (; x < x2 && reinterpret_cast<std::uintptr_t>(words + 4 * x) % kAlign != 0; ++x) {
        std::memcpy(words + 4 * x, &value, 4);
      }
      for (; x + kLanes <= x2; x += kLanes) {
        StreamI(reinterpret_cast<std::int32_t*>(words + 4 * x), v);
      }
    }
    for (; x + kLanes <= x2; x += kLanes) {
      StoreI(reinterpret_cast<std::int32_t*>(words + 4 * x), v);
    }
    for (; x < x2; ++x) {
      std::memcpy(words + 4 * x, &value, 4);
    }
  };
  for (int y = y1; y < y2; ++y) {
    if ((c.flags & D3DCLEAR_TARGET) != 0) {
      fill(ColorAt(target, 0, y), static_cast<std::int32_t>(c.color));
    }
    if ((c.flags & D3DCLEAR_ZBUFFER) != 0) {
      std::int32_t z;
      std::memcpy(&z, &c.z, 4);
      fill(DepthAt(target, 0, y), z);
    }
  }
}

// ---- scaling for presentation -----------------------------------------------------------------

void ScaleRows(const ScaleJob& job, int begin, int end, std::uint32_t* scratch) {
  const int vectorWidth = job.width - job.width % kLanes;
  for (int y = begin; y < end; ++y) {
    // The two source rows blended into one, then each destination pixel from two of its texels.
    const std::uint32_t* a = job.source + static_cast<std::size_t>(job.row0[y]) * job.sourcePitch;
    const std::uint32_t* b = job.source + static_cast<std::size_t>(job.row1[y]) * job.sourcePitch;
    const std::uint32_t weight = static_cast<std::uint32_t>(job.rowWeight[y]);
    const Weights16 rowWeights = MakeWeights(SetI(static_cast<std::int32_t>(weight)));
    int x = 0;
    for (; x + kLanes <= job.sourceWidth; x += kLanes) {
      const I blended = Lerp8(LoadI(reinterpret_cast<const std::int32_t*>(a + x)),
                              LoadI(reinterpret_cast<const std::int32_t*>(b + x)), rowWeights);
      StoreI(reinterpret_cast<std::int32_t*>(scratch + x), blended);
    }
    for (; x < job.sourceWidth; ++x) {
      scratch[x] = Lerp8Scalar(a[x], b[x], weight);
    }
    std::uint32_t* out = job.destination + static_cast<std::size_t>(y) * job.destinationPitch;
    for (x = 0; x < vectorWidth; x += kLanes) {
      const I left = Gather(scratch, LoadI(job.column0 + x));
      const I right = Gather(scratch, LoadI(job.column1 + x));
      StoreI(reinterpret_cast<std::int32_t*>(out + x), Lerp8(left, right, MakeWeights(LoadI(job.columnWeight + x))));
    }
    for (; x < job.width; ++x) {
      out[x] = Lerp8Scalar(scratch[job.column0[x]], scratch[job.column1[x]], static_cast<std::uint32_t>(job.columnWeight[x]));
    }
  }
}

constexpr std::uint32_t kFetchAhead = 4;  // bin entries

void DrawTile(const Frame& work, int tx, int ty, std::uint32_t begin, std::uint32_t end, bool last) {
  const FrameView frame{work.target, work.draws.data(), work.triangles.data(), work.attributes.data(),
                        work.clears.data()};
  const std::uint32_t* const bin = work.bins[static_cast<std::size_t>(ty * work.tilesX + tx)].data();
  const int tile[4] = {tx * kTileWidth, ty * kTileHeight,
                       std::min((tx + 1) * kTileWidth, static_cast<int>(frame.target.width)),
                       std::min((ty + 1) * kTileHeight, static_cast<int>(frame.target.height))};
  DrawPlans plans;
  VectorBatch programs;  // program vectors of one draw, run together across its triangles
  // Clears after the tile's last triangle (all of them in a tile nothing is drawn into, such as
  // the letterbox bars) stream their pixels.
  std::uint32_t drawnUntil = end;
  while (last && drawnUntil > begin && (bin[drawnUntil - 1] & kClearBit) != 0) {
    --drawnUntil;
  }
  for (std::uint32_t k = begin; k < end; ++k) {
    const std::uint32_t entry = bin[k];
    if ((entry & kClearBit) != 0) {
      const ClearRecord& c = frame.clears[entry & ~kClearBit];
      // A clear that the next entry, another clear, overwrites in this tile is not done.
      if (k + 1 < end && (bin[k + 1] & kClearBit) != 0) {
        const ClearRecord& next = frame.clears[bin[k + 1] & ~kClearBit];
        const ClearRect own = ClearIn(c, tile);
        if ((next.flags & c.flags) == c.flags && next.rect[0] <= own.x1 && next.rect[1] <= own.y1 &&
            next.rect[2] >= own.x2 && next.rect[3] >= own.y2) {
          continue;
        }
      }
      FlushPrograms(frame, programs);
      ClearTile(frame, c, tile, k >= drawnUntil);
    } else {
      // The triangles were written by the recording thread, on another core: their lines,
      // and then their vertices' rows, are fetched a few entries ahead.
      if (k + kFetchAhead < end && (bin[k + kFetchAhead] & kClearBit) == 0) {
        const char* ahead = reinterpret_cast<const char*>(&frame.triangles[bin[k + kFetchAhead]]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + sizeof(TriangleSetup) - 1);
      }
      if (k + 1 < end && (bin[k + 1] & kClearBit) == 0) {
        const TriangleSetup& next = frame.triangles[bin[k + 1]];
        for (const std::uint32_t row : next.rows) {
          __builtin_prefetch(frame.attributes + row);
        }
      }
      const TriangleSetup& t = frame.triangles[entry];
      if (t.draw != programs.draw) {
        FlushPrograms(frame, programs);
        programs.draw = t.draw;
      }
      DrawTriangle(frame, t, tile, plans, programs);
    }
  }
  FlushPrograms(frame, programs);
  if (drawnUntil < end) {
    StreamFence();  // the streamed pixels are in memory before the tile counts as drawn
  }
}
