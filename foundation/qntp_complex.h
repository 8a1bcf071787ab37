// Complex double values passed and returned by value, laid out as a C99 double complex (real part,
// then imaginary part), so that the elements of a complex double array read as these values.
#ifndef QN_FOUNDATION_QNTP_COMPLEX_H
#define QN_FOUNDATION_QNTP_COMPLEX_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_complex {
  double re;
  double im;
} QNTP_complex;

// re + im*i in complex arithmetic: the real part is re + 0.0 * im, so an infinite imaginary part
// gives a NaN real part.
QNTP_complex QNTP_complex_new(double re, double im);
QNTP_complex QNTP_complex_add(QNTP_complex a, QNTP_complex b);
QNTP_complex QNTP_complex_subtract(QNTP_complex a, QNTP_complex b);
// Products and quotients follow the infinity rules of annex G (the compiler runtime's forms).
QNTP_complex QNTP_complex_multiply(QNTP_complex a, QNTP_complex b);
QNTP_complex QNTP_complex_divide(QNTP_complex a, QNTP_complex b);

double QNTP_creal(QNTP_complex z);
double QNTP_cimag(QNTP_complex z);
// Flips the sign bit of the imaginary part, also for zero and NaN.
QNTP_complex QNTP_cconj(QNTP_complex z);
double QNTP_cabs(QNTP_complex z);
double QNTP_carg(QNTP_complex z);
QNTP_complex QNTP_cpow(QNTP_complex a, QNTP_complex b);

// The platform's complex functions of the same names without the prefix: branch cuts, special
// values and accuracy are theirs.
QNTP_complex QNTP_cproj(QNTP_complex z);
QNTP_complex QNTP_cexp(QNTP_complex z);
QNTP_complex QNTP_clog(QNTP_complex z);
QNTP_complex QNTP_csqrt(QNTP_complex z);
QNTP_complex QNTP_csin(QNTP_complex z);
QNTP_complex QNTP_ccos(QNTP_complex z);
QNTP_complex QNTP_ctan(QNTP_complex z);
QNTP_complex QNTP_casin(QNTP_complex z);
QNTP_complex QNTP_cacos(QNTP_complex z);
QNTP_complex QNTP_catan(QNTP_complex z);
QNTP_complex QNTP_csinh(QNTP_complex z);
QNTP_complex QNTP_ccosh(QNTP_complex z);
QNTP_complex QNTP_ctanh(QNTP_complex z);
QNTP_complex QNTP_casinh(QNTP_complex z);
QNTP_complex QNTP_cacosh(QNTP_complex z);
QNTP_complex QNTP_catanh(QNTP_complex z);

#ifdef __cplusplus
}
#endif

#endif
