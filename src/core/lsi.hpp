#pragma once
// Least squares under linear inequality constraints, from a feasible start.
//
//   minimise |A x - b|  subject to  G x >= h,  given x0 with G x0 >= h.
//
// A Householder QR of A turns the objective into |R x - c|; with z = R x each
// constraint row g becomes y = R^-T g, and the problem is the projection of c onto
// the polyhedron { z : y_i . z >= h_i }. A primal active-set method walks there from
// z0 = R x0: it moves towards c inside the null space of the active normals, stops at
// the first blocking constraint and adds it, and drops the constraint with the most
// negative Lagrange multiplier when it cannot move. The active normals are kept as an
// incrementally built orthonormal basis Q with an upper-triangular R_A (Y_A = Q R_A),
// so the multipliers come from one triangular solve. Everything is 64-bit and dense;
// the problems are small (at most 17 unknowns, about a thousand constraint rows).
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace velmora::core::lsi {

// Dense row-major matrix: entry (r, c) is values[r * cols + c].
struct Matrix {
  std::vector<double> values;
  std::size_t rows = 0;
  std::size_t cols = 0;

  static Matrix zeros(std::size_t rows, std::size_t cols);
  // 0 outside the matrix or beyond `values`.
  double at(std::size_t r, std::size_t c) const;
  // Writes only inside the matrix and `values`.
  void set(std::size_t r, std::size_t c, double v);
  bool is_finite() const;
};

// Sum of a_i b_i over the shorter of the two.
double dot(std::span<const double> a, std::span<const double> b);
double norm(std::span<const double> v);

struct QrFactors {
  Matrix r;               // n x n upper triangle
  std::vector<double> c;  // first n entries of Q^T b
};

// R and Q^T b of A (m x n); RankDeficient when n = 0, m < n or a diagonal entry of R
// is at most 1e-12 times the largest.
std::expected<QrFactors, LsiError> householder_qr(const Matrix& a, std::span<const double> b);

// x with R x = y (back substitution); x with R^T x = y (forward substitution).
// Entries are read through `at`, so a short y reads as zeros. The diagonal is not checked.
std::vector<double> solve_upper(const Matrix& r, std::span<const double> y);
std::vector<double> solve_transposed_upper(const Matrix& r, std::span<const double> y);

namespace feasible {

// The active constraint normals in factored form: normal j = sum_{i<=j} columns[j][i] basis[i].
struct Span {
  std::vector<std::vector<double>> basis;    // orthonormal vectors of dimension n
  std::vector<std::vector<double>> columns;  // column j of R_A, j + 1 entries

  // Adds `direction` unless it lies in the span (within 1e-12 relative); true when accepted.
  bool append(std::span<const double> direction);
  // Removes the span's component from `vector` (one classical Gram-Schmidt pass).
  void remove_from(std::span<double> vector) const;
  // Position of the most negative Lagrange multiplier of the stationary point whose
  // step towards the unconstrained optimum is `towards`, when one is negative.
  std::optional<std::size_t> most_negative_multiplier(std::span<const double> towards) const;
  // R_A as a square matrix.
  Matrix triangle() const;
  // The span of the rows of `rows` listed in `active`, in that order.
  static std::expected<Span, LsiError> of(const Matrix& rows, std::span<const std::size_t> active);
};

// The point nearest to c with y_i . z >= h_i for every row of `rows`, starting at the
// feasible z0.
std::expected<std::vector<double>, LsiError> project(const Matrix& rows, std::span<const double> h,
                                                     std::span<const double> z0, std::span<const double> c);

// minimise |A x - b| subject to G x >= h, from the feasible x0. The per-row work
// buffers (a few hundred kilobytes for the loss design) stay with the calling thread
// for the next solve.
std::expected<std::vector<double>, LsiError> least_squares_from_feasible(const Matrix& a, std::span<const double> b,
                                                                         const Matrix& g, std::span<const double> h,
                                                                         std::span<const double> x0);

}  // namespace feasible

}  // namespace velmora::core::lsi
