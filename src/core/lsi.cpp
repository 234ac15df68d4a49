/*
 * Solves least squares under linear inequalities: it minimises ||A x - b|| subject to G x >= h,
 * starting from a point x0 that already meets every constraint. Householder QR turns A into R and
 * c = Q^T b. In z = R x the task becomes finding the z nearest c with y_i . z >= h_i, where R^T
 * y_i = g_i, and all rows are transformed together in a column-major, lane-padded store. A primal
 * active-set walk moves z toward c; it adds the first blocking row to an orthonormal span of
 * active rows and drops the row with the most negative multiplier once z stops moving.
 * Back-substitution then returns x. The larger buffers are thread-local and are reused by each
 * solve on the same thread.
 */
#include "core/lsi.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::core::lsi {

namespace {

// Each tolerance is relative and is scaled where it is used: by R's largest diagonal, by |h| + 1,
// by the norms of z and c, by a row norm times the step length, or by the length of the pull
// toward c.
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
  // Only the stored prefix is copied; everything past it keeps the zero that `zeros` put there.
  const std::size_t have = std::min(m.values.size(), out.values.size());
  std::copy_n(m.values.begin(), have, out.values.begin());
  return out;
}

bool is_dense(const Matrix& m) { return m.values.size() >= m.rows * m.cols; }

// R x using only the upper triangle of R.
std::vector<double> upper_product(const Matrix& r, std::span<const double> x) {
  // Used to map the starting point into the transformed space (z0 = R x0); entries past x's end
  // read as zero.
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
  // Reads outside the shape, or past a short `values`, give zero instead of failing.
  if (r >= rows || c >= cols) return 0.0;
  const std::size_t index = r * cols + c;
  return index < values.size() ? values[index] : 0.0;
}

void Matrix::set(std::size_t r, std::size_t c, double v) {
  // Writes outside the shape or past a short `values` are dropped without a sign.
  if (r >= rows || c >= cols) return;
  const std::size_t index = r * cols + c;
  if (index < values.size()) values[index] = v;
}

bool Matrix::is_finite() const { return all_finite(values); }

double dot(std::span<const double> a, std::span<const double> b) {
  // Runs over the shorter of the two spans, so a longer span's tail is ignored.
  const std::size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double norm(std::span<const double> v) { return std::sqrt(dot(v, v)); }

std::expected<QrFactors, LsiError> householder_qr(const Matrix& a, std::span<const double> b) {
  const std::size_t m = a.rows;
  const std::size_t n = a.cols;
  // Zero columns, or fewer rows than columns, cannot give an invertible R, so these count as rank
  // deficient.
  if (n == 0 || m < n) return std::unexpected(LsiError::RankDeficient);
  if (b.size() != m) return std::unexpected(LsiError::Shape);

  // Work column by column: column j occupies work[j*m .. j*m + m).
  std::vector<double> work(m * n);
  // The work copy is column-major so each column the reflections touch is contiguous.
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
    // An all-zero column is skipped; its zero diagonal then fails the rank test below.
    if (length == 0.0) continue;
    // alpha takes the sign opposite x[0], so v[0] = x[0] - alpha adds magnitudes and avoids
    // cancellation. For x = (3, 4): length 5, alpha -5, v = (8, 4), vv = 80; reflecting x gives vc
    // = 40, s = 1, and x - v = (-5, 0).
    const double alpha = x[0] > 0.0 ? -length : length;
    std::copy_n(x, len, v.begin());
    v[0] = x[0] - alpha;
    double vv = 0.0;
    for (std::size_t i = 0; i < len; ++i) vv += v[i] * v[i];
    // Applies H = I - 2 v v^T / (v . v) to the trailing len entries of a column.
    const auto reflect = [&](double* col) {
      double vc = 0.0;
      for (std::size_t i = 0; i < len; ++i) vc += v[i] * col[i];
      const double s = 2.0 * vc / vv;
      for (std::size_t i = 0; i < len; ++i) col[i] -= s * v[i];
    };
    for (std::size_t j = k; j < n; ++j) reflect(work.data() + j * m + k);
    // The same reflections applied to b make rhs equal Q^T b. Its last m - n entries are the part
    // of the residual that no x can reach, so only the first n are kept.
    reflect(rhs.data() + k);
  }

  QrFactors out{Matrix::zeros(n, n), std::vector<double>(rhs.begin(), rhs.begin() + static_cast<std::ptrdiff_t>(n))};
  double largest = 0.0;
  // The rank test is relative to the largest diagonal magnitude. If that is 2.0, any diagonal at
  // or below 2e-12 rejects the factorisation.
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(work[i * m + i]));
  for (std::size_t i = 0; i < n; ++i) {
    if (std::fabs(work[i * m + i]) <= kRankTolerance * largest) return std::unexpected(LsiError::RankDeficient);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Entry (i, j) of R lives at work[j*m + i] in the column-major copy.
    for (std::size_t j = i; j < n; ++j) out.r.values[i * n + j] = work[j * m + i];
  }
  return out;
}

// Back-substitution for R x = y. It divides by each diagonal, which householder_qr has already
// required to be clearly nonzero.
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

// Forward substitution for R^T x = y, reading column i of R above the diagonal as row i of R^T.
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
  // Two passes of Gram-Schmidt re-orthogonalise the vector. r adds up both passes' coefficients so
  // that direction = sum r_i q_i + length * q_new.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < basis.size(); ++i) {
      const double p = dot(basis[i], v);
      const std::vector<double>& q = basis[i];
      for (std::size_t t = 0; t < v.size() && t < q.size(); ++t) v[t] -= p * q[t];
      r[i] += p;
    }
  }
  const double length = norm(v);
  // A direction lying (almost) in the current span is refused and the span is left unchanged; a
  // zero direction is always refused.
  if (length <= kDependentTolerance * norm(direction)) return false;
  for (double& x : v) x /= length;
  // The new column of the triangle ends in its diagonal, so columns[j] holds j + 1 entries.
  r.push_back(length);
  basis.push_back(std::move(v));
  columns.push_back(std::move(r));
  return true;
}

// A single projection pass; project_rows calls it twice for accuracy.
void Span::remove_from(std::span<double> vector) const {
  for (const std::vector<double>& q : basis) {
    const double p = dot(q, vector);
    for (std::size_t t = 0; t < vector.size() && t < q.size(); ++t) vector[t] -= p * q[t];
  }
}

// With the active rows as columns, they equal Q T, where Q is the basis and T is this upper
// triangle.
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
  // Solves T lambda = -Q^T towards, so Q T lambda is about -towards. Because towards = c - z,
  // lambda holds the KKT multipliers of the active rows, and a negative one means that row holds z
  // back from c.
  for (std::size_t i = 0; i < basis.size(); ++i) rhs[i] = -dot(basis[i], towards);
  const std::vector<double> lambda = solve_upper(triangle(), rhs);
  // The threshold never falls below 1e-12 in size, even for a tiny pull.
  const double threshold = -kMultiplierTolerance * std::max(norm(towards), 1.0);
  std::optional<std::size_t> chosen;
  for (std::size_t j = 0; j < lambda.size(); ++j) {
    // Returns a position in the span's order, which matches the caller's active list, not a row
    // number.
    if (lambda[j] < threshold && (!chosen || lambda[j] < lambda[*chosen])) chosen = j;
  }
  return chosen;
}

// Rows are appended in `active` order; any dependent row makes the whole set rank deficient.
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

namespace {

// Constraint rows stored column by column, entry (i, k) at values[k * stride + i],
// so that products with every row at once run down contiguous columns. Each row's
// sums still run over k in increasing order, as `dot` does. Columns are padded with
// zeros to a multiple of kLanes rows, so the loops run in fixed blocks that the
// compiler turns into vector instructions.
constexpr std::size_t kLanes = 8;

// A few doubles handled as one machine vector (GCC/Clang vector extension).
#if defined(__AVX__)
constexpr std::size_t kPackBytes = 32;
#else
// With AVX a Pack holds 4 doubles and a block of 8 lanes is 2 Packs; otherwise a Pack holds 2
// doubles and a block is 4 Packs.
constexpr std::size_t kPackBytes = 16;
#endif
typedef double Pack __attribute__((vector_size(kPackBytes)));
constexpr std::size_t kPackLanes = kPackBytes / sizeof(double);
constexpr std::size_t kPacks = kLanes / kPackLanes;

// sum += col * factor over `stride` entries (a multiple of kLanes).
void add_scaled(double* __restrict sum, const double* __restrict col, double factor, std::size_t stride) {
  // The fixed inner loop of kLanes needs stride to be a multiple of kLanes; padding rows are zero
  // and add nothing.
  for (std::size_t i0 = 0; i0 < stride; i0 += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) sum[i0 + j] += col[i0 + j] * factor;
  }
}

// out -= col * factor over `stride` entries.
void subtract_scaled(double* __restrict out, const double* __restrict col, double factor, std::size_t stride) {
  for (std::size_t i0 = 0; i0 < stride; i0 += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) out[i0 + j] -= factor * col[i0 + j];
  }
}

// sum += col * col over `stride` entries.
void add_squares(double* __restrict sum, const double* __restrict col, std::size_t stride) {
  for (std::size_t i0 = 0; i0 < stride; i0 += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) sum[i0 + j] += col[i0 + j] * col[i0 + j];
  }
}

struct Columns {
  std::vector<double> values;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t stride = 0;

  // stride rounds the row count up to whole blocks, so 13 rows give stride 16. Only the padding is
  // zeroed here; callers must write rows 0..r-1 of every column.
  void reshape(std::size_t r, std::size_t c) {
    rows = r;
    cols = c;
    stride = (r + kLanes - 1) / kLanes * kLanes;
    values.resize(stride * c);
    for (std::size_t k = 0; k < c; ++k) std::fill(column(k) + r, column(k) + stride, 0.0);
  }
  double* column(std::size_t k) { return values.data() + k * stride; }
  const double* column(std::size_t k) const { return values.data() + k * stride; }
  // One row read across the columns, a stride apart.
  void gather_row(std::size_t i, std::span<double> out) const {
    for (std::size_t k = 0; k < cols; ++k) out[k] = values[k * stride + i];
  }
  // out_i = row_i . v for every row; `out` holds `stride` entries.
  void times(std::span<const double> v, std::span<double> out) const {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(stride), 0.0);
    for (std::size_t k = 0; k < cols; ++k) add_scaled(out.data(), column(k), v[k], stride);
  }
  // Both products at once, block by block of rows, the sums held in vector registers.
  void times_both(std::span<const double> v, std::span<const double> w, std::span<double> out_v,
                  std::span<double> out_w) const {
    // The two results are y_i . v and y_i . w for every padded row; both outputs must hold stride
    // entries. memcpy moves data in and out of Packs without relying on the alignment of the
    // vectors.
    for (std::size_t i0 = 0; i0 < stride; i0 += kLanes) {
      Pack sum_v[kPacks] = {};
      Pack sum_w[kPacks] = {};
      for (std::size_t k = 0; k < cols; ++k) {
        const double* col = column(k) + i0;
        const double vk = v[k];
        const double wk = w[k];
        for (std::size_t p = 0; p < kPacks; ++p) {
          Pack entries;
          std::memcpy(&entries, col + p * kPackLanes, sizeof entries);
          sum_v[p] += entries * vk;
          sum_w[p] += entries * wk;
        }
      }
      std::memcpy(out_v.data() + i0, sum_v, sizeof sum_v);
      std::memcpy(out_w.data() + i0, sum_w, sizeof sum_w);
    }
  }
};

// Buffers of the solver kept per thread between solves: the transformed rows and the
// per-row work of the active-set walk are a few hundred kilobytes, and handing them
// back to the system after every solve costs more than the solve.
struct Scratch {
  Columns rows;
  std::vector<double> row_norms;
  std::vector<double> moving;  // y_i . d
  std::vector<double> level;   // y_i . z
  // Per-row state of the walk: free, active, or stalled.
  std::vector<unsigned char> role;
};

Scratch& scratch() {
  // Each thread has its own buffers, and they live until it ends. A later call on the same thread
  // overwrites their contents, as least_squares_from_feasible's feasibility check reuses `level`
  // before the walk resizes it.
  thread_local Scratch buffers;
  return buffers;
}

Columns& transformed_rows() {
  thread_local Columns rows;
  return rows;
}

// Same as Span::of, but it reads rows out of the column store.
std::expected<Span, LsiError> span_of(const Columns& rows, std::span<const std::size_t> active) {
  Span span;
  std::vector<double> row(rows.cols);
  for (const std::size_t index : active) {
    if (index >= rows.rows) return std::unexpected(LsiError::Shape);
    rows.gather_row(index, row);
    if (!span.append(row)) return std::unexpected(LsiError::RankDeficient);
  }
  return span;
}

// Finds the z nearest c with y_i . z >= h_i for every row, starting from a z0 that meets them.
// Each step moves within the boundaries of the active rows.
std::expected<std::vector<double>, LsiError> project_rows(const Columns& rows, std::span<const double> h,
                                                          std::span<const double> z0, std::span<const double> c) {
  const std::size_t m = rows.rows;
  const std::size_t n = rows.cols;
  if (h.size() != m || z0.size() != n || c.size() != n) return std::unexpected(LsiError::Shape);

  Scratch& work = scratch();
  const std::size_t stride = rows.stride;
  work.row_norms.assign(stride, 0.0);
  // Row norms scale the test for whether a row is moving, so rows of very different sizes are
  // judged alike.
  for (std::size_t k = 0; k < n; ++k) add_squares(work.row_norms.data(), rows.column(k), stride);
  for (double& x : work.row_norms) x = std::sqrt(x);
  work.moving.resize(stride);
  work.level.resize(stride);

  // A stalled row blocked the walk but depends on the active rows. It is skipped in the ratio test
  // until the active set changes.
  enum : unsigned char { kFree = 0, kActive = 1, kStalled = 2 };
  std::vector<unsigned char>& role = work.role;
  role.assign(m, kFree);
  std::vector<std::size_t> active;
  std::vector<std::size_t> stalled;
  Span span;

  std::vector<double> z(z0.begin(), z0.end());
  std::vector<double> towards(n);
  std::vector<double> d(n);
  std::vector<double> row(n);
  const double norm_c = norm(c);
  // Caps the walk at 4(m + n) steps; with m = 100 and n = 10 that is 440 before NotConverged.
  const std::size_t limit = 4 * (m + n);

  const auto clear_stalled = [&] {
    for (const std::size_t i : stalled) role[i] = kFree;
    stalled.clear();
  };

  for (std::size_t iteration = 0; iteration < limit; ++iteration) {
    for (std::size_t t = 0; t < n; ++t) towards[t] = c[t] - z[t];
    d = towards;
    // Removing the active rows' span keeps each active constraint at equality while z moves.
    span.remove_from(d);
    span.remove_from(d);
    const double step_length = norm(d);

    if (step_length <= (norm(z) + norm_c + 1.0) * kStationaryTolerance) {
      // Stationary on the active set: done unless a constraint pulls the wrong way.
      const auto k = span.most_negative_multiplier(towards);
      // No multiplier is negative, so the KKT conditions hold and z is the answer.
      if (!k) return z;
      // The span is rebuilt from scratch, because its orthonormal basis depends on the order rows
      // were added. Stalled rows are freed, since they may no longer depend on the active rows.
      role[active[*k]] = kFree;
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(*k));
      clear_stalled();
      auto rebuilt = span_of(rows, active);
      if (!rebuilt) return std::unexpected(rebuilt.error());
      span = std::move(*rebuilt);
      continue;
    }

    // Ratio test: the first constraint met on the way from z to z + d.
    rows.times_both(d, z, work.moving, work.level);
    // A step of 1 reaches the nearest point to c within the current active boundaries; a blocking
    // row can only shorten it.
    double best = 1.0;
    std::optional<std::size_t> blocking;
    for (std::size_t i = 0; i < m; ++i) {
      if (role[i] != kFree) continue;
      const double s = work.moving[i];
      // Only rows whose value falls along d can be crossed, beyond a tolerance scaled by the row
      // norm and the step length.
      if (s >= -kMovingTolerance * work.row_norms[i] * step_length) continue;
      // Slack is clamped at zero, so a row already slightly under h gives a zero step, not a
      // negative one. For example, level 1.5, h 1.0 and s = -2 give a step of 0.25.
      const double slack = std::max(work.level[i] - h[i], 0.0);
      const double step = slack / -s;
      if (step < best) {
        best = step;
        blocking = i;
      }
    }
    for (std::size_t t = 0; t < n; ++t) z[t] += best * d[t];

    if (blocking) {
      rows.gather_row(*blocking, row);
      // The blocking row joins the active set when it is independent; otherwise it stalls, and the
      // next step, with d unchanged, looks past it.
      if (span.append(row)) {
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

}  // namespace

std::expected<std::vector<double>, LsiError> project(const Matrix& rows, std::span<const double> h,
                                                     std::span<const double> z0, std::span<const double> c) {
  // A local column store, so this entry point does not touch the thread's transformed rows.
  Columns columns;
  columns.reshape(rows.rows, rows.cols);
  for (std::size_t i = 0; i < rows.rows; ++i) {
    for (std::size_t k = 0; k < rows.cols; ++k) columns.column(k)[i] = rows.at(i, k);
  }
  return project_rows(columns, h, z0, c);
}

// The starting point x0 must already meet G x0 >= h within tolerance, or the solve reports
// Infeasible.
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
  // A padded copy is made only when g's values are short, so the loop below can index `values`
  // directly.
  const Matrix padded = is_dense(g) ? Matrix{} : dense_copy(g);
  const Matrix& constraints = is_dense(g) ? g : padded;
  const std::size_t m = constraints.rows;
  const std::size_t n = a.cols;

  // meets_every_constraint, every row at once.
  Columns& y = transformed_rows();
  // y first holds g's rows column by column; the substitution below then turns them into the
  // transformed rows in place.
  y.reshape(m, n);
  for (std::size_t col = 0; col < n; ++col) {
    double* out = y.column(col);
    for (std::size_t i = 0; i < m; ++i) out[i] = constraints.values[i * n + col];
  }
  {
    std::vector<double>& product = scratch().level;
    product.resize(y.stride);
    y.times(x0, product);
    for (std::size_t i = 0; i < m; ++i) {
      // The allowance grows with |h|; for h = 0.5 a row may fall short by at most 1.5e-12.
      if (product[i] < h[i] - (std::fabs(h[i]) + 1.0) * kFeasibleTolerance) {
        return std::unexpected(LsiError::Infeasible);
      }
    }
  }

  // ||A x - b||^2 equals ||R x - c||^2 plus a constant, so minimising it is finding the z = R x
  // nearest c.
  auto qr = householder_qr(a, b);
  if (!qr) return std::unexpected(qr.error());
  const Matrix& r = qr->r;

  // In z = R x the constraint g . x >= h reads y . z >= h with R^T y = g: forward
  // substitution for every row at once, column by column.
  const std::size_t stride = y.stride;
  for (std::size_t col = 0; col < n; ++col) {
    double* out = y.column(col);
    // Column col of y is (g_col - sum over j < col of R(j, col) y_j) / R(col, col), which is
    // solve_transposed_upper applied to all rows at once.
    for (std::size_t j = 0; j < col; ++j) subtract_scaled(out, y.column(j), r.values[j * n + col], stride);
    const double diagonal = r.values[col * n + col];
    for (std::size_t i0 = 0; i0 < stride; i0 += kLanes) {
      for (std::size_t t = 0; t < kLanes; ++t) out[i0 + t] /= diagonal;
    }
  }
  // z0 meets every transformed constraint, because y_i . R x0 = g_i . x0.
  const std::vector<double> z0 = upper_product(r, x0);

  auto z = project_rows(y, h, z0, qr->c);
  if (!z) return std::unexpected(z.error());
  // x is recovered from z = R x.
  return solve_upper(r, *z);
}

}  // namespace feasible

}  // namespace velmora::core::lsi
