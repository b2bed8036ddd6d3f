// Complex numbers with the plain product.
#pragma once

namespace kvd {

// A complex number with the plain product (ac - bd, ad + bc); std::complex's product differs in
// its handling of infinities and calls a helper.
struct Complex {
  double re = 0.0;
  double im = 0.0;

  friend constexpr bool operator==(const Complex&, const Complex&) = default;
};

constexpr Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
constexpr Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
constexpr Complex operator*(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
constexpr Complex conj(Complex a) { return {a.re, -a.im}; }

}  // namespace kvd
