// Elementary functions that give the same bits on every x86-64 processor:
// the C library picks a build of each at run time by the processor's
// features, and those builds differ in the last bit for a few arguments in
// ten thousand. These use only correctly rounded basic operations in the
// x87 extended format and in double, compiled without contraction, and
// integer arithmetic, and round once at the end: the extended result where
// its rounding is certain, else a 240-bit fixed-point result (accurate.hpp),
// so they are correctly rounded. Special values follow the C
// library (NaN in gives NaN; sin and cos of ±inf are NaN; log of 0 is −inf
// and of a negative number NaN; tanh of ±inf is ±1); errno is never set.
#pragma once

namespace velkora::math {

double sin(double x);
double cos(double x);
void sincos(double x, double* sin_out, double* cos_out);
double tanh(double x);
double log(double x);

}  // namespace velkora::math
