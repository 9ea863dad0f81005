// Supcon on the implicit product against Supcon on the stored product and
// against the set-based reference fixpoint: the same generator, flags and
// lists, and the same file bytes, for every representation of the pair
// flags and codes. Also the closed forms of the line and factory families.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "../../bench/bench_support.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/des_file_view.h"
#include "des/event_labels.h"
#include "des/implicit_supcon.h"
#include "des/supcon.h"
#include "des_fixtures.h"
#include "services/settings.h"
#include "test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Same states, every flag bit, outputs and lists. The states are compared
// plainly first; the assertions, which cost far more than the comparison on
// products of many states, report the first state that differs.
bool same_state(const des_state& a, const des_state& b)
{
    return a.flags == b.flags && a.vocal_output == b.vocal_output &&
           std::equal(a.transitions.begin(), a.transitions.end(), b.transitions.begin(), b.transitions.end(),
                      [](const des_transition& x, const des_transition& y) {
                          return x.event == y.event && x.target == y.target;
                      });
}

void expect_identical(const des& got, const des& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (same_state(got[i], want[i]))
            continue;
        ASSERT_EQ(got[i].flags, want[i].flags) << what << " state " << i;
        ASSERT_EQ(got[i].vocal_output, want[i].vocal_output) << what << " state " << i;
        ASSERT_EQ(edges_of(got, static_cast<int64_t>(i)), edges_of(want, static_cast<int64_t>(i)))
            << what << " state " << i;
    }
}

void expect_same_language_states(const des& got, const des& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(edges_of(got, static_cast<int64_t>(i)), edges_of(want, static_cast<int64_t>(i))) << i;
        ASSERT_EQ(got[i].flags & STATE_MARKED, want[i].flags & STATE_MARKED) << i;
    }
}

// Result files are written into a scratch user directory and compared whole.
class ImplicitSupcon : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        set_core_directory_prefix(dir.path + "/");
        event_label_table.clear();
    }
    void TearDown() override { set_core_directory_prefix(""); }
    std::string file_bytes(const des& d)
    {
        EXPECT_EQ(write_des_file("RESULT", d, 0), 0);
        return read_text_file(dir.file("RESULT.DES"));
    }

    // Every implicit variant against the explicit path; returns the explicit
    // result and its round count.
    des check_all_paths(const des& plant, const des& legal, int& rounds)
    {
        des explicit_result;
        supcon_des_explicit(plant, legal, explicit_result, &rounds);
        const std::string want_bytes = file_bytes(explicit_result);
        const bool deterministic = des_deterministic(plant) && des_deterministic(legal);
        struct {
            const char* name;
            implicit_supcon_options options;
        } variants[] = {
            {"automatic", {}},
            {"dense flags", {pair_flags_kind::dense, false}},
            {"hashed flags", {pair_flags_kind::hashed, false}},
            {"dense flags, 64-bit codes", {pair_flags_kind::dense, true}},
            {"hashed flags, 64-bit codes", {pair_flags_kind::hashed, true}},
            {"dense flags, rows searched", {pair_flags_kind::dense, false, true}},
            {"hashed flags, 64-bit codes, rows searched", {pair_flags_kind::hashed, true, true}},
            {"one thread", {pair_flags_kind::automatic, false, false, 1}},
            {"four threads", {pair_flags_kind::automatic, false, false, 4}},
            {"four threads, hashed flags, 64-bit codes", {pair_flags_kind::hashed, true, false, 4}},
        };
        for (auto& v : variants) {
            des got = make_des(1, {{0, 1, 0}});  // replaced on success, untouched otherwise
            const bool ran = supcon_implicit(plant, legal, got, nullptr, v.options);
            EXPECT_EQ(ran, deterministic) << v.name;
            if (!ran) {
                EXPECT_EQ(got.size(), 1u) << v.name;
                continue;
            }
            expect_identical(got, explicit_result, v.name);
            // Identical records write identical files; one variant shows it.
            if (&v == &variants[0]) {
                EXPECT_EQ(file_bytes(got), want_bytes) << v.name;
            }
        }
        des chosen;
        supcon_des(plant, legal, chosen);
        expect_identical(chosen, explicit_result, "supcon_des");
        check_sparse_paths(plant, legal, explicit_result, want_bytes);
        return explicit_result;
    }

    // The sparse product over operands in memory and over views of their
    // files, alone and as Supcon chooses over the views.
    void check_sparse_paths(const des& plant, const des& legal, const des& want, const std::string& want_bytes)
    {
        des_memory_rows p(plant), l(legal);
        des sparse = make_des(1, {{0, 1, 0}});
        ASSERT_TRUE(supcon_sparse(p, l, UINT64_MAX, sparse));
        expect_identical(sparse, want, "sparse product");
        ASSERT_EQ(write_des_file("PLANT", plant, 0), 0);
        ASSERT_EQ(write_des_file("LEGAL", legal, 0), 0);
        des_file_view pv, lv;
        ASSERT_EQ(pv.open("PLANT").status, des_read_status::ok);
        ASSERT_EQ(lv.open("LEGAL").status, des_read_status::ok);
        des from_files;
        ASSERT_TRUE(supcon_sparse(pv, lv, UINT64_MAX, from_files));
        EXPECT_EQ(file_bytes(from_files), want_bytes) << "sparse product of the files";
        des chosen;
        supcon_rows(pv, lv, chosen);
        EXPECT_EQ(file_bytes(chosen), want_bytes) << "Supcon over the files";
    }
};

// A legal generator copying the plant with some transitions dropped
// (controllable ones more often) and part of the marking kept.
des restricted_copy(std::mt19937& rng, const des& plant, double drop_controllable, double drop_uncontrollable)
{
    std::uniform_real_distribution<double> u(0, 1);
    des legal(plant.size());
    for (size_t s = 0; s < plant.size(); ++s) {
        for (const des_transition& t : plant[s].transitions)
            if (u(rng) >= (event_controllable(t.event) ? drop_controllable : drop_uncontrollable))
                legal[s].transitions.push_back(t);
        if ((plant[s].flags & STATE_MARKED) && u(rng) < 0.7)
            legal[s].flags = STATE_MARKED;
    }
    return legal;
}

// Extra transitions on events a state already has: a nondeterministic generator.
void add_choices(std::mt19937& rng, des& d, double share)
{
    std::uniform_real_distribution<double> u(0, 1);
    const int64_t n = static_cast<int64_t>(d.size());
    for (int64_t s = 0; s < n; ++s) {
        std::vector<des_transition> extra;
        for (const des_transition& t : d[static_cast<size_t>(s)].transitions)
            if (u(rng) < share)
                extra.push_back({static_cast<int64_t>(rng() % n), t.event});
        for (const des_transition& t : extra)
            add_transition_grow(d, s, t.event, t.target);
    }
}

// The families of random pairs, each over its own range of seeds. The pairs
// run in blocks of `shard_seeds` seeds, each block a test of its own, so
// that the blocks run side by side.
struct random_pair_family {
    const char* name;
    int first_seed, seeds;
    int64_t plant_states, legal_states;  // legal_states 0: a restricted copy of the plant
    int events;
    double density, mark;
    double uncontrollable_keep;           // share of the plant's uncontrollable transitions kept
    double plant_choices, legal_choices;  // share of transitions doubled (nondeterminism)
    int shard_seeds;
};

const random_pair_family random_pair_families[] = {
    {"tiny", 1, 150, 4, 3, 3, 0.7, 0.4, 1.0, 0, 0, 50},
    {"small dense pair space", 200, 150, 8, 5, 4, 0.6, 0.3, 1.0, 0, 0, 50},
    {"sparse pair space", 400, 80, 40, 30, 4, 0.5, 0.3, 0.5, 0, 0, 40},
    {"restricted copy", 600, 150, 12, 0, 4, 0.7, 0.6, 1.0, 0, 0, 50},
    {"restricted copy, few uncontrollable", 700, 100, 30, 0, 5, 0.6, 0.6, 0.4, 0, 0, 50},
    {"restricted copy, many events", 800, 80, 60, 0, 8, 0.5, 0.5, 0.3, 0, 0, 40},
    {"nondeterministic plant", 1000, 60, 10, 6, 4, 0.7, 0.4, 1.0, 0.3, 0, 60},
    {"nondeterministic legal generator", 1100, 60, 10, 6, 4, 0.7, 0.4, 1.0, 0, 0.3, 60},
};

// The pair of `seed` in family `f`.
void random_pair(const random_pair_family& f, int seed, des& plant, des& legal)
{
    std::mt19937 rng(seed);
    plant = random_des(rng, f.plant_states, f.events, f.density, f.mark);
    std::uniform_real_distribution<double> u(0, 1);
    for (des_state& st : plant)
        std::erase_if(st.transitions, [&](const des_transition& t) {
            return event_uncontrollable(t.event) && u(rng) >= f.uncontrollable_keep;
        });
    legal = f.legal_states > 0 ? random_des(rng, f.legal_states, f.events, f.density, f.mark)
                               : restricted_copy(rng, plant, 0.25, 0.03);
    add_choices(rng, plant, f.plant_choices);
    add_choices(rng, legal, f.legal_choices);
}

// Seeds first_seed .. last_seed of one family.
struct random_pair_shard {
    std::string name;
    const random_pair_family* family;
    int first_seed, last_seed;
};
using test_support::PrintTo;

std::vector<random_pair_shard> random_pair_shards()
{
    std::vector<random_pair_shard> shards;
    for (const random_pair_family& f : random_pair_families)
        for (int first = f.first_seed; first < f.first_seed + f.seeds; first += f.shard_seeds) {
            const int last = std::min(first + f.shard_seeds, f.first_seed + f.seeds) - 1;
            shards.push_back({std::string(f.name) + " seeds " + std::to_string(first) + " to " +
                                  std::to_string(last),
                              &f, first, last});
        }
    return shards;
}

class ImplicitSupconRandomPairs : public ImplicitSupcon,
                                  public ::testing::WithParamInterface<random_pair_shard> {};

TEST_P(ImplicitSupconRandomPairs, AgreeWithExplicitAndReference)
{
    const random_pair_shard& shard = GetParam();
    const random_pair_family& f = *shard.family;
    for (int seed = shard.first_seed; seed <= shard.last_seed; ++seed) {
        SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed));
        des plant, legal;
        random_pair(f, seed, plant, legal);
        int rounds = 0;
        des result = check_all_paths(plant, legal, rounds);
        if (HasFatalFailure())
            return;
        if (f.plant_choices == 0 && f.legal_choices == 0)
            expect_same_language_states(result, reference_supcon(plant, legal));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ImplicitSupconRandomPairs, ::testing::ValuesIn(random_pair_shards()),
                         test_support::case_name());

// The table must reach initial states that go, partial supervisors, and
// blocking that appears only after the uncontrollable shave.
TEST(ImplicitSupconRandomPairTable, ReachesEmptiedAndShavedSupervisorsAndSeveralRounds)
{
    int emptied = 0, shaved = 0, several_rounds = 0;
    for (const random_pair_family& f : random_pair_families)
        for (int seed = f.first_seed; seed < f.first_seed + f.seeds; ++seed) {
            des plant, legal;
            random_pair(f, seed, plant, legal);
            des result;
            int rounds = 0;
            supcon_des_explicit(plant, legal, result, &rounds);
            des product;
            product_state_map map;
            meet_product(plant, legal, product, nullptr, map);
            trim_des(product);
            emptied += result.empty() && !product.empty();
            shaved += !result.empty() && result.size() < product.size();
            several_rounds += rounds > 1;
        }
    EXPECT_GT(emptied, 20);
    EXPECT_GT(shaved, 60);
    EXPECT_GT(several_rounds, 5);
}

TEST_F(ImplicitSupcon, HandWorkedCases)
{
    struct {
        const char* name;
        des plant, legal;
        int64_t states;
    } cases[] = {
        {"blocking appears only after the uncontrollable shave",
         // 3 is bad (uncontrollable 4 forbidden); then 2 blocks; then 1 is bad
         // (uncontrollable 2 into 2); then 8, whose way to marking ran through 1, blocks.
         make_des(9, {{0, 1, 1}, {1, 2, 2}, {1, 3, 5}, {2, 5, 3}, {3, 4, 4}, {3, 7, 6}, {0, 9, 7},
                      {0, 11, 8}, {8, 13, 1}},
                  {4, 5, 6, 7}),
         make_des(9, {{0, 1, 1}, {1, 2, 2}, {1, 3, 5}, {2, 5, 3}, {3, 7, 6}, {0, 9, 7}, {0, 11, 8},
                      {8, 13, 1}},
                  {5, 6, 7}),
         2},
        {"the legal generator forbids an uncontrollable event at the initial state",
         make_des(2, {{0, 0, 1}, {0, 1, 0}}, {0, 1}), make_des(1, {{0, 1, 0}}, {0}), 0},
        {"uncontrollable event the legal generator never uses",
         make_des(2, {{0, 1, 1}, {1, 8, 0}}, {0}), make_des(2, {{0, 1, 1}}, {0, 1}), 1},
        {"empty plant", des(), make_des(1, {}, {0}), 0},
        {"empty legal generator", make_des(1, {}, {0}), des(), 0},
        {"no marking", make_des(2, {{0, 1, 1}}, {0, 1}), make_des(2, {{0, 1, 1}}), 0},
        {"one state, marked", make_des(1, {}, {0}), make_des(1, {}, {0}), 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rounds = 0;
        des result = check_all_paths(c.plant, c.legal, rounds);
        EXPECT_EQ(static_cast<int64_t>(result.size()), c.states);
        expect_same_language_states(result, reference_supcon(c.plant, c.legal));
    }
}

// Pair spaces beyond the dense limit (hashed flags, 32-bit codes) and beyond
// 2^32 pairs (64-bit codes), chosen automatically; few pairs are reachable.
// A plant cycle of n1 states on events 1 (controllable) and 2 (uncontrollable)
// alternating, a specification cycle of n2 states that refuses event 2
// once in a while: the product is the diagonal of the two cycles.
struct sparse_pair_case {
    const char* name;
    int64_t n1, n2, refuse_every;
};

class ImplicitSupconLargeSparsePairSpaces : public ImplicitSupcon,
                                            public ::testing::WithParamInterface<sparse_pair_case> {};

TEST_P(ImplicitSupconLargeSparsePairSpaces, AgreeOnEveryPath)
{
    auto cycle = [](int64_t n, int64_t refuse_every) {
        des d(static_cast<size_t>(n));
        for (int64_t s = 0; s < n; ++s) {
            const uint16_t e = (s % 2) ? 2 : 1;
            if (refuse_every == 0 || e != 2 || s % refuse_every != refuse_every - 1)
                d[static_cast<size_t>(s)].transitions.push_back({(s + 1) % n, e});
            if (s % 100 == 0)
                d[static_cast<size_t>(s)].flags = STATE_MARKED;
        }
        return d;
    };
    const sparse_pair_case& c = GetParam();
    des plant = cycle(c.n1, 0), legal = cycle(c.n2, c.refuse_every);
    des want, got;
    supcon_des_explicit(plant, legal, want);
    ASSERT_TRUE(supcon_implicit(plant, legal, got));
    expect_identical(got, want, c.name);
    EXPECT_EQ(file_bytes(got), file_bytes(want));
    EXPECT_FALSE(got.empty());
    // Unrefused, the product of the two cycles (lcm(n1, n2) pairs)
    // outgrows the operands: the sparse product gives up past its
    // budget and Supcon takes the implicit one; unbounded, the sparse
    // one agrees too.
    des_memory_rows p(plant), l(legal);
    des sparse = make_des(1, {{0, 1, 0}});
    if (c.refuse_every == 0) {
        EXPECT_FALSE(supcon_sparse(p, l, static_cast<uint64_t>(c.n1 + c.n2), sparse));
        EXPECT_EQ(sparse.size(), 1u) << "untouched when it gives up";
    }
    ASSERT_TRUE(supcon_sparse(p, l, UINT64_MAX, sparse));
    expect_identical(sparse, want, "sparse product");
    des chosen;
    supcon_des(plant, legal, chosen);
    expect_identical(chosen, want, "supcon_des");
}

INSTANTIATE_TEST_SUITE_P(Cases, ImplicitSupconLargeSparsePairSpaces,
                         ::testing::Values(sparse_pair_case{"hashed flags, 32-bit codes", 60000, 50000, 0},
                                           sparse_pair_case{"hashed flags, 32-bit codes, shaved", 60000, 50000, 7000},
                                           sparse_pair_case{"hashed flags, 64-bit codes", 100000, 60000, 0},
                                           sparse_pair_case{"hashed flags, 64-bit codes, shaved", 100000, 60000, 9000}),
                         test_support::case_name());

// Larger products built by one and by four threads: the same file, byte for
// byte, and the same as the stored product gives. The two comparisons are
// tests of their own, so that they run side by side.
struct thread_family_case {
    const char* name;
    int n;
    bool factory;
};

class ImplicitSupconThreads : public ImplicitSupcon, public ::testing::WithParamInterface<thread_family_case> {
protected:
    des plant, spec;
    void SetUp() override
    {
        ImplicitSupcon::SetUp();
        bench::production_family(GetParam().n, GetParam().factory, plant, spec);
    }
    bool supcon_threads(int threads, des& sup)
    {
        implicit_supcon_options options;
        options.threads = threads;
        return supcon_implicit(plant, spec, sup, nullptr, options);
    }
};

TEST_P(ImplicitSupconThreads, OneAndFourGiveIdenticalFiles)
{
    des one, four;
    ASSERT_TRUE(supcon_threads(1, one));
    ASSERT_TRUE(supcon_threads(4, four));
    EXPECT_EQ(file_bytes(four), file_bytes(one));
}

TEST_P(ImplicitSupconThreads, FourAgreeWithTheStoredProduct)
{
    des four, stored;
    ASSERT_TRUE(supcon_threads(4, four));
    supcon_des_explicit(plant, spec, stored);
    EXPECT_EQ(file_bytes(stored), file_bytes(four));
    expect_identical(four, stored, "four threads");
}

INSTANTIATE_TEST_SUITE_P(Families, ImplicitSupconThreads,
                         ::testing::Values(thread_family_case{"line 7", 7, false},
                                           thread_family_case{"factory 7", 7, true},
                                           thread_family_case{"line 8", 8, false},
                                           thread_family_case{"factory 8", 8, true}),
                         test_support::case_name());

// The dining philosophers: a product far smaller than its operands.
TEST_F(ImplicitSupcon, PhilosophersAgreeOnEveryPath)
{
    for (int n = 3; n <= 6; ++n) {
        SCOPED_TRACE("phil " + std::to_string(n));
        des plant, spec;
        bench::philosophers_family(n, plant, spec);
        int rounds = 0;
        des result = check_all_paths(plant, spec, rounds);
        EXPECT_EQ(static_cast<int64_t>(result.size()), bench::philosophers_reachable_pairs(n) - 1);
    }
}

// The sizes the philosophers' closed form promises: 3^N states for plant and
// specification, trace(M^N) reachable pairs, all but the deadlock kept.
TEST(PhilosophersFamily, ClosedForm)
{
    // The cyclic words over {0, 1, 2} in which every 2 is followed by a 0,
    // counted one by one.
    auto words = [](int n) {
        int64_t count = 0, all = 1;
        for (int i = 0; i < n; ++i)
            all *= 3;
        for (int64_t w = 0; w < all; ++w) {
            std::vector<int> digit(static_cast<size_t>(n));
            for (int i = 0, v = static_cast<int>(w); i < n; ++i, v /= 3)
                digit[static_cast<size_t>(i)] = v % 3;
            bool ok = true;
            for (int i = 0; i < n; ++i)
                ok = ok && (digit[static_cast<size_t>(i)] != 2 || digit[static_cast<size_t>((i + 1) % n)] == 0);
            count += ok;
        }
        return count;
    };
    int64_t pow3 = 3;
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE("phil " + std::to_string(n));
        pow3 *= 3;
        des plant, spec;
        bench::philosophers_family(n, plant, spec);
        const bench::family_sizes want = bench::philosophers_sizes(n);
        EXPECT_EQ(want.product_states, words(n));
        EXPECT_EQ(static_cast<int64_t>(plant.size()), pow3);
        EXPECT_EQ(static_cast<int64_t>(spec.size()), pow3);
        EXPECT_EQ(want.plant, pow3);
        des product;
        product_state_map map;
        meet_product(plant, spec, product, nullptr, map);
        EXPECT_EQ(static_cast<int64_t>(product.size()), want.product_states);
        des sup;
        supcon_des(plant, spec, sup);
        EXPECT_EQ(static_cast<int64_t>(sup.size()), want.supervisor_states);
    }
}

// The closed forms that the benchmark families promise, exactly.
TEST(ProductionFamilies, ClosedForms)
{
    for (int n = 2; n <= 6; ++n)
        for (bool factory : {false, true}) {
            SCOPED_TRACE((factory ? "factory " : "line ") + std::to_string(n));
            des plant, spec;
            bench::production_family(n, factory, plant, spec);
            const bench::family_sizes want = factory ? bench::factory_sizes(n) : bench::line_sizes(n);
            EXPECT_EQ(static_cast<int64_t>(plant.size()), want.plant);
            EXPECT_EQ(static_cast<int64_t>(spec.size()), want.spec);
            des product;
            product_state_map map;
            meet_product(plant, spec, product, nullptr, map);
            EXPECT_EQ(static_cast<int64_t>(product.size()), want.product_states);
            EXPECT_EQ(count_transitions(product), want.product_transitions);
            des sup, sup_explicit;
            supcon_des(plant, spec, sup);
            supcon_des_explicit(plant, spec, sup_explicit);
            EXPECT_EQ(static_cast<int64_t>(sup.size()), want.supervisor_states);
            EXPECT_EQ(count_transitions(sup), want.supervisor_transitions);
            expect_identical(sup, sup_explicit, "supervisor");
        }
}

#ifndef KAV_SANITIZED
// Out of memory while four workers build and shave a large product: the
// failure reaches the caller as std::bad_alloc, every worker joined, and the
// caller's supervisor untouched. Run in a child under an address-space limit.
TEST(ImplicitSupconMemory, OutOfMemoryInWorkersReachesTheCaller)
{
    des plant, spec;
    bench::factory_family(10, plant, spec);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long vm_kib = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                vm_kib = std::stol(line.substr(7));
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vm_kib + 80 * 1024) * 1024;
        setrlimit(RLIMIT_AS, &lim);
        des sup = make_des(1, {{0, 1, 0}});
        implicit_supcon_options options;
        options.threads = 4;
        try {
            supcon_implicit(plant, spec, sup, nullptr, options);
        } catch (const std::bad_alloc&) {
            _exit(sup.size() == 1 ? 3 : 4);
        } catch (...) {
            _exit(5);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}
#endif

}  // namespace
