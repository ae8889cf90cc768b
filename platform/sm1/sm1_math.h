// Transitional: the constant folder's names for the arithmetic of sm1_arithmetic.h, kept until
// it calls sm1::Evaluate (sm1_opcodes.h) or sm1::arithmetic directly. Defines nothing itself.
#pragma once

#include "sm1_arithmetic.h"

namespace sm1::math {

using arithmetic::Dst;
using arithmetic::ExpP;
using arithmetic::Frc;
using arithmetic::Lit;
using arithmetic::LogP;
using arithmetic::Max;
using arithmetic::Min;
using arithmetic::Rcp;
using arithmetic::Rsq;
using arithmetic::Saturate;
using arithmetic::Sge;
using arithmetic::Slt;
inline float Exp2(float x) { return arithmetic::Exp(x); }
inline float Log2(float x) { return arithmetic::Log(x); }

}  // namespace sm1::math
