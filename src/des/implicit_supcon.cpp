// Supcon on the implicit product of two deterministic operands.
//
// Invariants of the flags (per pair code):
//   SEEN      the pair is reachable in the meet (it is in `codes`);
//   BAD       the pair lies outside every controllable trim set: it allows
//             fewer uncontrollable plant events than its plant state, or one
//             of them leads to a bad pair, or it cannot reach marking through
//             pairs that are not bad;
//   COREACHED the pair reaches a marked pair through pairs not bad (current
//             round only);
//   REACHED   the pair is reached from (0, 0) through pairs not bad (final).
// BAD only grows, so the pairs left when a round adds none are the supremal
// controllable set that can reach marking, and their reachable part is the
// supervisor that shave-and-trim passes over the stored product reach.
#include "des/implicit_supcon.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>
#include <type_traits>
#include <memory>
#include <new>
#include <vector>

#include "des/core_hooks.h"

#include <sys/mman.h>

namespace {

// Zeroed memory for the work arrays. Large ones come straight from the
// kernel with huge pages asked for: on virtual machines every 4 KiB page
// fault is costly, and these arrays are first touched at a high rate; pages
// never touched are never committed. Small ones come from calloc, so small
// products pay no system calls.
class big_buffer {
public:
    static constexpr size_t MAP_THRESHOLD = size_t(1) << 21;

    big_buffer() = default;
    explicit big_buffer(size_t bytes) : size_(bytes)
    {
        if (bytes == 0)
            return;
        if (bytes < MAP_THRESHOLD) {
            data_ = std::calloc(bytes, 1);
            if (!data_)
                throw std::bad_alloc();
            return;
        }
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE);
        data_ = p;
    }
    big_buffer(big_buffer&& other) noexcept : data_(other.data_), size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    big_buffer& operator=(big_buffer&& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    big_buffer(const big_buffer&) = delete;
    big_buffer& operator=(const big_buffer&) = delete;
    ~big_buffer()
    {
        if (!data_)
            return;
        if (size_ < MAP_THRESHOLD)
            std::free(data_);
        else
            munmap(data_, size_);
    }
    template <class T>
    T* as() const { return static_cast<T*>(data_); }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

constexpr uint32_t NO_STATE = UINT32_MAX;
constexpr uint16_t NO_COLUMN = UINT16_MAX;

constexpr uint8_t SEEN = 1;
constexpr uint8_t BAD = 2;
constexpr uint8_t COREACHED = 4;
constexpr uint8_t REACHED = 8;

// Compressed rows of one operand: the list of state q is
// [offsets[q], offsets[q+1]) of `targets` and `events`, sorted by event.
struct rows {
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> targets;
    std::vector<uint16_t> events;
};

void build_rows(const des& d, rows& r)
{
    r.offsets.assign(d.size() + 1, 0);
    for (size_t q = 0; q < d.size(); ++q)
        r.offsets[q + 1] = r.offsets[q] + d[q].transitions.size();
    r.targets.resize(r.offsets.back());
    r.events.resize(r.offsets.back());
    size_t k = 0;
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions) {
            r.targets[k] = static_cast<uint32_t>(t.target);
            r.events[k++] = t.event;
        }
}

// Reverse rows: the predecessors of q as (event, source), sorted by event
// then source; only uncontrollable events when `uncontrollable_only`.
void build_reverse_rows(const des& d, bool uncontrollable_only, rows& r)
{
    const size_t n = d.size();
    r.offsets.assign(n + 1, 0);
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            if (!uncontrollable_only || event_uncontrollable(t.event))
                ++r.offsets[static_cast<size_t>(t.target) + 1];
    for (size_t q = 0; q < n; ++q)
        r.offsets[q + 1] += r.offsets[q];
    std::vector<std::pair<uint16_t, uint32_t>> entries(r.offsets[n]);
    std::vector<uint64_t> cursor(r.offsets.begin(), r.offsets.end() - 1);
    for (size_t p = 0; p < n; ++p)
        for (const des_transition& t : d[p].transitions)
            if (!uncontrollable_only || event_uncontrollable(t.event))
                entries[cursor[static_cast<size_t>(t.target)]++] = {t.event, static_cast<uint32_t>(p)};
    // Sources arrive ascending; sorting each list by event keeps that order.
    for (size_t q = 0; q < n; ++q)
        std::stable_sort(entries.begin() + static_cast<ptrdiff_t>(r.offsets[q]),
                         entries.begin() + static_cast<ptrdiff_t>(r.offsets[q + 1]),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    r.targets.resize(entries.size());
    r.events.resize(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        r.events[k] = entries[k].first;
        r.targets[k] = entries[k].second;
    }
}

// Both operands in the forms the searches need.
struct operands {
    uint64_t n1 = 0, n2 = 0;
    rows plant, plant_back, plant_back_u, spec, spec_back, spec_back_u;
    std::vector<uint8_t> plant_marked, spec_marked;
    // Column of each plant transition's event in the specification index
    // (NO_COLUMN: the specification never uses it).
    std::vector<uint16_t> plant_column;
    // The plant's rows once more, each transition in one record with its
    // column, so a forward step reads one place (plant.offsets index them).
    struct step {
        uint32_t target;
        uint16_t event;
        uint16_t column;
    };
    std::vector<step> steps;
    // spec_next[x2 * columns + column]: the specification's successor, or
    // NO_STATE; empty when the index would be too large (binary search then).
    std::vector<uint32_t> spec_next;
    size_t columns = 0;
    // With the index, the specification's predecessors of y2 on a column:
    // spec_back_sources[spec_back_offsets[y2 * columns + column] .. +1), and
    // the column of each plant reverse entry.
    std::vector<uint64_t> spec_back_offsets;
    std::vector<uint32_t> spec_back_sources;
    std::vector<uint16_t> plant_back_column, plant_back_u_column;
};

void prepare_operands(const des& plant, const des& spec, bool no_index, operands& o)
{
    o.n1 = plant.size();
    o.n2 = spec.size();
    build_rows(plant, o.plant);
    build_rows(spec, o.spec);
    build_reverse_rows(plant, false, o.plant_back);
    build_reverse_rows(plant, true, o.plant_back_u);
    build_reverse_rows(spec, false, o.spec_back);
    build_reverse_rows(spec, true, o.spec_back_u);
    o.plant_marked.resize(plant.size());
    for (size_t q = 0; q < plant.size(); ++q)
        o.plant_marked[q] = plant[q].flags & STATE_MARKED;
    o.spec_marked.resize(spec.size());
    for (size_t q = 0; q < spec.size(); ++q)
        o.spec_marked[q] = spec[q].flags & STATE_MARKED;

    std::vector<uint16_t> column(65536, NO_COLUMN);
    std::vector<uint8_t> in_plant(65536, 0);
    for (uint16_t e : o.plant.events)
        in_plant[e] = 1;
    size_t columns = 0;
    for (uint16_t e : o.spec.events)
        if (in_plant[e] && column[e] == NO_COLUMN)
            column[e] = static_cast<uint16_t>(columns++);
    o.columns = columns;
    o.plant_column.resize(o.plant.events.size());
    for (size_t k = 0; k < o.plant.events.size(); ++k)
        o.plant_column[k] = column[o.plant.events[k]];
    o.steps.resize(o.plant.events.size());
    for (size_t k = 0; k < o.steps.size(); ++k)
        o.steps[k] = {o.plant.targets[k], o.plant.events[k], o.plant_column[k]};
    // The index costs 4 bytes per (state, shared event); take it while that
    // stays within a small multiple of the specification itself.
    const uint64_t cells = o.n2 * columns;
    if (!no_index && cells <= std::max<uint64_t>(uint64_t(1) << 22, 16 * (o.n2 + o.spec.events.size()))) {
        o.spec_next.assign(cells, NO_STATE);
        for (uint64_t x2 = 0; x2 < o.n2; ++x2)
            for (uint64_t k = o.spec.offsets[x2]; k < o.spec.offsets[x2 + 1]; ++k) {
                const uint16_t c = column[o.spec.events[k]];
                if (c != NO_COLUMN)
                    o.spec_next[x2 * columns + c] = o.spec.targets[k];
            }
        o.spec_back_offsets.assign(cells + 1, 0);
        for (uint64_t y2 = 0; y2 < o.n2; ++y2)
            for (uint64_t k = o.spec_back.offsets[y2]; k < o.spec_back.offsets[y2 + 1]; ++k) {
                const uint16_t c = column[o.spec_back.events[k]];
                if (c != NO_COLUMN)
                    ++o.spec_back_offsets[y2 * columns + c + 1];
            }
        for (uint64_t cell = 0; cell < cells; ++cell)
            o.spec_back_offsets[cell + 1] += o.spec_back_offsets[cell];
        o.spec_back_sources.resize(o.spec_back_offsets[cells]);
        std::vector<uint64_t> cursor(o.spec_back_offsets.begin(), o.spec_back_offsets.end() - 1);
        for (uint64_t y2 = 0; y2 < o.n2; ++y2)
            for (uint64_t k = o.spec_back.offsets[y2]; k < o.spec_back.offsets[y2 + 1]; ++k) {
                const uint16_t c = column[o.spec_back.events[k]];
                if (c != NO_COLUMN)
                    o.spec_back_sources[cursor[y2 * columns + c]++] = o.spec_back.targets[k];
            }
        o.plant_back_column.resize(o.plant_back.events.size());
        for (size_t k = 0; k < o.plant_back.events.size(); ++k)
            o.plant_back_column[k] = column[o.plant_back.events[k]];
        o.plant_back_u_column.resize(o.plant_back_u.events.size());
        for (size_t k = 0; k < o.plant_back_u.events.size(); ++k)
            o.plant_back_u_column[k] = column[o.plant_back_u.events[k]];
    }
}

// The specification's successor of x2 on the event of a plant step.
inline __attribute__((always_inline)) uint32_t spec_target(const operands& o, uint64_t x2, const operands::step& st)
{
    if (st.column == NO_COLUMN)
        return NO_STATE;
    if (!o.spec_next.empty())
        return o.spec_next[x2 * o.columns + st.column];
    const auto first = o.spec.events.begin() + static_cast<ptrdiff_t>(o.spec.offsets[x2]);
    const auto last = o.spec.events.begin() + static_cast<ptrdiff_t>(o.spec.offsets[x2 + 1]);
    const auto it = std::lower_bound(first, last, st.event);
    if (it == last || *it != st.event)
        return NO_STATE;
    return o.spec.targets[static_cast<size_t>(it - o.spec.events.begin())];
}

// Flags as four bit planes over the whole pair space, one per flag, so that
// each search touches only the planes it reads (discovery: SEEN alone).
struct dense_flags {
    static constexpr int PLANES = 4;
    big_buffer buffers[PLANES];
    uint64_t* planes[PLANES] = {};
    uint64_t words = 0;

    explicit dense_flags(uint64_t pairs) : words(pairs / 64 + 1)
    {
        for (int k = 0; k < PLANES; ++k) {
            buffers[k] = big_buffer(words * sizeof(uint64_t));
            planes[k] = buffers[k].as<uint64_t>();
        }
    }
    static int plane_of(uint8_t f) { return __builtin_ctz(f); }
    // The flags of `mask` that c carries (a constant mask reads only its planes).
    uint8_t get(uint64_t c, uint8_t mask) const
    {
        uint8_t f = 0;
        for (int k = 0; k < PLANES; ++k)
            if (mask & (1 << k))
                f |= static_cast<uint8_t>(((planes[k][c >> 6] >> (c & 63)) & 1) << k);
        return f;
    }
    void set(uint64_t c, uint8_t f)
    {
        for (int k = 0; k < PLANES; ++k)
            if (f & (1 << k))
                planes[k][c >> 6] |= uint64_t(1) << (c & 63);
    }
    // Mark seen; true when the pair was new.
    bool insert(uint64_t c)
    {
        uint64_t& w = planes[0][c >> 6];
        const uint64_t bit = uint64_t(1) << (c & 63);
        if (w & bit)
            return false;
        w |= bit;
        return true;
    }
    void prefetch(uint64_t c, uint8_t f) const { __builtin_prefetch(&planes[plane_of(f)][c >> 6]); }
    // visit(c) for every pair carrying `f` when its word is read, in code order.
    template <class Visit>
    void sweep(uint8_t f, Visit visit) const
    {
        const uint64_t* plane = planes[plane_of(f)];
        for (uint64_t w = 0; w < words; ++w)
            for (uint64_t bits = plane[w]; bits != 0; bits &= bits - 1)
                visit(w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits)));
    }
    // Clear flag `f` everywhere; words already clear are not written, so
    // untouched pages stay uncommitted.
    void clear_all(uint8_t f)
    {
        uint64_t* plane = planes[plane_of(f)];
        for (uint64_t w = 0; w < words; ++w)
            if (plane[w] != 0)
                plane[w] = 0;
    }
};

// Flags of the seen pairs in an open-addressing hash. A slot holds
// ((code + 1) << 4) | flags; 0 is empty. Grown at half load.
struct hashed_flags {
    std::vector<uint64_t> slots;
    uint64_t used = 0;

    explicit hashed_flags(uint64_t) : slots(1024, 0) {}
    static uint64_t mix(uint64_t x)
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        return x;
    }
    // The slot of `c`, or of the empty place where it would go.
    size_t place(uint64_t c) const
    {
        const uint64_t mask = slots.size() - 1;
        const uint64_t key = c + 1;
        size_t h = mix(c) & mask;
        while (slots[h] != 0 && (slots[h] >> 4) != key)
            h = (h + 1) & mask;
        return h;
    }
    uint8_t get(uint64_t c, uint8_t mask) const { return slots[place(c)] & mask; }
    void set(uint64_t c, uint8_t f)
    {
        uint64_t& s = slots[place(c)];
        if (s != 0)
            s |= f;
    }
    bool insert(uint64_t c)
    {
        size_t h = place(c);
        if (slots[h] != 0)
            return false;
        if ((used + 1) * 2 > slots.size()) {
            grow();
            h = place(c);
        }
        slots[h] = ((c + 1) << 4) | SEEN;
        ++used;
        return true;
    }
    void prefetch(uint64_t c, uint8_t) const { __builtin_prefetch(&slots[mix(c) & (slots.size() - 1)]); }
    template <class Visit>
    void sweep(uint8_t f, Visit visit) const
    {
        for (size_t h = 0; h < slots.size(); ++h)
            if (slots[h] & f)
                visit((slots[h] >> 4) - 1);
    }
    void clear_all(uint8_t f)
    {
        for (uint64_t& s : slots)
            s &= ~static_cast<uint64_t>(f);
    }
    void grow()
    {
        std::vector<uint64_t> old(slots.size() * 2, 0);
        old.swap(slots);
        const uint64_t mask = slots.size() - 1;
        for (uint64_t s : old) {
            if (s == 0)
                continue;
            size_t h = mix((s >> 4) - 1) & mask;
            while (slots[h] != 0)
                h = (h + 1) & mask;
            slots[h] = s;
        }
    }
};

// The index of each supervisor pair in the result, by pair code.
template <class Code>
struct survivor_index {
    struct slot {
        Code code;
        uint32_t index;
    };
    std::vector<slot> slots;
    static constexpr Code EMPTY = static_cast<Code>(-1);

    explicit survivor_index(size_t count)
    {
        size_t size = 16;
        while (size < count * 2)
            size *= 2;
        slots.assign(size, slot{EMPTY, 0});
    }
    void add(Code c, uint32_t index)
    {
        const size_t mask = slots.size() - 1;
        size_t h = hashed_flags::mix(c) & mask;
        while (slots[h].code != EMPTY)
            h = (h + 1) & mask;
        slots[h] = {c, index};
    }
    // NO_STATE when `c` is not a supervisor pair.
    uint32_t find(Code c) const
    {
        const size_t mask = slots.size() - 1;
        size_t h = hashed_flags::mix(c) & mask;
        for (;;) {
            if (slots[h].code == c)
                return slots[h].index;
            if (slots[h].code == EMPTY)
                return NO_STATE;
            h = (h + 1) & mask;
        }
    }
};

// An append-only list in chunks of doubling size up to a cap (chunk k holds
// 2^(FIRST_BITS + min(k, CAP))) entries): growing never copies, so the peak
// is the list itself (a doubling vector would briefly hold it three times),
// small lists stay small, and the address space reserved beyond the entries
// stays below one capped chunk.
template <class Code>
class chunked_list {
public:
    static constexpr size_t FIRST_BITS = 10;
    static constexpr size_t CAP = 16;  // chunks of at most 2^26 entries

    size_t size() const { return size_; }
    Code operator[](size_t i) const
    {
        size_t k, offset;
        locate(i, k, offset);
        return starts_[k][offset];
    }
    void push_back(Code c)
    {
        if (size_ == capacity_) {
            const size_t k = chunks_.size();
            const size_t entries = size_t(1) << (FIRST_BITS + std::min(k, CAP));
            chunks_.emplace_back(entries * sizeof(Code));
            starts_.push_back(chunks_.back().template as<Code>());
            last_ = starts_.back() - capacity_;
            capacity_ += entries;
        }
        last_[size_++] = c;
    }
    void clear()
    {
        std::vector<big_buffer>().swap(chunks_);
        std::vector<Code*>().swap(starts_);
        size_ = capacity_ = 0;
        last_ = nullptr;
    }

private:
    // Entries before chunk k, for k <= CAP: 2^FIRST_BITS * (2^k - 1).
    static constexpr size_t doubling_end = ((size_t(1) << CAP) - 1) << FIRST_BITS;
    static void locate(size_t i, size_t& k, size_t& offset)
    {
        if (i < doubling_end) {
            k = 63 - static_cast<size_t>(__builtin_clzll((i >> FIRST_BITS) + 1));
            offset = i - (((size_t(1) << k) - 1) << FIRST_BITS);
        } else {
            const size_t j = i - doubling_end;
            k = CAP + (j >> (FIRST_BITS + CAP));
            offset = j & ((size_t(1) << (FIRST_BITS + CAP)) - 1);
        }
    }

    std::vector<big_buffer> chunks_;
    std::vector<Code*> starts_;
    size_t size_ = 0, capacity_ = 0;
    Code* last_ = nullptr;  // the last chunk, offset so that last_[i] is entry i
};

template <class Flags, class Code>
class implicit_supcon {
public:
    // `threads` workers build the product once it has `parallel_start`
    // states, in batches of at least `min_batch` states (smaller ones are
    // done alone).
    implicit_supcon(const operands& o, uint64_t pairs, size_t threads, size_t parallel_start, size_t min_batch)
        : o_(o), flags_(pairs), threads_(threads), parallel_start_(parallel_start), min_batch_(min_batch)
    {
    }

    // Returns the number of fixpoint rounds; `supervisor` gets the result.
    int run(des& supervisor)
    {
        discover();
        int rounds = 0;
        uint64_t previous = codes_.size();
        for (;;) {
            ++rounds;
            core_trace("SHAVE1 %ld %ld", static_cast<long>(previous), static_cast<long>(codes_.size() - bad_));
            previous = codes_.size() - bad_;
            if (flags_.get(0, BAD))
                break;
            if (!drop_blocking())
                break;
        }
        des result;
        if (!flags_.get(0, BAD)) {
            reach_good();
            write_result(result);
        }
        supervisor.swap(result);
        return rounds;
    }

private:
    const operands& o_;
    Flags flags_;
    size_t threads_, parallel_start_, min_batch_;
    struct alignas(64) share {
        std::vector<Code> candidates, bad;
        std::vector<uint8_t> fresh;                       // per candidate: new pair
        std::vector<std::vector<uint32_t>> owned;         // per owner: candidate positions
        std::vector<std::vector<Code>> owned_bad;         // per owner: bad pairs
        std::exception_ptr failure;
    };
    std::vector<share> shares_;  // the workers' lists, reused by every batch
    chunked_list<Code> codes_;  // the product: pair codes in discovery order
    uint64_t bad_ = 0;         // pairs flagged BAD
    std::vector<Code> stack_;

    bool live(uint64_t c) const { return flags_.get(c, SEEN | BAD) == SEEN; }
    // The plant and specification states of a pair; 32-bit codes divide in
    // 32 bits, which is several times faster.
    void split(uint64_t c, uint64_t& x1, uint64_t& x2) const
    {
        if constexpr (sizeof(Code) == 4) {
            const uint32_t c32 = static_cast<uint32_t>(c), n32 = static_cast<uint32_t>(o_.n1);
            x1 = c32 % n32;
            x2 = c32 / n32;
        } else {
            x1 = c % o_.n1;
            x2 = c / o_.n1;
        }
    }
    bool marked(uint64_t c) const
    {
        uint64_t x1, x2;
        split(c, x1, x2);
        return o_.plant_marked[x1] && o_.spec_marked[x2];
    }

    // Breadth-first numbering of the reachable pairs; a pair whose plant
    // state allows an uncontrollable event the specification does not is
    // bad at once, and its badness is spread afterwards. The successors of
    // the next few states are worked out ahead, with their flag words being
    // fetched, so the cache misses of several states overlap.
    void discover()
    {
        constexpr size_t AHEAD = 8;
        struct expansion {
            bool bad = false;
            std::vector<Code> successors;
        };
        expansion ring[AHEAD];
        auto expand = [&](size_t i) {
            expansion& x = ring[i % AHEAD];
            x.bad = false;
            x.successors.clear();
            uint64_t x1, x2;
            split(codes_[i], x1, x2);
            flags_.prefetch(codes_[i], BAD);
            for (uint64_t k = o_.plant.offsets[x1]; k < o_.plant.offsets[x1 + 1]; ++k) {
                const operands::step& st = o_.steps[k];
                const uint32_t t2 = spec_target(o_, x2, st);
                if (t2 == NO_STATE) {
                    x.bad = x.bad || event_uncontrollable(st.event);
                    continue;
                }
                const uint64_t t = st.target + o_.n1 * t2;
                flags_.prefetch(t, SEEN);
                x.successors.push_back(static_cast<Code>(t));
            }
        };
        codes_.push_back(0);
        flags_.insert(0);
        // Alone, run the pipeline to the end; with workers, hand the pending
        // states over in batches once the product is large enough.
        size_t expanded = 0, i = 0;
        bool hand_over = false;
        for (; i < codes_.size(); ++i) {
            hand_over = hand_over || (threads_ > 1 && codes_.size() >= parallel_start_);
            for (; !hand_over && expanded < codes_.size() && expanded <= i + AHEAD - 1; ++expanded) {
                // The plant row of the state expanded next round, fetched now.
                if (expanded + AHEAD < codes_.size()) {
                    uint64_t y1, y2;
                    split(codes_[expanded + AHEAD], y1, y2);
                    __builtin_prefetch(&o_.steps[o_.plant.offsets[y1]]);
                }
                expand(expanded);
            }
            if (i == expanded)
                break;  // handing over: every expanded state is inserted
            const expansion& x = ring[i % AHEAD];
            for (const Code t : x.successors)
                if (flags_.insert(t))
                    codes_.push_back(t);
            if (x.bad) {
                flags_.set(codes_[i], BAD);
                ++bad_;
            }
        }
        while (i < codes_.size()) {
            const size_t to = std::min(codes_.size(), i + MAX_BATCH);
            if (to - i < min_batch_)
                sequential_batch(i, to);
            else
                parallel_batch(i, to);
            i = to;
        }
        std::vector<share>().swap(shares_);
        // Spread only after the search: the predecessors must all be seen.
        // Any order gives the same bad set.
        flags_.sweep(BAD, [&](uint64_t c) { spread_bad(c); });
    }

    // Batches: the states [from, to) are expanded and their new successors
    // appended in (state, event) order, which is the order one search in
    // state order gives, since every pair seen before the batch is refused
    // by the insert either way.
    static constexpr size_t MAX_BATCH = size_t(1) << 22;  // bounds the candidates held

    // Successors of c not seen so far go to `candidates`; true when c is bad
    // at once. Reads the flags only, so workers may run it side by side.
    bool expand_unseen(uint64_t c, std::vector<Code>& candidates) const
    {
        uint64_t x1, x2;
        split(c, x1, x2);
        bool bad = false;
        for (uint64_t k = o_.plant.offsets[x1]; k < o_.plant.offsets[x1 + 1]; ++k) {
            const operands::step& st = o_.steps[k];
            const uint32_t t2 = spec_target(o_, x2, st);
            if (t2 == NO_STATE) {
                bad = bad || event_uncontrollable(st.event);
                continue;
            }
            const uint64_t t = st.target + o_.n1 * t2;
            if (!flags_.get(t, SEEN))
                candidates.push_back(static_cast<Code>(t));
        }
        return bad;
    }

    void sequential_batch(size_t from, size_t to)
    {
        std::vector<Code> candidates;
        for (size_t i = from; i < to; ++i) {
            candidates.clear();
            const Code c = codes_[i];
            if (expand_unseen(c, candidates)) {
                flags_.set(c, BAD);
                ++bad_;
            }
            for (const Code t : candidates)
                if (flags_.insert(t))
                    codes_.push_back(t);
        }
    }

    // The workers expand contiguous shares of the batch into lists of their
    // own and share nothing else; the lists are then inserted in share order.
    // With dense flags each worker also owns a range of flag words: it
    // inserts the candidates that fall there, in order, and notes which were
    // new, so no two workers ever write one word; the new ones are then
    // appended in order. A failure in one worker (out of memory) stops the
    // others and is raised here once all are joined.

    void parallel_batch(size_t from, size_t to)
    {
        constexpr bool by_owner = std::is_same_v<Flags, dense_flags>;
        const size_t workers = threads_;
        // Owners take ranges of 2^shift flag words, at most `workers` of them.
        unsigned shift = 0;
        if constexpr (by_owner)
            while (((flags_.words - 1) >> shift) >= workers)
                ++shift;
        // The shares live as long as the search: their lists keep their
        // capacity from batch to batch, since fresh memory costs page faults
        // that the threads would queue on.
        std::vector<share>& shares = shares_;
        shares.resize(workers);
        std::atomic<bool> stop{false};
        auto expand_share = [&](size_t w) {
            share& sh = shares[w];
            try {
                std::vector<Code>& candidates = sh.candidates;
                std::vector<Code>& bad = sh.bad;
                candidates.clear();
                bad.clear();
                const size_t per = (to - from + workers - 1) / workers;
                const size_t lo = std::min(to, from + w * per), hi = std::min(to, lo + per);
                for (size_t i = lo; i < hi; ++i) {
                    if ((i & 1023) == 0 && stop.load(std::memory_order_relaxed))
                        return;
                    const Code c = codes_[i];
                    if (expand_unseen(c, candidates))
                        bad.push_back(c);
                }
                if constexpr (by_owner) {
                    sh.owned.resize(workers);
                    sh.owned_bad.resize(workers);
                    for (size_t v = 0; v < workers; ++v) {
                        sh.owned[v].clear();
                        sh.owned_bad[v].clear();
                    }
                    for (size_t j = 0; j < candidates.size(); ++j)
                        sh.owned[(static_cast<uint64_t>(candidates[j]) >> 6) >> shift].push_back(static_cast<uint32_t>(j));
                    for (const Code c : bad)
                        sh.owned_bad[(static_cast<uint64_t>(c) >> 6) >> shift].push_back(c);
                    sh.fresh.assign(candidates.size(), 0);
                }
            } catch (...) {
                sh.failure = std::current_exception();
                stop = true;
            }
        };
        run_workers(workers, expand_share);
        for (share& sh : shares)
            if (sh.failure)
                std::rethrow_exception(sh.failure);
        if constexpr (by_owner) {
            auto insert_owned = [&](size_t v) {
                for (share& sh : shares) {
                    for (const uint32_t j : sh.owned[v])
                        if (flags_.insert(sh.candidates[j]))
                            sh.fresh[j] = 1;
                    for (const Code c : sh.owned_bad[v])
                        flags_.set(c, BAD);
                }
            };
            run_workers(workers, insert_owned);
            for (share& sh : shares) {
                for (size_t j = 0; j < sh.candidates.size(); ++j)
                    if (sh.fresh[j])
                        codes_.push_back(sh.candidates[j]);
                bad_ += sh.bad.size();
            }
        } else {
            for (share& sh : shares) {
                for (const Code t : sh.candidates)
                    if (flags_.insert(t))
                        codes_.push_back(t);
                for (const Code c : sh.bad)
                    flags_.set(c, BAD);
                bad_ += sh.bad.size();
            }
        }
    }

    // work(v) for v = 0 .. n-1, v = 0 on this thread; joined before return.
    // `work` catches its own failures. A thread that cannot be started (no
    // room for its stack) leaves its share, and the later ones, to this
    // thread: slower, never a different result.
    template <class Work>
    static void run_workers(size_t n, Work& work)
    {
        std::vector<std::thread> pool;
        size_t started = 1;
        try {
            pool.reserve(n);
            for (; started < n; ++started)
                pool.emplace_back([&work, v = started] { work(v); });
        } catch (...) {
        }
        work(0);
        for (size_t v = started; v < n; ++v)
            work(v);
        for (std::thread& t : pool)
            t.join();
    }

    // Call visit(p) for every predecessor p of pair c whose pair of operand
    // states is joined by one event (over uncontrollable events only when
    // `uncontrollable`); p may be unseen.
    template <class Visit>
    void predecessors(uint64_t c, bool uncontrollable, Visit visit)
    {
        uint64_t y1, y2;
        split(c, y1, y2);
        const rows& back1 = uncontrollable ? o_.plant_back_u : o_.plant_back;
        if (!o_.spec_back_offsets.empty()) {
            const std::vector<uint16_t>& columns = uncontrollable ? o_.plant_back_u_column : o_.plant_back_column;
            const uint64_t base = y2 * o_.columns;
            for (uint64_t a = back1.offsets[y1]; a < back1.offsets[y1 + 1]; ++a) {
                const uint16_t col = columns[a];
                if (col == NO_COLUMN)
                    continue;
                const uint64_t from = o_.spec_back_offsets[base + col], to = o_.spec_back_offsets[base + col + 1];
                for (uint64_t k = from; k < to; ++k)
                    visit(back1.targets[a] + o_.n1 * o_.spec_back_sources[k]);
            }
            return;
        }
        // Without the index: merge the two reverse rows on their events.
        const rows& back2 = uncontrollable ? o_.spec_back_u : o_.spec_back;
        uint64_t a = back1.offsets[y1];
        const uint64_t a_end = back1.offsets[y1 + 1];
        uint64_t b = back2.offsets[y2];
        const uint64_t b_end = back2.offsets[y2 + 1];
        while (a < a_end && b < b_end) {
            const uint16_t e1 = back1.events[a], e2 = back2.events[b];
            if (e1 < e2) {
                ++a;
            } else if (e1 > e2) {
                ++b;
            } else {
                uint64_t b_run = b;
                while (b_run < b_end && back2.events[b_run] == e1)
                    ++b_run;
                for (; a < a_end && back1.events[a] == e1; ++a)
                    for (uint64_t k = b; k < b_run; ++k)
                        visit(back1.targets[a] + o_.n1 * back2.targets[k]);
                b = b_run;
            }
        }
    }

    // Every live pair with an uncontrollable transition into a bad pair is
    // bad; `c` is bad already. True when a pair it made bad was coreached.
    bool spread_bad(uint64_t c)
    {
        bool coreached_lost = false;
        stack_.push_back(static_cast<Code>(c));
        while (!stack_.empty()) {
            const uint64_t q = stack_.back();
            stack_.pop_back();
            predecessors(q, true, [&](uint64_t p) {
                const uint8_t f = flags_.get(p, SEEN | BAD | COREACHED);
                if ((f & (SEEN | BAD)) == SEEN) {
                    coreached_lost = coreached_lost || (f & COREACHED);
                    flags_.set(p, BAD);
                    ++bad_;
                    stack_.push_back(static_cast<Code>(p));
                }
            });
        }
        return coreached_lost;
    }

    // One coreach over the live pairs; the live pairs that cannot reach
    // marking become bad, with their badness spread. True when the spread
    // reached a coreached pair, so that coreachability must be redone.
    bool drop_blocking()
    {
        flags_.sweep(SEEN, [&](uint64_t c) {
            if (!marked(c) || flags_.get(c, BAD | COREACHED) != 0)
                return;
            flags_.set(c, COREACHED);
            stack_.push_back(static_cast<Code>(c));
            while (!stack_.empty()) {
                const uint64_t q = stack_.back();
                stack_.pop_back();
                predecessors(q, false, [&](uint64_t p) {
                    if (flags_.get(p, SEEN | BAD | COREACHED) == SEEN) {
                        flags_.set(p, COREACHED);
                        stack_.push_back(static_cast<Code>(p));
                    }
                });
            }
        });
        // The blocking pairs become BAD | COREACHED for the moment, which no
        // other pair is: that tells them apart from the pairs bad before.
        flags_.sweep(SEEN, [&](uint64_t c) {
            if (flags_.get(c, BAD | COREACHED) == 0) {
                flags_.set(c, BAD | COREACHED);
                ++bad_;
            }
        });
        bool coreached_lost = false;
        flags_.sweep(COREACHED, [&](uint64_t c) {
            if (flags_.get(c, BAD))
                coreached_lost = spread_bad(c) || coreached_lost;
        });
        flags_.clear_all(COREACHED);
        return coreached_lost;
    }

    // REACHED on the live pairs reachable from (0, 0) through live pairs.
    void reach_good()
    {
        flags_.set(0, REACHED);
        stack_.push_back(0);
        while (!stack_.empty()) {
            const uint64_t c = stack_.back();
            stack_.pop_back();
            uint64_t x1, x2;
            split(c, x1, x2);
            for (uint64_t k = o_.plant.offsets[x1]; k < o_.plant.offsets[x1 + 1]; ++k) {
                const operands::step& st = o_.steps[k];
                const uint32_t t2 = spec_target(o_, x2, st);
                if (t2 == NO_STATE)
                    continue;
                const uint64_t t = st.target + o_.n1 * t2;
                if (flags_.get(t, BAD | REACHED) == 0) {
                    flags_.set(t, REACHED);
                    stack_.push_back(static_cast<Code>(t));
                }
            }
        }
        std::vector<Code>().swap(stack_);
    }

    // The reached pairs in product order become states 0, 1, ...
    void write_result(des& result)
    {
        std::vector<Code> kept;
        for (size_t i = 0; i < codes_.size(); ++i)
            if (flags_.get(codes_[i], REACHED))
                kept.push_back(codes_[i]);
        codes_.clear();
        if (kept.size() >= NO_STATE)
            throw std::bad_alloc();
        survivor_index<Code> index(kept.size());
        for (size_t j = 0; j < kept.size(); ++j)
            index.add(kept[j], static_cast<uint32_t>(j));
        result.resize(kept.size());
        std::vector<des_transition> list;
        for (size_t j = 0; j < kept.size(); ++j) {
            const uint64_t c = kept[j];
            uint64_t x1, x2;
            split(c, x1, x2);
            list.clear();
            for (uint64_t k = o_.plant.offsets[x1]; k < o_.plant.offsets[x1 + 1]; ++k) {
                const operands::step& st = o_.steps[k];
                const uint32_t t2 = spec_target(o_, x2, st);
                if (t2 == NO_STATE)
                    continue;
                const uint32_t to = index.find(static_cast<Code>(st.target + o_.n1 * t2));
                if (to != NO_STATE)
                    list.push_back({to, st.event});
            }
            des_state& s = result[j];
            s.transitions.assign(list.begin(), list.end());
            s.flags = static_cast<uint8_t>((marked(c) ? STATE_MARKED : 0) | STATE_REACHED | STATE_COREACHED);
        }
    }
};

// Dense flags cost N1*N2/2 bytes of address space, committed only where
// pairs are met; above this many pairs the hash is used.
constexpr uint64_t DENSE_PAIR_LIMIT = uint64_t(1) << 31;

// Workers join in once the product passes this many states, in batches of
// at least this many; forced thread counts (tests) start at once, with
// batches small enough that modest products are built by several threads.
constexpr size_t PARALLEL_START = 1000000;
constexpr size_t PARALLEL_MIN_BATCH = 4096;

template <class Code>
int run_with_code(const operands& o, uint64_t pairs, const implicit_supcon_options& options, des& result)
{
    const bool dense = options.flags == pair_flags_kind::dense ||
                       (options.flags == pair_flags_kind::automatic && pairs <= DENSE_PAIR_LIMIT);
    const bool forced = options.threads > 0;
    const size_t threads = forced ? static_cast<size_t>(options.threads)
                                  : std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t start = forced ? 1 : PARALLEL_START, min_batch = forced ? 256 : PARALLEL_MIN_BATCH;
    if (dense)
        return implicit_supcon<dense_flags, Code>(o, pairs, threads, start, min_batch).run(result);
    return implicit_supcon<hashed_flags, Code>(o, pairs, threads, start, min_batch).run(result);
}

}  // namespace

bool des_deterministic(const des& d)
{
    for (const des_state& s : d)
        for (size_t k = 1; k < s.transitions.size(); ++k)
            if (s.transitions[k].event == s.transitions[k - 1].event)
                return false;
    return true;
}

bool supcon_implicit(const des& plant, const des& spec, des& supervisor, int* rounds,
                     const implicit_supcon_options& options)
{
    if (plant.size() >= NO_STATE || spec.size() >= NO_STATE)
        return false;
    if (!des_deterministic(plant) || !des_deterministic(spec))
        return false;
    uint64_t pairs = 0;
    // The hashed flags keep the code in 60 bits.
    if (__builtin_mul_overflow(static_cast<uint64_t>(plant.size()), static_cast<uint64_t>(spec.size()), &pairs) ||
        pairs >= (uint64_t(1) << 59))
        return false;
    if (pairs == 0) {
        free_des(supervisor);
        if (rounds)
            *rounds = 0;
        return true;
    }
    operands o;
    prepare_operands(plant, spec, options.no_spec_index, o);
    des result;
    // Below 2^32 pairs every code, and the index's empty mark, fit 32 bits.
    const int n = (!options.wide_codes && pairs < (uint64_t(1) << 32))
                      ? run_with_code<uint32_t>(o, pairs, options, result)
                      : run_with_code<uint64_t>(o, pairs, options, result);
    supervisor.swap(result);
    if (rounds)
        *rounds = n;
    return true;
}
