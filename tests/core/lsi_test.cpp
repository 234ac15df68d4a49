/*
 * Exercises the least-squares solver under constraints Gx >= h and the pieces it is built from:
 * the bounds-checked Matrix accessors, dot and norm, the Householder QR factorization, the
 * triangular solves, the feasible::Span basis, the solver least_squares_from_feasible and the
 * projection routine project. The helpers from_rows, times and objective build inputs and check
 * results. For random problems, brute_force gives an independent reference. It solves one KKT
 * system for each subset of the constraints with solve_dense and keeps the best feasible point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/lsi.hpp"

namespace velmora::core::lsi {
namespace {

// Takes the column count from the first row, so later rows that are shorter leave zeros. An empty
// list gives a 0 x 0 matrix.
Matrix from_rows(const std::vector<std::vector<double>>& rows) {
  Matrix m = Matrix::zeros(rows.size(), rows.empty() ? 0 : rows[0].size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) m.set(r, c, rows[r][c]);
  }
  return m;
}

// Computes m·x. x needs at least m.cols entries, because x[c] is read without a check.
std::vector<double> times(const Matrix& m, const std::vector<double>& x) {
  std::vector<double> out(m.rows, 0.0);
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.cols; ++c) out[r] += m.at(r, c) * x[c];
  }
  return out;
}

// Squared residual ||Ax - b||^2, summed over b's length. brute_force uses it to rank candidate
// points.
double objective(const Matrix& a, const std::vector<double>& b, const std::vector<double>& x) {
  const std::vector<double> ax = times(a, x);
  double sum = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) sum += (ax[i] - b[i]) * (ax[i] - b[i]);
  return sum;
}

TEST(LsiMatrix, AtAndSetStayInsideTheMatrixAndItsValues) {
  Matrix m = Matrix::zeros(2, 3);
  m.set(1, 2, 5.0);
  m.set(2, 0, 7.0);  // outside: ignored
  m.set(0, 3, 7.0);
  EXPECT_EQ(m.at(1, 2), 5.0);
  EXPECT_EQ(m.at(2, 0), 0.0);
  EXPECT_EQ(m.at(0, 3), 0.0);
  // In a 2 x 3 matrix the flat index of (1, 2) is 5, which is past the 4 stored values. So at
  // reads 0, and set neither writes nor grows the storage.
  m.values.resize(4);  // shorter than rows * cols
  EXPECT_EQ(m.at(1, 2), 0.0);
  m.set(1, 2, 1.0);
  EXPECT_EQ(m.values.size(), 4u);
  EXPECT_TRUE(m.is_finite());
  m.values[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(m.is_finite());
}

TEST(LsiMatrix, DotUsesTheShorterVector) {
  const std::vector<double> a{1.0, 2.0, 3.0};
  const std::vector<double> b{4.0, 5.0};
  // Only the first two entries pair up: 1*4 + 2*5 = 14. The 3.0 is ignored.
  EXPECT_EQ(dot(a, b), 14.0);
  EXPECT_EQ(norm(std::vector<double>{3.0, 4.0}), 5.0);
}

// Q is never inspected. If A = QR with orthonormal Q, then R^T R = A^T A and R^T c = A^T b, so
// matching both sides confirms the factors.
TEST(LsiQr, FactorsReproduceTheNormalEquations) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Matrix a = Matrix::zeros(7, 4);
  for (double& v : a.values) v = value(random);
  std::vector<double> b(7);
  for (double& v : b) v = value(random);
  const auto qr = householder_qr(a, b);
  ASSERT_TRUE(qr.has_value());
  ASSERT_EQ(qr->r.rows, 4u);
  ASSERT_EQ(qr->c.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Below the diagonal, R must be exactly zero, not merely small.
    for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(qr->r.at(i, j), 0.0);
  }
  // R^T R = A^T A and R^T c = A^T b.
  for (std::size_t i = 0; i < 4; ++i) {
    double atb = 0.0;
    double rtc = 0.0;
    for (std::size_t k = 0; k < 7; ++k) atb += a.at(k, i) * b[k];
    for (std::size_t k = 0; k < 4; ++k) rtc += qr->r.at(k, i) * qr->c[k];
    EXPECT_NEAR(atb, rtc, 1e-12);
    for (std::size_t j = 0; j < 4; ++j) {
      double ata = 0.0;
      double rtr = 0.0;
      for (std::size_t k = 0; k < 7; ++k) ata += a.at(k, i) * a.at(k, j);
      for (std::size_t k = 0; k < 4; ++k) rtr += qr->r.at(k, i) * qr->r.at(k, j);
      EXPECT_NEAR(ata, rtr, 1e-12);
    }
  }
}

// In each case A has no full column rank. There are 2 rows for 3 columns, a zero column, a second
// column equal to twice the first, and no columns at all.
TEST(LsiQr, RankDeficientObjectivesAreRefused) {
  struct Case {
    const char* name;
    Matrix a;
  };
  const std::vector<Case> cases{
      {"fewer rows than columns", from_rows({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}})},
      {"zero column", from_rows({{1.0, 0.0}, {2.0, 0.0}, {3.0, 0.0}})},
      {"dependent columns", from_rows({{1.0, 2.0}, {2.0, 4.0}, {3.0, 6.0}})},
      {"no columns", Matrix::zeros(3, 0)},
  };
  for (const Case& c : cases) {
    const std::vector<double> b(c.a.rows, 1.0);
    const auto qr = householder_qr(c.a, b);
    ASSERT_FALSE(qr.has_value()) << c.name;
    EXPECT_EQ(qr.error(), LsiError::RankDeficient) << c.name;
    // The solver reports it unchanged.
    const Matrix g = Matrix::zeros(1, c.a.cols);
    const auto x = feasible::least_squares_from_feasible(c.a, b, g, std::vector<double>{0.0},
                                                         std::vector<double>(c.a.cols, 0.0));
    ASSERT_FALSE(x.has_value()) << c.name;
    EXPECT_EQ(x.error(), LsiError::RankDeficient) << c.name;
  }
}

// y = R x is built with times. solve_upper then back-substitutes to recover x.
TEST(LsiTriangular, SolvesInvertTheUpperTriangle) {
  const Matrix r = from_rows({{2.0, 1.0, -1.0}, {0.0, 3.0, 0.5}, {0.0, 0.0, 4.0}});
  const std::vector<double> x{1.0, -2.0, 0.5};
  const std::vector<double> y = times(r, x);
  const std::vector<double> back = solve_upper(r, y);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(back[i], x[i], 1e-15);
  // R^T x
  std::vector<double> yt(3, 0.0);
  // yt = R^T x, formed by reading R by columns.
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 3; ++k) yt[i] += r.at(k, i) * x[k];
  }
  const std::vector<double> forward = solve_transposed_upper(r, yt);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(forward[i], x[i], 1e-15);
  // A short right-hand side reads as zeros.
  const std::vector<double> short_y{2.0};
  const std::vector<double> padded = solve_upper(r, short_y);
  EXPECT_EQ(padded[2], 0.0);
  EXPECT_EQ(padded[1], 0.0);
  EXPECT_EQ(padded[0], 1.0);
}

TEST(LsiSpan, RefusesDependentDirectionsAndFactorsTheAccepted) {
  feasible::Span span;
  const std::vector<double> a{1.0, 1.0, 0.0};
  const std::vector<double> b{1.0, -1.0, 2.0};
  EXPECT_TRUE(span.append(a));
  EXPECT_TRUE(span.append(b));
  // (3, -1, 4) equals 1·a + 2·b, so it adds no new direction.
  EXPECT_FALSE(span.append(std::vector<double>{3.0, -1.0, 4.0}));  // a + 2b
  // A zero vector is refused like any dependent one.
  EXPECT_FALSE(span.append(std::vector<double>{0.0, 0.0, 0.0}));
  ASSERT_EQ(span.basis.size(), 2u);
  // Each accepted direction is rebuilt from the basis and R_A.
  const Matrix t = span.triangle();
  for (std::size_t j = 0; j < 2; ++j) {
    const std::vector<double>& original = j == 0 ? a : b;
    for (std::size_t k = 0; k < 3; ++k) {
      double sum = 0.0;
      for (std::size_t i = 0; i <= j; ++i) sum += t.at(i, j) * span.basis[i][k];
      EXPECT_NEAR(sum, original[k], 1e-14);
    }
  }
  std::vector<double> v{1.0, 2.0, 3.0};
  // After remove_from, v has no part left in the span of a and b, so it is orthogonal to both.
  span.remove_from(v);
  EXPECT_NEAR(dot(v, a), 0.0, 1e-14);
  EXPECT_NEAR(dot(v, b), 0.0, 1e-14);

  // Rows beyond the matrix and dependent rows are errors of `of`.
  const Matrix rows = from_rows({{1.0, 0.0}, {2.0, 0.0}});
  // Index 2 is past the matrix's 2 rows, which gives Shape. Row 1 is twice row 0, which gives
  // RankDeficient.
  EXPECT_EQ(feasible::Span::of(rows, std::vector<std::size_t>{0, 2}).error(), LsiError::Shape);
  EXPECT_EQ(feasible::Span::of(rows, std::vector<std::size_t>{0, 1}).error(), LsiError::RankDeficient);
}

TEST(LsiSpan, MostNegativeMultiplierPicksTheConstraintToRelease) {
  // Active normals e0 and e1; towards = -(l0 e0 + l1 e1) has multipliers l0, l1.
  feasible::Span span;
  span.append(std::vector<double>{1.0, 0.0});
  span.append(std::vector<double>{0.0, 1.0});
  // (-1, -2) = -(1·e0 + 2·e1): the multipliers 1 and 2 are both non-negative, so nothing is
  // released.
  EXPECT_FALSE(span.most_negative_multiplier(std::vector<double>{-1.0, -2.0}).has_value());
  // Multipliers -1 and 2: only index 0 is negative.
  EXPECT_EQ(span.most_negative_multiplier(std::vector<double>{1.0, -2.0}), std::optional<std::size_t>(0));
  // Multipliers -1 and -3: index 1 is the more negative.
  EXPECT_EQ(span.most_negative_multiplier(std::vector<double>{1.0, 3.0}), std::optional<std::size_t>(1));
  // The tie at -2, -2 goes to the lower index.
  EXPECT_EQ(span.most_negative_multiplier(std::vector<double>{2.0, 2.0}), std::optional<std::size_t>(0));
  // An empty span has no multipliers to release.
  EXPECT_FALSE(feasible::Span{}.most_negative_multiplier(std::vector<double>{1.0, 1.0}).has_value());
}

// Shape is returned for a length mismatch of b, a column count of G that differs from A's, an h
// length that differs from G's rows, or an x0 length that differs from the unknowns. NotFinite is
// returned for a NaN or infinity in b, h, G or x0.
TEST(LsiSolve, OperandErrors) {
  const Matrix a = from_rows({{1.0, 0.0}, {0.0, 1.0}});
  const Matrix g = from_rows({{1.0, 0.0}});
  const std::vector<double> b{1.0, 1.0};
  const std::vector<double> h{0.0};
  const std::vector<double> x0{0.5, 0.5};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using feasible::least_squares_from_feasible;
  EXPECT_EQ(least_squares_from_feasible(a, std::vector<double>{1.0}, g, h, x0).error(), LsiError::Shape);
  EXPECT_EQ(least_squares_from_feasible(a, b, from_rows({{1.0, 0.0, 0.0}}), h, x0).error(), LsiError::Shape);
  EXPECT_EQ(least_squares_from_feasible(a, b, g, std::vector<double>{0.0, 0.0}, x0).error(), LsiError::Shape);
  EXPECT_EQ(least_squares_from_feasible(a, b, g, h, std::vector<double>{0.5}).error(), LsiError::Shape);
  EXPECT_EQ(least_squares_from_feasible(a, std::vector<double>{nan, 1.0}, g, h, x0).error(), LsiError::NotFinite);
  EXPECT_EQ(least_squares_from_feasible(a, b, g, std::vector<double>{INFINITY}, x0).error(), LsiError::NotFinite);
  EXPECT_EQ(least_squares_from_feasible(a, b, from_rows({{nan, 0.0}}), h, x0).error(), LsiError::NotFinite);
  EXPECT_EQ(least_squares_from_feasible(a, b, g, h, std::vector<double>{nan, 0.0}).error(), LsiError::NotFinite);
}

TEST(LsiSolve, StartOnTheBoundaryIsAcceptedWithinTheTolerance) {
  // x >= h with h = 1000: the tolerance is 1e-12 * (|h| + 1).
  const Matrix a = from_rows({{1.0}});
  const Matrix g = from_rows({{1.0}});
  const std::vector<double> b{2000.0};
  const std::vector<double> h{1000.0};
  // 1e-12 * (1000 + 1), matching the rule in the comment above.
  const double tolerance = 1e-12 * 1001.0;
  // Half a tolerance below h still counts as feasible. The optimum x = 2000 lies inside x >= 1000,
  // so the constraint does not bind.
  const auto on = feasible::least_squares_from_feasible(a, b, g, h, std::vector<double>{1000.0 - 0.5 * tolerance});
  ASSERT_TRUE(on.has_value());
  EXPECT_NEAR((*on)[0], 2000.0, 1e-9);
  const auto exact = feasible::least_squares_from_feasible(a, b, g, h, std::vector<double>{1000.0});
  ASSERT_TRUE(exact.has_value());
  // Three tolerances below the bound is outside it, so the start is rejected.
  const auto off = feasible::least_squares_from_feasible(a, b, g, h, std::vector<double>{1000.0 - 3.0 * tolerance});
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error(), LsiError::Infeasible);
}

TEST(LsiSolve, InfeasibleStartIsRefused) {
  const Matrix a = from_rows({{1.0, 0.0}, {0.0, 1.0}});
  // With h, the rows say x0 >= 0, x0 <= 1 and x1 >= 0. The start (0.5, -0.1) breaks the last one.
  const Matrix g = from_rows({{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}});
  const auto x = feasible::least_squares_from_feasible(a, std::vector<double>{0.0, 0.0}, g,
                                                       std::vector<double>{0.0, -1.0, 0.0},
                                                       std::vector<double>{0.5, -0.1});
  ASSERT_FALSE(x.has_value());
  EXPECT_EQ(x.error(), LsiError::Infeasible);
}

TEST(LsiProject, InteriorOptimumIsReachedByOneFullStep) {
  // The box 0 <= z <= 1 does not hold c back: z = z0 + 1 * (c - z0) exactly.
  const Matrix rows = from_rows({{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}, {0.0, -1.0}});
  // Together with rows, these bounds describe the unit box 0 <= z0, z1 <= 1.
  const std::vector<double> h{0.0, -1.0, 0.0, -1.0};
  const std::vector<double> z0{0.9, 0.1};
  const std::vector<double> c{0.3, 0.7};
  const auto z = feasible::project(rows, h, z0, c);
  ASSERT_TRUE(z.has_value());
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ((*z)[i], z0[i] + 1.0 * (c[i] - z0[i]));

  // The same through the least-squares front end.
  const Matrix a = from_rows({{2.0, 0.0}, {0.0, 4.0}, {0.0, 0.0}});
  const auto x = feasible::least_squares_from_feasible(a, std::vector<double>{0.6, 2.8, 5.0}, rows, h, z0);
  ASSERT_TRUE(x.has_value());
  EXPECT_NEAR((*x)[0], 0.3, 1e-15);
  EXPECT_NEAR((*x)[1], 0.7, 1e-15);
}

TEST(LsiProject, DependentRowsNeverJoinTheActiveSet) {
  // Three scaled copies of z0 + z1 <= 0 share one boundary, reached from far away with
  // the optimum on it. Once one copy is active the others depend on it: they must
  // neither join the active set (the span would be rank deficient) nor stop the walk
  // along the boundary.
  const Matrix rows = from_rows({{-1.0, -1.0}, {-2.0, -2.0}, {-0.5, -0.5}, {1.0, -3.0}});
  // The fourth row, z0 - 3·z1 >= -1e12, holds at z0 (value 2) and at the expected optimum.
  const std::vector<double> h{0.0, 0.0, 0.0, -1e12};
  const std::vector<double> z0{-1.0, -1.0};
  for (const double delta : {1e-3, -1e-3, 2.5e-3, -7e-3, 1.3e-2, 4.1e-3}) {
    for (const double far : {1e8, 3.3e7, 7.7e8}) {
      // c breaks z0 + z1 <= 0 by 2·far. Subtracting the mean far from both coordinates projects it
      // onto the boundary at (delta, -delta).
      const std::vector<double> c{far + delta, far - delta};
      const auto z = feasible::project(rows, h, z0, c);
      ASSERT_TRUE(z.has_value()) << delta << " " << far;
      // The allowed error grows with the distance travelled, and is 1e-6 when far = 1e8.
      EXPECT_NEAR((*z)[0], delta, 1e-6 * far / 1e8) << far;
      EXPECT_NEAR((*z)[1], -delta, 1e-6 * far / 1e8) << far;
    }
  }
  // Exact duplicates at a vertex in three dimensions.
  const Matrix box = from_rows({{-1.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, -2.0, 0.0},
                                {-1.0, -1.0, 0.0}, {0.0, 0.0, -1.0}});
  const std::vector<double> hb{-1.0, -1.0, -1.0, -2.0, -2.0, -1.0};
  // c = (5, 4, 0.25) clips to the vertex (1, 1), while z2 = 0.25 stays inside z2 <= 1.
  const auto z = feasible::project(box, hb, std::vector<double>{0.0, 0.0, 0.0}, std::vector<double>{5.0, 4.0, 0.25});
  ASSERT_TRUE(z.has_value());
  EXPECT_NEAR((*z)[0], 1.0, 1e-14);
  EXPECT_NEAR((*z)[1], 1.0, 1e-14);
  EXPECT_NEAR((*z)[2], 0.25, 1e-14);
}

TEST(LsiProject, NearlyDependentBlockingRowIsSetAsideNotAdded) {
  // Walking along the boundary of row a (q . z >= 0) towards c, the walk meets row b,
  // which is a tilted by about 1e-12 radians (its part outside a's span is within a
  // rounding error of the 1e-12 dependence tolerance). Depending on that rounding, b
  // either joins the active set or is set aside as stalled and the walk goes on; both
  // must end at the projection, 5p up to the tilt, without a rank error. The seeded
  // trials include both cases.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    // q is a unit normal at a random angle, and p is q turned by a quarter turn. So q·p = 0.
    const double phi = unit(random) * 6.283;
    const double r = 1.0 + 3.0 * unit(random);
    const double tiny = (unit(random) - 0.5) * 4e-4;
    const double q0 = std::cos(phi);
    const double q1 = std::sin(phi);
    const double p0 = -q1;
    const double p1 = q0;
    // tiny is within ±2e-4, so e stays within 0.02% of -1e-12·r. Row b is r·q + e·p, and its tilt
    // from q is about |e|/r, roughly 1e-12.
    const double e = -1e-12 * r * (1.0 + tiny);
    Matrix rows = Matrix::zeros(2, 2);
    rows.values = {q0, q1, r * q0 + e * p0, r * q1 + e * p1};
    const std::vector<double> h{0.0, 2.5 * e};  // the two boundaries cross at 2.5p
    // z0 = 0.5q gives q·z0 = 0.5 >= 0. b·z0 = 0.5r, which is above the bound 2.5e, a small
    // negative number.
    const std::vector<double> z0{0.5 * q0, 0.5 * q1};
    // q·c = -10, so c lies outside a's half-space, and its projection onto q·z = 0 is 5p.
    const std::vector<double> c{-10.0 * q0 + 5.0 * p0, -10.0 * q1 + 5.0 * p1};
    const auto z = feasible::project(rows, h, z0, c);
    ASSERT_TRUE(z.has_value()) << trial;
    EXPECT_NEAR((*z)[0], 5.0 * p0, 1e-9) << trial;
    EXPECT_NEAR((*z)[1], 5.0 * p1, 1e-9) << trial;
  }
}

// Brute force reference: every subset of at most n constraints held as equalities,
// solved through its KKT system; the best feasible one with non-negative multipliers
// (or simply the best feasible one) is the optimum of the convex problem.
std::vector<double> solve_dense(std::vector<std::vector<double>> m, std::vector<double> rhs, bool& ok) {
  const std::size_t n = rhs.size();
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    if (std::fabs(m[pivot][col]) < 1e-12) {
      ok = false;
      return {};
    }
    std::swap(m[pivot], m[col]);
    std::swap(rhs[pivot], rhs[col]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = m[r][col] / m[col][col];
      for (std::size_t k = col; k < n; ++k) m[r][k] -= f * m[col][k];
      rhs[r] -= f * rhs[col];
    }
  }
  // After elimination only the diagonal remains, so each unknown is its right-hand side divided by
  // its pivot.
  for (std::size_t i = 0; i < n; ++i) rhs[i] /= m[i][i];
  ok = true;
  return rhs;
}

// Builds the system [AᵀA, G_Sᵀ; G_S, 0][x; λ] = [Aᵀb; h_S] for each subset S. The sign of λ is not
// checked. It returns an empty vector if no subset gives a feasible point.
std::vector<double> brute_force(const Matrix& a, const std::vector<double>& b, const Matrix& g,
                                const std::vector<double>& h) {
  const std::size_t n = a.cols;
  const std::size_t m = g.rows;
  double best = std::numeric_limits<double>::infinity();
  std::vector<double> best_x;
  // With the 6 rows used below, this walks 64 subsets, the empty one included.
  for (unsigned mask = 0; mask < (1u << m); ++mask) {
    std::vector<std::size_t> set;
    for (std::size_t i = 0; i < m; ++i) {
      if (mask & (1u << i)) set.push_back(i);
    }
    // More than n equalities in n unknowns would generally over-determine x, so such subsets are
    // skipped.
    if (set.size() > n) continue;
    const std::size_t size = n + set.size();
    std::vector<std::vector<double>> kkt(size, std::vector<double>(size, 0.0));
    std::vector<double> rhs(size, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < a.rows; ++k) kkt[i][j] += a.at(k, i) * a.at(k, j);
      }
      for (std::size_t k = 0; k < a.rows; ++k) rhs[i] += a.at(k, i) * b[k];
    }
    for (std::size_t s = 0; s < set.size(); ++s) {
      for (std::size_t j = 0; j < n; ++j) {
        kkt[n + s][j] = g.at(set[s], j);
        kkt[j][n + s] = g.at(set[s], j);
      }
      rhs[n + s] = h[set[s]];
    }
    bool ok = false;
    const std::vector<double> solution = solve_dense(kkt, rhs, ok);
    // A singular system, for example one with dependent rows in S, is skipped.
    if (!ok) continue;
    // The first n entries are x. The multipliers after them are discarded.
    const std::vector<double> x(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> gx = times(g, x);
    bool feasible = true;
    // The 1e-10 slack keeps points that lie on a constraint, up to rounding.
    for (std::size_t i = 0; i < m; ++i) feasible = feasible && gx[i] >= h[i] - 1e-10;
    if (!feasible) continue;
    const double value = objective(a, b, x);
    if (value < best) {
      best = value;
      best_x = x;
    }
  }
  return best_x;
}

TEST(LsiSolve, MatchesEnumerationOfActiveSets) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  int constrained = 0;
  for (int trial = 0; trial < 40; ++trial) {
    // n alternates between 2 and 3, so each size gets 20 trials.
    const std::size_t n = 2 + static_cast<std::size_t>(trial % 2);
    Matrix a = Matrix::zeros(5, n);
    for (double& v : a.values) v = value(random);
    std::vector<double> b(5);
    for (double& v : b) v = 3.0 * value(random);
    // Random half-spaces through points near the origin, all satisfied by x0 = 0.
    Matrix g = Matrix::zeros(6, n);
    for (double& v : g.values) v = value(random);
    std::vector<double> h(6);
    // h lies in [-0.6, -0.1]. At x0 = 0, Gx = 0 clears every bound by at least 0.1, so the start
    // is strictly feasible.
    for (double& v : h) v = -0.1 - 0.5 * std::fabs(value(random));
    const std::vector<double> x0(n, 0.0);

    const auto x = feasible::least_squares_from_feasible(a, b, g, h, x0);
    ASSERT_TRUE(x.has_value()) << trial;
    const std::vector<double> reference = brute_force(a, b, g, h);
    ASSERT_EQ(reference.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR((*x)[i], reference[i], 1e-9) << trial;
    const std::vector<double> gx = times(g, *x);
    bool touches = false;
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_GE(gx[i], h[i] - 1e-12) << trial;
      // A result that lies within 1e-9 of some bound counts as constrained.
      touches = touches || std::fabs(gx[i] - h[i]) < 1e-9;
    }
    constrained += touches;
  }
  EXPECT_GT(constrained, 10);  // the set really exercises active constraints
}

}  // namespace
}  // namespace velmora::core::lsi
