// Vector arithmetic on operands of equal width, as the shader model 1 instruction sequences
// that compute it (floor from frc, sign from slt, sin from a polynomial, ...).

#include "hlsl_lowering.h"

namespace d3dx9::hlsl::lowering {

Vec Lowerer::VAdd(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Add, a.width, {a, b}, at); }

Vec Lowerer::VSub(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Add, a.width, {a, Negate(b)}, at); }

Vec Lowerer::VMul(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Mul, a.width, {a, b}, at); }

Vec Lowerer::VMad(const Vec& a, const Vec& b, const Vec& c, const Location& at) { return Op(Opcode::Mad, a.width, {a, b, c}, at); }

Vec Lowerer::VMin(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Min, a.width, {a, b}, at); }

Vec Lowerer::VMax(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Max, a.width, {a, b}, at); }

Vec Lowerer::VSlt(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Slt, a.width, {a, b}, at); }

Vec Lowerer::VSge(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Sge, a.width, {a, b}, at); }

// frc writes only .y or .xy in vs_1_1: wider vectors go two components at a time.
Vec Lowerer::VFrc(const Vec& a, const Location& at) {
  if (a.width <= 2) return Op(Opcode::Frc, a.width, {a}, at);
  const Vec lo = Op(Opcode::Frc, 2, {Swz(a, {0, 1})}, at);
  const Vec hi = Op(Opcode::Frc, a.width - 2u, {Swz(a, a.width == 3 ? std::vector<unsigned>{2} : std::vector<unsigned>{2, 3})}, at);
  std::vector<Vec> parts = Scalars(lo);
  for (const Vec& p : Scalars(hi)) parts.push_back(p);
  return Build(parts, at);
}

// One scalar instruction per component.
Vec Lowerer::PerComponent(Opcode op, const Vec& a, const Location& at) {
  std::vector<Vec> parts;
  for (unsigned c = 0; c < a.width; ++c) parts.push_back(Op(op, 1, {Comp(a, c)}, at));
  return Build(parts, at);
}

Vec Lowerer::VDot(const Vec& a, const Vec& b, const Location& at) {
  switch (a.width) {
    case 1: return VMul(a, b, at);
    case 2: {
      const Vec p = VMul(a, b, at);
      return VAdd(Comp(p, 0), Comp(p, 1), at);
    }
    case 3: return Op(Opcode::Dp3, 1, {a, b}, at);
    default: return Op(Opcode::Dp4, 1, {a, b}, at);
  }
}

Vec Lowerer::VFloor(const Vec& a, const Location& at) { return VSub(a, VFrc(a, at), at); }

Vec Lowerer::VAbs(const Vec& a, const Location& at) { return VMax(a, Negate(a), at); }

Vec Lowerer::VSign(const Vec& a, const Location& at) {
  const Vec zero = Splat(0, a.width);
  return VSub(VSlt(zero, a, at), VSlt(a, zero, at), at);
}

// Rounds toward zero.
Vec Lowerer::VTrunc(const Vec& a, const Location& at) {
  const Vec magnitude = VFloor(VAbs(a, at), at);
  return VMul(magnitude, VSign(a, at), at);
}

Vec Lowerer::VSelect(const Vec& cond, const Vec& a, const Vec& b, const Location& at) {
  float c[4];
  if (IsLiteral(cond, c)) {
    std::vector<Vec> parts;
    for (unsigned i = 0; i < a.width; ++i) parts.push_back(c[std::min<unsigned>(i, cond.width - 1u)] != 0 ? Comp(a, i) : Comp(b, i));
    return Build(parts, at);
  }
  if (a.node == b.node && a.comp == b.comp && a.negate == b.negate) return a;
  return VMad(Widen(cond, a.width), VSub(a, b, at), b, at);
}

Vec Lowerer::VNotEqualZero(const Vec& a, const Location& at) {
  const Vec zero = Splat(0, a.width);
  return VAdd(VSlt(zero, a, at), VSlt(a, zero, at), at);
}

// sin(x) on any width: x is reduced to [-pi, pi) with frc, then an odd polynomial of degree
// 11 (least-squares fit on Chebyshev nodes) is evaluated. Maximum error about 5e-7 for
// |x| <= 2 pi, growing with |x| by the float spacing of x / (2 pi).
Vec Lowerer::VSin(const Vec& x, float phase, const Location& at) {
  const unsigned w = x.width;
  const float twoPi = 6.28318530717958647692f;
  Vec t = VMad(x, Splat(1.0f / twoPi, w), Splat(0.5f + phase, w), at);
  t = VFrc(t, at);
  const Vec y = VMad(t, Splat(twoPi, w), Splat(-3.14159265358979323846f, w), at);
  const Vec y2 = VMul(y, y, at);
  static constexpr float kCoefficients[] = {0.9999995998829266f,  -0.1666655262713264f,  0.008332402940005415f,
                                            -0.00019808632191136468f, 2.6997134567125244e-06f, -2.0362201076351472e-08f};
  Vec p = VMad(y2, Splat(kCoefficients[5], w), Splat(kCoefficients[4], w), at);
  for (int k = 3; k >= 0; --k) p = VMad(p, y2, Splat(kCoefficients[k], w), at);
  return VMul(p, y, at);
}

}  // namespace d3dx9::hlsl::lowering
