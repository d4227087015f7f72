// The engine's threaded paths under ThreadSanitizer, without R: W and
// moments on several threads, permutation replicates (at one scale or at
// several), given or drawn by the calling thread as the workers go, the
// map's third-moment sweeps, the kernels' spectra, the tally of tasks done that the poll reads,
// and a stop requested by the poll in the middle of a threaded run. Exits non-zero when a result
// depends on the number of threads or a stop is not honoured; the sanitizer
// itself fails the run on any report.
#include "map_third_moment.h"
#include "variable_cube_sums.h"
#include "w_engine.h"
#include "w_map_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

using namespace bexil;

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engine_tsan: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  const std::size_t n = 400;
  const std::vector<std::size_t> sizes{1, 2, 1};
  std::vector<double> x(n * 4);
  std::mt19937 rng(1);
  std::normal_distribution<double> normal;
  for (double& v : x) v = normal(rng);
  using kinds = std::vector<column_kernel>;
  const std::vector<const double*> no_grams(4, nullptr);
  // Mixed: a Gaussian variable, one of a Laplace and a discrete column, and
  // one given by its Gram matrix.
  std::vector<double> mixed_x(x);
  std::vector<double> gram(n * n);
  for (std::size_t j = 0; j < n; ++j) {
    mixed_x[2 * n + j] = double(j % 5);
    mixed_x[3 * n + j] = double(j);
    for (std::size_t k = 0; k < n; ++k) {
      const double d = x[3 * n + j] - x[3 * n + k];
      gram[k * n + j] = 1.0 / (1.0 + d * d);
    }
  }
  const std::vector<engine_data> cases{
      engine_data{x.data(), n, sizes, kinds(4, column_kernel::gaussian), no_grams},
      engine_data{x.data(), n, sizes, kinds(4, column_kernel::laplace), no_grams},
      engine_data{mixed_x.data(), n, sizes,
                  kinds{column_kernel::gaussian, column_kernel::laplace,
                        column_kernel::discrete, column_kernel::gram},
                  std::vector<const double*>{nullptr, nullptr, nullptr, gram.data()}}};

  // Replicates enough for three threads to share them.
  const std::size_t m = 48;
  std::vector<int> perms(n * m * (sizes.size() - 1));
  for (std::size_t c = 0; c < m * (sizes.size() - 1); ++c) {
    std::iota(perms.begin() + c * n, perms.begin() + (c + 1) * n, 1);
    std::shuffle(perms.begin() + c * n, perms.begin() + (c + 1) * n, rng);
  }

  for (const engine_data& data : cases) {
    std::vector<double> moments1(3 * sizes.size()), moments3(3 * sizes.size());
    engine_base base1, base3;
    const double w1 = engine_w(data, 1, engine_poll(), moments1.data(), &base1);
    const double w3 = engine_w(data, 3, engine_poll(), moments3.data(), &base3);
    expect(w1 == w3 && moments1 == moments3 && base1.M3 == base3.M3 &&
               base1.row_mean == base3.row_mean,
           "W, moments or base depend on the threads");

    std::vector<double> r1(m), r2(m);
    engine_replicates(data, base1, perms.data(), m, 1, engine_poll(), r1.data());
    engine_replicates(data, base1, perms.data(), m, 2, engine_poll(), r2.data());
    expect(r1 == r2, "replicates depend on the threads");

    // The same permutations drawn by the calling thread while the workers
    // compute the replicates drawn before.
    for (unsigned threads : {1u, 3u}) {
      const std::size_t per_replicate = n * (sizes.size() - 1);
      std::vector<int> room(perms.size());
      std::vector<double> drawn(m);
      engine_replicates(data, base1, room.data(), m, threads, engine_poll(), drawn.data(),
                        [&](std::size_t b) {
                          std::copy(perms.begin() + b * per_replicate,
                                    perms.begin() + (b + 1) * per_replicate,
                                    room.begin() + b * per_replicate);
                        });
      expect(drawn == r1, "replicates of drawn permutations differ");
    }

    // The map: its pass in tiles and its replicates, one permutation per
    // variable, on one and on three threads.
    for (map_rows rows : {map_rows::pairs_and_others, map_rows::against_last}) {
      map_result map1, map3;
      map_base map_base1, map_base3;
      map_pass(data, rows, 1, engine_poll(), map1, &map_base1);
      map_pass(data, rows, 3, engine_poll(), map3, &map_base3);
      const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](double u, double v) {
                 return u == v || (u != u && v != v);
               });
      };
      expect(same(map1.pairs, map3.pairs) && map1.others == map3.others &&
                 map1.averages == map3.averages && map_base1.mean == map_base3.mean,
             "the map depends on the threads");
      const std::size_t V = sizes.size();
      std::vector<int> map_perms(n * m * V);
      for (std::size_t c = 0; c < m * V; ++c) {
        std::iota(map_perms.begin() + c * n, map_perms.begin() + (c + 1) * n, 1);
        std::shuffle(map_perms.begin() + c * n, map_perms.begin() + (c + 1) * n, rng);
      }
      const std::size_t R = map_row_count(V, rows);
      std::vector<double> mr1(m * R), mr3(m * R);
      map_replicates(data, rows, map_base1, map_perms.data(), m, 1, engine_poll(), mr1.data());
      std::vector<int> room(map_perms.size());
      map_replicates(data, rows, map_base1, room.data(), m, 3, engine_poll(), mr3.data(),
                     [&](std::size_t b) {
                       std::copy(map_perms.begin() + b * n * V,
                                 map_perms.begin() + (b + 1) * n * V, room.begin() + b * n * V);
                     });
      expect(mr1 == mr3, "the map's replicates depend on the threads");
    }
  }

  // The third moment's invariants of each variable's kernel and of each
  // product of the others', t3 by probes for the products: on one and three
  // threads, with the probed kernels kept between the sweeps all at once,
  // three at a time, or evaluated again, the same bits (the unprobed t3 are
  // NaN, hence memcmp).
  {
    const engine_data data{x.data(), n, sizes, kinds(4, column_kernel::gaussian), no_grams};
    const std::size_t V = sizes.size(), count = 2 * V;
    std::vector<int> members(count * V, 0), probe(count, 0);
    for (std::size_t k = 0; k < V; ++k) {
      members[k * V + k] = 1;
      for (std::size_t v = 0; v < V; ++v) members[(V + k) * V + v] = v != k;
      probe[V + k] = 1;
    }
    const std::vector<double> row_sums(count * n, 0.5 * double(n));
    const std::size_t values = third_moment_values * count;
    std::vector<double> kept1(values), kept3(values), some3(values), again3(values);
    map_third_moment(data, members.data(), count, row_sums.data(), probe.data(), 1e9, 0, 1,
                     engine_poll(), kept1.data());
    map_third_moment(data, members.data(), count, row_sums.data(), probe.data(), 1e9, 0, 3,
                     engine_poll(), kept3.data());
    map_third_moment(data, members.data(), count, row_sums.data(), probe.data(),
                     3.0 * double(n * (n + 1) / 2), 0, 3, engine_poll(), some3.data());
    map_third_moment(data, members.data(), count, row_sums.data(), probe.data(), 0, 0, 3,
                     engine_poll(), again3.data());
    const std::size_t bytes = values * sizeof(double);
    expect(std::memcmp(kept1.data(), kept3.data(), bytes) == 0 &&
               std::memcmp(kept1.data(), some3.data(), bytes) == 0 &&
               std::memcmp(kept1.data(), again3.data(), bytes) == 0,
           "the third moment's invariants depend on the threads or on keeping");
    // Every t3 exact, from the identity's columns.
    std::vector<double> exact1(values), exact3(values);
    map_third_moment(data, members.data(), count, row_sums.data(), probe.data(), 1e9, n, 1,
                     engine_poll(), exact1.data());
    map_third_moment(data, members.data(), count, row_sums.data(), probe.data(), 1e9, n, 3,
                     engine_poll(), exact3.data());
    expect(std::memcmp(exact1.data(), exact3.data(), bytes) == 0,
           "the exact t3 depends on the threads");
  }

  // The sums of each variable's kernel that the exact third moment of
  // three or more variables takes, on every kind of kernel: on one and
  // three threads, the same bits.
  for (const engine_data& data : cases) {
    const std::size_t V = sizes.size();
    engine_base base;
    engine_w(data, 1, engine_poll(), nullptr, &base);
    std::vector<double> one(cube_sum_values * V), three(cube_sum_values * V);
    variable_cube_sums(data, base.row_mean.data(), 1, engine_poll(), one.data());
    variable_cube_sums(data, base.row_mean.data(), 3, engine_poll(), three.data());
    expect(std::memcmp(one.data(), three.data(), one.size() * sizeof(double)) == 0,
           "the kernels' cube sums depend on the threads");
  }

  // The kernels' spectra of each variable and of each product of the
  // others, on mixed kernels (the kept rows of a Gram matrix, categories
  // applied to each row), on rows enough for them to take several threads:
  // on one and three threads, the same bits.
  {
    const std::size_t rows = 1000;
    std::vector<double> y(rows * 4), y_gram(rows * rows);
    for (double& v : y) v = normal(rng);
    for (std::size_t j = 0; j < rows; ++j) {
      y[2 * rows + j] = double(j % 5);
      y[3 * rows + j] = double(j);
      for (std::size_t k = 0; k < rows; ++k) {
        const double d = y[j] - y[k];
        y_gram[k * rows + j] = 1.0 / (1.0 + d * d);
      }
    }
    const engine_data data{y.data(), rows, sizes,
                           kinds{column_kernel::gaussian, column_kernel::laplace,
                                 column_kernel::discrete, column_kernel::gram},
                           std::vector<const double*>{nullptr, nullptr, nullptr, y_gram.data()}};
    const std::size_t V = sizes.size(), count = 2 * V, cap = 24;
    std::vector<int> members(count * V, 0);
    for (std::size_t k = 0; k < V; ++k) {
      members[k * V + k] = 1;
      for (std::size_t v = 0; v < V; ++v) members[(V + k) * V + v] = v != k;
    }
    std::vector<double> averages(3 * count);
    for (std::size_t s = 0; s < count; ++s) {
      averages[3 * s] = 0.3;
      averages[3 * s + 1] = 0.2;
      averages[3 * s + 2] = 0.1;
    }
    std::vector<double> out1(3 * count), out3(3 * count);
    std::vector<std::vector<double>> room1(count, std::vector<double>(cap * cap, 0.0)),
        room3(room1);
    std::vector<double*> leading1(count), leading3(count);
    for (std::size_t s = 0; s < count; ++s) {
      leading1[s] = room1[s].data();
      leading3[s] = room3[s].data();
    }
    kernel_spectra(data, members.data(), averages.data(), count, cap, 1, engine_poll(),
                   out1.data(), leading1.data());
    kernel_spectra(data, members.data(), averages.data(), count, cap, 3, engine_poll(),
                   out3.data(), leading3.data());
    expect(out1 == out3 && room1 == room3, "the kernels' spectra depend on the threads");
  }

  // Replicates at several scales: an exponential variable, a Gaussian one
  // and a category, on one to three threads.
  {
    const engine_data data{mixed_x.data(), n, sizes,
                           kinds{column_kernel::exponential, column_kernel::gaussian,
                                 column_kernel::gaussian, column_kernel::discrete},
                           no_grams};
    std::vector<engine_base> bases(3);
    for (engine_base& base : bases) engine_w(data, 2, engine_poll(), nullptr, &base);
    std::vector<double> s1(3 * m), s3(3 * m);
    engine_multiscale_replicates(data, bases, perms.data(), m, 1, engine_poll(), s1.data());
    engine_multiscale_replicates(data, bases, perms.data(), m, 3, engine_poll(), s3.data());
    expect(s1 == s3, "replicates at several scales depend on the threads");
  }

  // Replicates of a family of kernel pairs: two columns at three multiples
  // against an exponential column at two, on one to three threads.
  {
    const std::vector<family_kernel> fixed{{x.data(), 2, false, {0, 8, 6}}};
    const std::vector<family_kernel> moved{{x.data() + 2 * n, 1, true, {0, 4}}};
    std::vector<family_member> members;
    for (std::size_t a = 0; a < 3; ++a) {
      for (std::size_t b = 0; b < 2; ++b) {
        family_member f;
        f.fixed = a;
        f.moved = b;
        f.base.row_mean.assign(2 * n, 0.5);
        members.push_back(f);
      }
    }
    std::vector<double> f1(members.size() * m), f3(members.size() * m);
    engine_family_replicates(n, fixed, moved, members, perms.data(), m, 1, engine_poll(),
                             f1.data());
    engine_family_replicates(n, fixed, moved, members, perms.data(), m, 3, engine_poll(),
                             f3.data());
    expect(f1 == f3, "replicates of a family of kernels depend on the threads");
  }

  // A larger run, stopped by the poll after its first few answers.
  const std::size_t big_n = 3000;
  std::vector<double> big(big_n * 4);
  for (double& v : big) v = normal(rng);
  const engine_data big_data{big.data(), big_n, sizes, kinds(4, column_kernel::gaussian),
                             no_grams};

  // The tally of tasks done, counted by the workers and read by the poll on
  // the calling thread as a progress report reads it.
  {
    task_tally tally;
    std::size_t seen = 0;
    const engine_poll watch = [&] {
      seen = std::max(seen, tally.done());
      return false;
    };
    engine_w(big_data, 3, watch, nullptr, nullptr);
    expect(tally.done() == tally.total() && tally.total() == engine_tile_count(big_n),
           "the tally does not count every tile");
    expect(seen <= tally.total(), "the poll saw more tiles done than there are");
  }

  std::vector<int> big_perms(big_n * 200 * (sizes.size() - 1));
  for (std::size_t c = 0; c < 200 * (sizes.size() - 1); ++c) {
    std::iota(big_perms.begin() + c * big_n, big_perms.begin() + (c + 1) * big_n, 1);
  }
  engine_base big_base;
  engine_w(big_data, 2, engine_poll(), nullptr, &big_base);
  std::vector<double> out(200);
  int asked = 0;
  const engine_poll stop_soon = [&asked] { return ++asked > 5; };
  bool stopped = false;
  const auto start = std::chrono::steady_clock::now();
  try {
    engine_replicates(big_data, big_base, big_perms.data(), 200, 2,
                      stop_soon, out.data());
  } catch (const engine_interrupted&) {
    stopped = true;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  expect(stopped, "the stop request was not honoured");
  std::printf("engine_tsan: stopped after %d polls, %.2f s\n", asked, seconds);
  if (failures == 0) std::printf("engine_tsan: ok\n");
  return failures == 0 ? 0 : 1;
}
