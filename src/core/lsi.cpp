#include "core/lsi.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::core::lsi {

namespace {

constexpr double kRankTolerance = 1e-12;
constexpr double kFeasibleTolerance = 1e-12;
constexpr double kStationaryTolerance = 1e-13;
constexpr double kDependentTolerance = 1e-12;
constexpr double kMovingTolerance = 1e-12;
constexpr double kMultiplierTolerance = 1e-12;

bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// A matrix whose `values` hold every entry, so rows can be read as contiguous spans.
// Entries missing from a short `values` read as zeros, as `at` does.
Matrix dense_copy(const Matrix& m) {
  Matrix out = Matrix::zeros(m.rows, m.cols);
  const std::size_t have = std::min(m.values.size(), out.values.size());
  std::copy_n(m.values.begin(), have, out.values.begin());
  return out;
}

std::span<const double> row_of(const Matrix& m, std::size_t r) {
  return std::span<const double>(m.values.data() + r * m.cols, m.cols);
}

bool is_dense(const Matrix& m) { return m.values.size() >= m.rows * m.cols; }

// x with R^T x = y written into `x` (n entries), R dense and square.
void forward_substitute(const Matrix& r, std::span<const double> y, std::span<double> x) {
  const std::size_t n = r.cols;
  const double* rv = r.values.data();
  for (std::size_t i = 0; i < n; ++i) {
    double sum = i < y.size() ? y[i] : 0.0;
    for (std::size_t j = 0; j < i; ++j) sum -= rv[j * n + i] * x[j];
    x[i] = sum / rv[i * n + i];
  }
}

// R x using only the upper triangle of R.
std::vector<double> upper_product(const Matrix& r, std::span<const double> x) {
  const std::size_t n = r.cols;
  std::vector<double> out(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::size_t j = i; j < n; ++j) sum += r.at(i, j) * (j < x.size() ? x[j] : 0.0);
    out[i] = sum;
  }
  return out;
}

}  // namespace

Matrix Matrix::zeros(std::size_t rows, std::size_t cols) {
  Matrix m;
  m.values.assign(rows * cols, 0.0);
  m.rows = rows;
  m.cols = cols;
  return m;
}

double Matrix::at(std::size_t r, std::size_t c) const {
  if (r >= rows || c >= cols) return 0.0;
  const std::size_t index = r * cols + c;
  return index < values.size() ? values[index] : 0.0;
}

void Matrix::set(std::size_t r, std::size_t c, double v) {
  if (r >= rows || c >= cols) return;
  const std::size_t index = r * cols + c;
  if (index < values.size()) values[index] = v;
}

bool Matrix::is_finite() const { return all_finite(values); }

double dot(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double norm(std::span<const double> v) { return std::sqrt(dot(v, v)); }

std::expected<QrFactors, LsiError> householder_qr(const Matrix& a, std::span<const double> b) {
  const std::size_t m = a.rows;
  const std::size_t n = a.cols;
  if (n == 0 || m < n) return std::unexpected(LsiError::RankDeficient);
  if (b.size() != m) return std::unexpected(LsiError::Shape);

  // Work column by column: column j occupies work[j*m .. j*m + m).
  std::vector<double> work(m * n);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) work[j * m + i] = a.at(i, j);
  }
  std::vector<double> rhs(b.begin(), b.end());
  std::vector<double> v(m);

  for (std::size_t k = 0; k < n; ++k) {
    // reflect_column: the reflection that zeroes column k below the diagonal.
    const double* x = work.data() + k * m + k;
    const std::size_t len = m - k;
    double xx = 0.0;
    for (std::size_t i = 0; i < len; ++i) xx += x[i] * x[i];
    const double length = std::sqrt(xx);
    if (length == 0.0) continue;
    const double alpha = x[0] > 0.0 ? -length : length;
    std::copy_n(x, len, v.begin());
    v[0] = x[0] - alpha;
    double vv = 0.0;
    for (std::size_t i = 0; i < len; ++i) vv += v[i] * v[i];
    const auto reflect = [&](double* col) {
      double vc = 0.0;
      for (std::size_t i = 0; i < len; ++i) vc += v[i] * col[i];
      const double s = 2.0 * vc / vv;
      for (std::size_t i = 0; i < len; ++i) col[i] -= s * v[i];
    };
    for (std::size_t j = k; j < n; ++j) reflect(work.data() + j * m + k);
    reflect(rhs.data() + k);
  }

  QrFactors out{Matrix::zeros(n, n), std::vector<double>(rhs.begin(), rhs.begin() + static_cast<std::ptrdiff_t>(n))};
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(work[i * m + i]));
  for (std::size_t i = 0; i < n; ++i) {
    if (std::fabs(work[i * m + i]) <= kRankTolerance * largest) return std::unexpected(LsiError::RankDeficient);
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) out.r.values[i * n + j] = work[j * m + i];
  }
  return out;
}

std::vector<double> solve_upper(const Matrix& r, std::span<const double> y) {
  const std::size_t n = r.cols;
  std::vector<double> x(n, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    double sum = i < y.size() ? y[i] : 0.0;
    for (std::size_t j = i + 1; j < n; ++j) sum -= r.at(i, j) * x[j];
    x[i] = sum / r.at(i, i);
  }
  return x;
}

std::vector<double> solve_transposed_upper(const Matrix& r, std::span<const double> y) {
  const std::size_t n = r.cols;
  std::vector<double> x(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = i < y.size() ? y[i] : 0.0;
    for (std::size_t j = 0; j < i; ++j) sum -= r.at(j, i) * x[j];
    x[i] = sum / r.at(i, i);
  }
  return x;
}

namespace feasible {

bool Span::append(std::span<const double> direction) {
  std::vector<double> v(direction.begin(), direction.end());
  std::vector<double> r(basis.size(), 0.0);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < basis.size(); ++i) {
      const double p = dot(basis[i], v);
      const std::vector<double>& q = basis[i];
      for (std::size_t t = 0; t < v.size() && t < q.size(); ++t) v[t] -= p * q[t];
      r[i] += p;
    }
  }
  const double length = norm(v);
  if (length <= kDependentTolerance * norm(direction)) return false;
  for (double& x : v) x /= length;
  r.push_back(length);
  basis.push_back(std::move(v));
  columns.push_back(std::move(r));
  return true;
}

void Span::remove_from(std::span<double> vector) const {
  for (const std::vector<double>& q : basis) {
    const double p = dot(q, vector);
    for (std::size_t t = 0; t < vector.size() && t < q.size(); ++t) vector[t] -= p * q[t];
  }
}

Matrix Span::triangle() const {
  const std::size_t m = columns.size();
  Matrix t = Matrix::zeros(m, m);
  for (std::size_t j = 0; j < m; ++j) {
    for (std::size_t i = 0; i <= j && i < columns[j].size(); ++i) t.values[i * m + j] = columns[j][i];
  }
  return t;
}

std::optional<std::size_t> Span::most_negative_multiplier(std::span<const double> towards) const {
  if (basis.empty()) return std::nullopt;
  std::vector<double> rhs(basis.size());
  for (std::size_t i = 0; i < basis.size(); ++i) rhs[i] = -dot(basis[i], towards);
  const std::vector<double> lambda = solve_upper(triangle(), rhs);
  const double threshold = -kMultiplierTolerance * std::max(norm(towards), 1.0);
  std::optional<std::size_t> chosen;
  for (std::size_t j = 0; j < lambda.size(); ++j) {
    if (lambda[j] < threshold && (!chosen || lambda[j] < lambda[*chosen])) chosen = j;
  }
  return chosen;
}

std::expected<Span, LsiError> Span::of(const Matrix& rows, std::span<const std::size_t> active) {
  Span span;
  std::vector<double> row(rows.cols);
  for (const std::size_t index : active) {
    if (index >= rows.rows) return std::unexpected(LsiError::Shape);
    for (std::size_t c = 0; c < rows.cols; ++c) row[c] = rows.at(index, c);
    if (!span.append(row)) return std::unexpected(LsiError::RankDeficient);
  }
  return span;
}

std::expected<std::vector<double>, LsiError> project(const Matrix& rows_in, std::span<const double> h,
                                                     std::span<const double> z0, std::span<const double> c) {
  const Matrix padded = is_dense(rows_in) ? Matrix{} : dense_copy(rows_in);
  const Matrix& rows = is_dense(rows_in) ? rows_in : padded;
  const std::size_t m = rows.rows;
  const std::size_t n = rows.cols;
  if (h.size() != m || z0.size() != n || c.size() != n) return std::unexpected(LsiError::Shape);

  std::vector<double> row_norms(m);
  for (std::size_t i = 0; i < m; ++i) row_norms[i] = norm(row_of(rows, i));

  enum : unsigned char { kFree = 0, kActive = 1, kStalled = 2 };
  std::vector<unsigned char> role(m, kFree);
  std::vector<std::size_t> active;
  std::vector<std::size_t> stalled;
  Span span;

  std::vector<double> z(z0.begin(), z0.end());
  std::vector<double> towards(n);
  std::vector<double> d(n);
  const double norm_c = norm(c);
  const std::size_t limit = 4 * (m + n);

  const auto clear_stalled = [&] {
    for (const std::size_t i : stalled) role[i] = kFree;
    stalled.clear();
  };

  for (std::size_t iteration = 0; iteration < limit; ++iteration) {
    for (std::size_t t = 0; t < n; ++t) towards[t] = c[t] - z[t];
    d = towards;
    span.remove_from(d);
    span.remove_from(d);
    const double step_length = norm(d);

    if (step_length <= (norm(z) + norm_c + 1.0) * kStationaryTolerance) {
      // Stationary on the active set: done unless a constraint pulls the wrong way.
      const auto k = span.most_negative_multiplier(towards);
      if (!k) return z;
      role[active[*k]] = kFree;
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(*k));
      clear_stalled();
      auto rebuilt = Span::of(rows, active);
      if (!rebuilt) return std::unexpected(rebuilt.error());
      span = std::move(*rebuilt);
      continue;
    }

    // Ratio test: the first constraint met on the way from z to z + d.
    double best = 1.0;
    std::optional<std::size_t> blocking;
    for (std::size_t i = 0; i < m; ++i) {
      if (role[i] != kFree) continue;
      const std::span<const double> y = row_of(rows, i);
      const double s = dot(y, d);
      if (s >= -kMovingTolerance * row_norms[i] * step_length) continue;
      const double slack = std::max(dot(y, z) - h[i], 0.0);
      const double step = slack / -s;
      if (step < best) {
        best = step;
        blocking = i;
      }
    }
    for (std::size_t t = 0; t < n; ++t) z[t] += best * d[t];

    if (blocking) {
      if (span.append(row_of(rows, *blocking))) {
        active.push_back(*blocking);
        role[*blocking] = kActive;
        clear_stalled();
      } else {
        stalled.push_back(*blocking);
        role[*blocking] = kStalled;
      }
    }
  }
  return std::unexpected(LsiError::NotConverged);
}

std::expected<std::vector<double>, LsiError> least_squares_from_feasible(const Matrix& a, std::span<const double> b,
                                                                         const Matrix& g, std::span<const double> h,
                                                                         std::span<const double> x0) {
  // check_operands
  if (a.rows != b.size() || g.cols != a.cols || g.rows != h.size() || x0.size() != a.cols) {
    return std::unexpected(LsiError::Shape);
  }
  if (!a.is_finite() || !all_finite(b) || !g.is_finite() || !all_finite(h) || !all_finite(x0)) {
    return std::unexpected(LsiError::NotFinite);
  }
  const Matrix padded = is_dense(g) ? Matrix{} : dense_copy(g);
  const Matrix& constraints = is_dense(g) ? g : padded;

  // meets_every_constraint
  for (std::size_t i = 0; i < constraints.rows; ++i) {
    if (dot(row_of(constraints, i), x0) < h[i] - (std::fabs(h[i]) + 1.0) * kFeasibleTolerance) {
      return std::unexpected(LsiError::Infeasible);
    }
  }

  auto qr = householder_qr(a, b);
  if (!qr) return std::unexpected(qr.error());
  const Matrix& r = qr->r;
  const std::size_t n = a.cols;

  // In z = R x the constraint g . x >= h reads y . z >= h with R^T y = g.
  Matrix y = Matrix::zeros(constraints.rows, n);
  for (std::size_t i = 0; i < constraints.rows; ++i) {
    forward_substitute(r, row_of(constraints, i), std::span<double>(y.values.data() + i * n, n));
  }
  const std::vector<double> z0 = upper_product(r, x0);

  auto z = project(y, h, z0, qr->c);
  if (!z) return std::unexpected(z.error());
  return solve_upper(r, *z);
}

}  // namespace feasible

}  // namespace velmora::core::lsi
