// Complex values over the C library's complex mathematics. The arithmetic goes through GCC's
// native complex type so that products and quotients take the runtime's annex G paths
// (__muldc3, __divdc3) exactly as C code would.
#include "foundation/qntp_complex.h"

#include <math.h>

// GCC's built-in complex type, usable from C++ without the C complex header.
typedef __complex__ double native_complex;

extern "C" {
// Declared by hand because the C++ math header does not offer the C complex functions. No header
// checks these signatures, so they must match the C library exactly.
double cabs(native_complex);
double carg(native_complex);
native_complex cpow(native_complex, native_complex);
native_complex cproj(native_complex);
native_complex cexp(native_complex);
native_complex clog(native_complex);
native_complex csqrt(native_complex);
native_complex csin(native_complex);
native_complex ccos(native_complex);
native_complex ctan(native_complex);
native_complex casin(native_complex);
native_complex cacos(native_complex);
native_complex catan(native_complex);
native_complex csinh(native_complex);
native_complex ccosh(native_complex);
native_complex ctanh(native_complex);
native_complex casinh(native_complex);
native_complex cacosh(native_complex);
native_complex catanh(native_complex);
}

namespace {

native_complex to_native(QNTP_complex z) {
  native_complex c;
  __real__ c = z.re;
  __imag__ c = z.im;
  return c;
}

QNTP_complex from_native(native_complex c) {
  QNTP_complex z;
  z.re = __real__ c;
  z.im = __imag__ c;
  return z;
}

}  // namespace

extern "C" {

QNTP_complex QNTP_complex_new(double re, double im) {
  // re + im * I: the real operand times I contributes im * 0.0 to the real part.
  QNTP_complex z;
  // For finite im the term is a zero, which leaves re as it is except that -0.0 becomes 0.0 when
  // im is not negative.
  z.re = re + 0.0 * im;
  z.im = im;
  return z;
}

QNTP_complex QNTP_complex_add(QNTP_complex a, QNTP_complex b) {
  QNTP_complex z;
  z.re = a.re + b.re;
  z.im = a.im + b.im;
  return z;
}

QNTP_complex QNTP_complex_subtract(QNTP_complex a, QNTP_complex b) {
  QNTP_complex z;
  z.re = a.re - b.re;
  z.im = a.im - b.im;
  return z;
}

QNTP_complex QNTP_complex_multiply(QNTP_complex a, QNTP_complex b) {
  // The plain formula gives NaN in both parts for (inf + inf i) * (1 + 0i), through inf * 0; the
  // runtime recovers the infinities.
  return from_native(to_native(a) * to_native(b));
}

QNTP_complex QNTP_complex_divide(QNTP_complex a, QNTP_complex b) {
  return from_native(to_native(a) / to_native(b));
}

double QNTP_creal(QNTP_complex z) { return z.re; }
double QNTP_cimag(QNTP_complex z) { return z.im; }

QNTP_complex QNTP_cconj(QNTP_complex z) {
  // Goes through the sign bit so that +0 becomes -0. That matters on branch cuts: csqrt of -1 + 0i
  // is i, but of -1 - 0i it is -i.
  z.im = copysign(z.im, signbit(z.im) ? 1.0 : -1.0);
  return z;
}

double QNTP_cabs(QNTP_complex z) { return cabs(to_native(z)); }
double QNTP_carg(QNTP_complex z) { return carg(to_native(z)); }

QNTP_complex QNTP_cpow(QNTP_complex a, QNTP_complex b) {
  return from_native(cpow(to_native(a), to_native(b)));
}

// The unprefixed name inside the body is the C library function, so each wrapped name needs a
// one-argument declaration above. QNTP_cpow takes two arguments and is written out.
#define QN_COMPLEX_WRAP(name) \
  QNTP_complex QNTP_##name(QNTP_complex z) { return from_native(name(to_native(z))); }

QN_COMPLEX_WRAP(cproj)
QN_COMPLEX_WRAP(cexp)
QN_COMPLEX_WRAP(clog)
QN_COMPLEX_WRAP(csqrt)
QN_COMPLEX_WRAP(csin)
QN_COMPLEX_WRAP(ccos)
QN_COMPLEX_WRAP(ctan)
QN_COMPLEX_WRAP(casin)
QN_COMPLEX_WRAP(cacos)
QN_COMPLEX_WRAP(catan)
QN_COMPLEX_WRAP(csinh)
QN_COMPLEX_WRAP(ccosh)
QN_COMPLEX_WRAP(ctanh)
QN_COMPLEX_WRAP(casinh)
QN_COMPLEX_WRAP(cacosh)
QN_COMPLEX_WRAP(catanh)

#undef QN_COMPLEX_WRAP

}  // extern "C"
