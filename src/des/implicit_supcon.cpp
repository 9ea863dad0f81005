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
//
// Every search after the numbering computes a set, and the result is read
// off the sets in product order, so the order in which a search visits its
// pairs never shows: the searches go frontier by frontier, and on a large
// product several workers share each frontier, claiming pairs with an atomic
// OR on the flag words (only the worker that sets a bit goes on from the pair).
#include "des/implicit_supcon.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "des/core_hooks.h"
#include "des/products.h"
#include "des/reverse_graph.h"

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
// then source, over the transitions `keep` holds.
template <class Keep>
void build_reverse_rows(const des& d, Keep keep, rows& r)
{
    const reverse_graph_of<reverse_edge_32> g = build_reverse_edges_32(d, true, keep);
    r.offsets.assign(g.offsets.begin(), g.offsets.end());
    r.targets.resize(g.entries.size());
    r.events.resize(g.entries.size());
    for (size_t k = 0; k < g.entries.size(); ++k) {
        r.targets[k] = g.entries[k].source;
        r.events[k] = g.entries[k].event;
    }
}

// Both operands in the forms the searches need.
struct operands {
    uint64_t n1 = 0, n2 = 0;
    rows plant, plant_back, plant_back_u, spec, spec_back, spec_back_u;
    std::vector<uint8_t> plant_marked, spec_marked;
    // Columns number the events the two operands share; an event the
    // specification never uses has column `columns`.
    size_t columns = 0;
    // The plant's rows once more, each transition in one record with its
    // column, so a forward step reads one place (plant.offsets index them);
    // and the uncontrollable ones alone (indexed by u_offsets).
    struct step {
        uint32_t target;
        uint16_t event;
        uint16_t column;
    };
    std::vector<step> steps, u_steps;
    std::vector<uint64_t> u_offsets;
    // spec_next[x2 * (columns + 1) + column]: the specification's successor,
    // or NO_STATE (always in the last column); empty when the index would be
    // too large (binary search then).
    std::vector<uint32_t> spec_next;
    // With the index, the specification's predecessors of y2 on a column:
    // spec_back_sources[spec_back_offsets[y2 * columns + column] .. +1), and
    // the column of each plant reverse entry (NO_COLUMN: not shared).
    std::vector<uint64_t> spec_back_offsets;
    std::vector<uint32_t> spec_back_sources;
    std::vector<uint16_t> plant_back_column, plant_back_u_column;

    bool indexed() const { return !spec_next.empty(); }
};

void prepare_operands(const des& plant, const des& spec, bool no_index, operands& o)
{
    o.n1 = plant.size();
    o.n2 = spec.size();
    build_rows(plant, o.plant);
    build_rows(spec, o.spec);
    build_reverse_rows(plant, keep_all_transitions{}, o.plant_back);
    build_reverse_rows(plant, keep_uncontrollable_transitions{}, o.plant_back_u);
    build_reverse_rows(spec, keep_all_transitions{}, o.spec_back);
    build_reverse_rows(spec, keep_uncontrollable_transitions{}, o.spec_back_u);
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
    const uint16_t absent = static_cast<uint16_t>(columns);
    o.steps.resize(o.plant.events.size());
    o.u_offsets.assign(o.n1 + 1, 0);
    for (uint64_t x1 = 0; x1 < o.n1; ++x1) {
        for (uint64_t k = o.plant.offsets[x1]; k < o.plant.offsets[x1 + 1]; ++k) {
            const uint16_t e = o.plant.events[k];
            o.steps[k] = {o.plant.targets[k], e, column[e] == NO_COLUMN ? absent : column[e]};
            if (event_uncontrollable(e))
                o.u_steps.push_back(o.steps[k]);
        }
        o.u_offsets[x1 + 1] = o.u_steps.size();
    }
    // The index costs 4 bytes per (state, shared event); take it while that
    // stays within a small multiple of the specification itself.
    const uint64_t cells = o.n2 * columns;
    if (no_index || cells > std::max<uint64_t>(uint64_t(1) << 22, 16 * (o.n2 + o.spec.events.size())))
        return;
    const uint64_t stride = columns + 1;
    o.spec_next.assign(o.n2 * stride, NO_STATE);
    for (uint64_t x2 = 0; x2 < o.n2; ++x2)
        for (uint64_t k = o.spec.offsets[x2]; k < o.spec.offsets[x2 + 1]; ++k) {
            const uint16_t c = column[o.spec.events[k]];
            if (c != NO_COLUMN)
                o.spec_next[x2 * stride + c] = o.spec.targets[k];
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

// The specification's successor of x2 on the event of a plant step, without
// the index: a search of x2's row.
uint32_t spec_target_searched(const operands& o, uint64_t x2, const operands::step& st)
{
    if (st.column == o.columns)
        return NO_STATE;
    const auto first = o.spec.events.begin() + static_cast<ptrdiff_t>(o.spec.offsets[x2]);
    const auto last = o.spec.events.begin() + static_cast<ptrdiff_t>(o.spec.offsets[x2 + 1]);
    const auto it = std::lower_bound(first, last, st.event);
    if (it == last || *it != st.event)
        return NO_STATE;
    return o.spec.targets[static_cast<size_t>(it - o.spec.events.begin())];
}

// visit(target pair, event) for every product transition out of (x1, x2);
// visit_blocked(event) for every plant event the specification refuses there.
template <class Step, class Blocked>
inline __attribute__((always_inline)) void for_each_successor(const operands& o, uint64_t x1, uint64_t x2,
                                                              bool uncontrollable_only, Step visit,
                                                              Blocked visit_blocked)
{
    const operands::step* s = uncontrollable_only ? o.u_steps.data() + o.u_offsets[x1] : o.steps.data() + o.plant.offsets[x1];
    const operands::step* end =
        uncontrollable_only ? o.u_steps.data() + o.u_offsets[x1 + 1] : o.steps.data() + o.plant.offsets[x1 + 1];
    if (o.indexed()) {
        const uint32_t* next = o.spec_next.data() + x2 * (o.columns + 1);
        for (; s != end; ++s) {
            const uint32_t t2 = next[s->column];
            if (t2 == NO_STATE)
                visit_blocked(s->event);
            else
                visit(s->target + o.n1 * t2, s->event);
        }
        return;
    }
    for (; s != end; ++s) {
        const uint32_t t2 = spec_target_searched(o, x2, *s);
        if (t2 == NO_STATE)
            visit_blocked(s->event);
        else
            visit(s->target + o.n1 * t2, s->event);
    }
}

// Flags as four bit planes over the whole pair space, one per flag, so that
// each search touches only the planes it reads (discovery: SEEN alone).
// `Shared` accesses are atomic, for searches that workers run side by side.
struct dense_flags {
    static constexpr int PLANES = 4;
    static constexpr bool can_share = true;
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
    template <bool Shared>
    static uint64_t load(const uint64_t& w)
    {
        if constexpr (Shared)
            return std::atomic_ref<const uint64_t>(w).load(std::memory_order_relaxed);
        else
            return w;
    }
    // The flags of `mask` that c carries (a constant mask reads only its planes).
    template <bool Shared = false>
    uint8_t get(uint64_t c, uint8_t mask) const
    {
        uint8_t f = 0;
        for (int k = 0; k < PLANES; ++k)
            if (mask & (1 << k))
                f |= static_cast<uint8_t>(((load<Shared>(planes[k][c >> 6]) >> (c & 63)) & 1) << k);
        return f;
    }
    // Set the one flag `f` on c; true when it was not set before (with
    // `Shared`, true for exactly one of the workers setting it).
    template <bool Shared = false>
    bool claim(uint64_t c, uint8_t f)
    {
        uint64_t& w = planes[plane_of(f)][c >> 6];
        const uint64_t bit = uint64_t(1) << (c & 63);
        if constexpr (Shared) {
            std::atomic_ref<uint64_t> a(w);
            if (a.load(std::memory_order_relaxed) & bit)
                return false;
            return (a.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
        } else {
            if (w & bit)
                return false;
            w |= bit;
            return true;
        }
    }
    void prefetch(uint64_t c, uint8_t f) const { __builtin_prefetch(&planes[plane_of(f)][c >> 6]); }
    // Pieces for the sweeps: `parts` ranges of whole words.
    uint64_t part_begin(size_t part, size_t parts) const { return words * part / parts; }
    // visit(c) for every pair of the words [part_begin(part), part_begin(part + 1))
    // that carries every flag of `have` and none of `lack`, in code order.
    // Each word is read once, before its pairs are visited.
    template <class Visit>
    void sweep(uint8_t have, uint8_t lack, size_t part, size_t parts, Visit visit) const
    {
        const uint64_t from = part_begin(part, parts), to = part_begin(part + 1, parts);
        for (uint64_t w = from; w < to; ++w) {
            uint64_t bits = ~uint64_t(0);
            for (int k = 0; k < PLANES; ++k) {
                if (have & (1 << k))
                    bits &= planes[k][w];
                if (lack & (1 << k))
                    bits &= ~planes[k][w];
            }
            for (; bits != 0; bits &= bits - 1)
                visit(w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits)));
        }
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
// ((code + 1) << 4) | flags; 0 is empty. Grown at half load. One worker only.
struct hashed_flags {
    static constexpr bool can_share = false;
    std::vector<uint64_t> slots;
    uint64_t used = 0;

    explicit hashed_flags(uint64_t) : slots(1024, 0) {}
    // The slot of `c`, or of the empty place where it would go.
    size_t place(uint64_t c) const
    {
        const uint64_t mask = slots.size() - 1;
        const uint64_t key = c + 1;
        size_t h = mix_code(c) & mask;
        while (slots[h] != 0 && (slots[h] >> 4) != key)
            h = (h + 1) & mask;
        return h;
    }
    template <bool Shared = false>
    uint8_t get(uint64_t c, uint8_t mask) const { return slots[place(c)] & mask; }
    // Set flag `f` on c, which is SEEN, or insert c when f is SEEN; true
    // when the flag was not set before.
    template <bool Shared = false>
    bool claim(uint64_t c, uint8_t f)
    {
        size_t h = place(c);
        if (slots[h] != 0) {
            if (slots[h] & f)
                return false;
            slots[h] |= f;
            return true;
        }
        if (f != SEEN)
            return false;
        if ((used + 1) * 2 > slots.size()) {
            grow();
            h = place(c);
        }
        slots[h] = ((c + 1) << 4) | SEEN;
        ++used;
        return true;
    }
    void prefetch(uint64_t c, uint8_t) const { __builtin_prefetch(&slots[mix_code(c) & (slots.size() - 1)]); }
    template <class Visit>
    void sweep(uint8_t have, uint8_t lack, size_t part, size_t parts, Visit visit) const
    {
        const size_t from = slots.size() * part / parts, to = slots.size() * (part + 1) / parts;
        for (size_t h = from; h < to; ++h)
            if (slots[h] != 0 && (slots[h] & have) == have && (slots[h] & lack) == 0)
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
            size_t h = mix_code((s >> 4) - 1) & mask;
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
        size_t h = mix_code(c) & mask;
        while (slots[h].code != EMPTY)
            h = (h + 1) & mask;
        slots[h] = {c, index};
    }
    // NO_STATE when `c` is not a supervisor pair.
    uint32_t find(Code c) const
    {
        const size_t mask = slots.size() - 1;
        size_t h = mix_code(c) & mask;
        for (;;) {
            if (slots[h].code == c)
                return slots[h].index;
            if (slots[h].code == EMPTY)
                return NO_STATE;
            h = (h + 1) & mask;
        }
    }
};

// The same index over dense flags, without hashing: the pairs carrying one
// flag are ranked by code through a count per flag word, and the rank leads
// to the result index. 4 bytes per 64 pairs plus 4 per survivor.
struct ranked_survivor_index {
    const uint64_t* plane;
    std::vector<uint32_t> before;  // per word: flagged pairs in the words before
    std::vector<uint32_t> index;   // by rank in code order: the result index

    ranked_survivor_index(const dense_flags& flags, uint8_t f, size_t count)
        : plane(flags.planes[dense_flags::plane_of(f)]), before(flags.words), index(count)
    {
        uint32_t sum = 0;
        for (uint64_t w = 0; w < flags.words; ++w) {
            before[w] = sum;
            sum += static_cast<uint32_t>(__builtin_popcountll(plane[w]));
        }
    }
    uint32_t rank(uint64_t c) const
    {
        const uint64_t below = plane[c >> 6] & ((uint64_t(1) << (c & 63)) - 1);
        return before[c >> 6] + static_cast<uint32_t>(__builtin_popcountll(below));
    }
    void add(uint64_t c, uint32_t i) { index[rank(c)] = i; }
    uint32_t find(uint64_t c) const
    {
        if (!((plane[c >> 6] >> (c & 63)) & 1))
            return NO_STATE;
        return index[rank(c)];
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
    // Entries [i, i + n) lie together at the pointer returned; n >= 1 when
    // i < size(). The pointer stays valid while the list grows.
    const Code* span(size_t i, size_t& n) const
    {
        size_t k, offset;
        locate(i, k, offset);
        const size_t chunk = size_t(1) << (FIRST_BITS + std::min(k, CAP));
        n = std::min(chunk - offset, size_ - i);
        return starts_[k] + offset;
    }
    void push_back(Code c)
    {
        if (size_ == capacity_)
            add_chunk();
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
    __attribute__((noinline)) void add_chunk()
    {
        const size_t k = chunks_.size();
        const size_t entries = size_t(1) << (FIRST_BITS + std::min(k, CAP));
        chunks_.emplace_back(entries * sizeof(Code));
        starts_.push_back(chunks_.back().template as<Code>());
        last_ = starts_.back() - capacity_;
        capacity_ += entries;
    }

    std::vector<big_buffer> chunks_;
    std::vector<Code*> starts_;
    size_t size_ = 0, capacity_ = 0;
    Code* last_ = nullptr;  // the last chunk, offset so that last_[i] is entry i
};

// Workers for the parallel parts of one operation: started with it, joined
// when it ends. run(work) calls work(v) for v = 0 .. size()-1, v = 0 on the
// calling thread, and returns when every call has; the first failure of a
// call (out of memory) is raised there, after all have returned, and
// stopping() tells the others to give up early. A thread that cannot be
// started leaves the pool smaller: slower, never a different result.
class worker_pool {
public:
    explicit worker_pool(size_t n)
    {
        try {
            for (size_t v = 1; v < n; ++v)
                threads_.emplace_back([this, v] { serve(v); });
        } catch (...) {
        }
    }
    ~worker_pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    size_t size() const { return threads_.size() + 1; }
    bool stopping() const { return stop_.load(std::memory_order_relaxed); }

    template <class Work>
    void run(Work& work)
    {
        std::function<void(size_t)> job = [&work](size_t v) { work(v); };
        failure_ = nullptr;
        stop_ = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            busy_ = threads_.size();
            ++generation_;
        }
        wake_.notify_all();
        call(0);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return busy_ == 0; });
            job_ = nullptr;
        }
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    void call(size_t v)
    {
        try {
            (*job_)(v);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            stop_ = true;
        }
    }
    void serve(size_t v)
    {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_)
                    return;
                seen = generation_;
            }
            call(v);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void(size_t)>* job_ = nullptr;
    uint64_t generation_ = 0;
    size_t busy_ = 0;
    bool quit_ = false;
    std::atomic<bool> stop_{false};
    std::exception_ptr failure_;
};

template <class Flags, class Code>
class implicit_supcon {
public:
    // `threads` workers join in once the product has `parallel_start`
    // states; the product is then built in batches of at least `min_batch`
    // states (smaller ones are done alone).
    implicit_supcon(const operands& o, uint64_t pairs, size_t threads, size_t parallel_start, size_t min_batch)
        : o_(o), flags_(pairs), threads_(threads), parallel_start_(parallel_start), min_batch_(min_batch)
    {
    }

    // Returns the number of fixpoint rounds; `supervisor` gets the result.
    int run(des& supervisor)
    {
        discover();
        spread_first_bad();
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
        if (!flags_.get(0, BAD))
            write_result(reach_good(), result);
        pool_.reset();
        supervisor.swap(result);
        return rounds;
    }

private:
    const operands& o_;
    Flags flags_;
    size_t threads_, parallel_start_, min_batch_;
    std::unique_ptr<worker_pool> pool_;  // once the product is large enough
    chunked_list<Code> codes_;           // the product: pair codes in discovery order
    uint64_t bad_ = 0;                   // pairs flagged BAD

    // One worker's side of a search: the pairs it found for the next
    // frontier, and what it counted.
    struct alignas(64) lane {
        std::vector<Code> in, out;
        uint64_t claimed = 0;
        bool lost = false;  // a pair made bad was coreached
    };
    std::vector<lane> lanes_ = std::vector<lane>(1);

    // Several workers for the fixpoint only when the flags allow it and the
    // product passed the size where they pay.
    size_t workers() const { return pool_ ? pool_->size() : 1; }
    void start_pool()
    {
        if (!pool_ && threads_ > 1) {
            pool_ = std::make_unique<worker_pool>(threads_);
            lanes_.resize(pool_->size());
        }
    }
    bool share_fixpoint() const { return Flags::can_share && workers() > 1; }

    // The counts of the lanes, gathered and reset.
    uint64_t take_claimed()
    {
        uint64_t sum = 0;
        for (lane& l : lanes_) {
            sum += l.claimed;
            l.claimed = 0;
        }
        return sum;
    }
    bool take_lost()
    {
        bool lost = false;
        for (lane& l : lanes_) {
            lost = lost || l.lost;
            l.lost = false;
        }
        return lost;
    }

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

    // ---- Numbering --------------------------------------------------------

    static constexpr size_t AHEAD = 8;

    // Breadth-first numbering of the reachable pairs; a pair whose plant
    // state allows an uncontrollable event the specification does not is
    // bad at once (its badness is spread afterwards). Alone, the search
    // inserts each state's successors in event order; with workers it hands
    // the pending states over in batches once the product is large enough.
    void discover()
    {
        codes_.push_back(0);
        flags_.claim(0, SEEN);
        // Fetching ahead pays on the hash only: over the bit planes it costs
        // twice what it saves, even on planes far beyond the caches.
        const bool ahead = !std::is_same_v<Flags, dense_flags>;
        size_t i = 0;
        while (i < codes_.size()) {
            if (threads_ > 1 && codes_.size() >= parallel_start_)
                break;
            size_t n;
            const Code* p = codes_.span(i, n);
            n = std::min<size_t>(n, 4096);
            if (ahead)
                expand_run<true>(i, p, n);
            else
                expand_run<false>(i, p, n);
            i += n;
        }
        if (i < codes_.size())
            start_pool();
        while (i < codes_.size()) {
            const size_t to = std::min(codes_.size(), i + MAX_BATCH);
            if (to - i < min_batch_ || workers() == 1)
                sequential_batch(i, to);
            else
                parallel_batch(i, to);
            i = to;
        }
        std::vector<share>().swap(shares_);
        if (threads_ > 1 && codes_.size() >= parallel_start_)
            start_pool();
    }

    // visit(t) for every successor pair t of c; true when the specification
    // refuses c an uncontrollable event of its plant state (c is bad at once).
    template <class Visit>
    inline __attribute__((always_inline)) bool expand(uint64_t c, Visit visit) const
    {
        uint64_t x1, x2;
        split(c, x1, x2);
        bool bad = false;
        for_each_successor(
            o_, x1, x2, false, [&](uint64_t t, uint16_t) { visit(t); },
            [&](uint16_t e) { bad = bad || event_uncontrollable(e); });
        return bad;
    }

    // Expand and insert the n states from i (at p); with `Ahead` the
    // successors of the state AHEAD places on have their slots fetched
    // first, so that the cache misses of several states overlap.
    template <bool Ahead>
    void expand_run(size_t i, const Code* p, size_t n)
    {
        for (size_t j = 0; j < n; ++j) {
            if constexpr (Ahead) {
                if (i + j + AHEAD < codes_.size()) {
                    uint64_t y1, y2;
                    split(codes_[i + j + AHEAD], y1, y2);
                    for_each_successor(
                        o_, y1, y2, false, [&](uint64_t t, uint16_t) { flags_.prefetch(t, SEEN); },
                        [](uint16_t) {});
                }
            }
            const uint64_t c = p[j];
            const bool bad = expand(c, [&](uint64_t t) {
                if (flags_.claim(t, SEEN))
                    codes_.push_back(static_cast<Code>(t));
            });
            if (bad) {
                flags_.claim(c, BAD);
                ++bad_;
            }
        }
    }

    // Batches: the states [from, to) are expanded and their new successors
    // appended in (state, event) order, which is the order one search in
    // state order gives, since every pair seen before the batch is refused
    // by the insert either way.
    static constexpr size_t MAX_BATCH = size_t(1) << 22;  // bounds the candidates held

    struct alignas(64) share {
        std::vector<Code> candidates, bad;
        std::vector<uint8_t> fresh;                // per candidate: new pair
        std::vector<std::vector<uint32_t>> owned;  // per owner: candidate positions
        std::vector<std::vector<Code>> owned_bad;  // per owner: bad pairs
    };
    std::vector<share> shares_;  // the workers' lists, reused by every batch

    // Successors of c not seen so far go to `candidates`; true when c is bad
    // at once. Reads the flags only, so workers may run it side by side.
    bool expand_unseen(uint64_t c, std::vector<Code>& candidates) const
    {
        return expand(c, [&](uint64_t t) {
            if (!flags_.get(t, SEEN))
                candidates.push_back(static_cast<Code>(t));
        });
    }

    void sequential_batch(size_t from, size_t to)
    {
        for (size_t i = from; i < to;) {
            size_t n;
            const Code* p = codes_.span(i, n);
            n = std::min(n, to - i);
            expand_run<true>(i, p, n);
            i += n;
        }
    }

    // The workers expand contiguous shares of the batch into lists of their
    // own and share nothing else; the lists are then inserted in share order.
    // With dense flags each worker also owns a range of flag words: it
    // inserts the candidates that fall there, in order, and notes which were
    // new, so no two workers ever write one word; the new ones are then
    // appended in order.
    void parallel_batch(size_t from, size_t to)
    {
        constexpr bool by_owner = std::is_same_v<Flags, dense_flags>;
        const size_t n_workers = workers();
        // Owners take ranges of 2^shift flag words, at most `n_workers` of them.
        unsigned shift = 0;
        if constexpr (by_owner)
            while (((flags_.words - 1) >> shift) >= n_workers)
                ++shift;
        // The shares live as long as the search: their lists keep their
        // capacity from batch to batch, since fresh memory costs page faults
        // that the threads would queue on.
        shares_.resize(n_workers);
        auto expand_share = [&](size_t w) {
            share& sh = shares_[w];
            sh.candidates.clear();
            sh.bad.clear();
            const size_t per = (to - from + n_workers - 1) / n_workers;
            const size_t lo = std::min(to, from + w * per), hi = std::min(to, lo + per);
            for (size_t i = lo; i < hi;) {
                if (pool_->stopping())
                    return;
                size_t n;
                const Code* p = codes_.span(i, n);
                n = std::min(n, hi - i);
                for (size_t j = 0; j < n; ++j)
                    if (expand_unseen(p[j], sh.candidates))
                        sh.bad.push_back(p[j]);
                i += n;
            }
            if constexpr (by_owner) {
                sh.owned.resize(n_workers);
                sh.owned_bad.resize(n_workers);
                for (size_t v = 0; v < n_workers; ++v) {
                    sh.owned[v].clear();
                    sh.owned_bad[v].clear();
                }
                for (size_t j = 0; j < sh.candidates.size(); ++j)
                    sh.owned[(static_cast<uint64_t>(sh.candidates[j]) >> 6) >> shift].push_back(
                        static_cast<uint32_t>(j));
                for (const Code c : sh.bad)
                    sh.owned_bad[(static_cast<uint64_t>(c) >> 6) >> shift].push_back(c);
                sh.fresh.assign(sh.candidates.size(), 0);
            }
        };
        pool_->run(expand_share);
        if constexpr (by_owner) {
            auto insert_owned = [&](size_t v) {
                for (share& sh : shares_) {
                    for (const uint32_t j : sh.owned[v])
                        if (flags_.claim(sh.candidates[j], SEEN))
                            sh.fresh[j] = 1;
                    for (const Code c : sh.owned_bad[v])
                        flags_.claim(c, BAD);
                }
            };
            pool_->run(insert_owned);
            for (share& sh : shares_) {
                for (size_t j = 0; j < sh.candidates.size(); ++j)
                    if (sh.fresh[j])
                        codes_.push_back(sh.candidates[j]);
                bad_ += sh.bad.size();
            }
        } else {
            for (share& sh : shares_) {
                for (const Code t : sh.candidates)
                    if (flags_.claim(t, SEEN))
                        codes_.push_back(t);
                for (const Code c : sh.bad)
                    flags_.claim(c, BAD);
                bad_ += sh.bad.size();
            }
        }
    }

    // ---- Searches over sets -----------------------------------------------

    // A frontier below twice the smallest batch is expanded by the calling
    // thread alone.
    static constexpr size_t CHUNK = 1024;

    // visit<Shared>(c, lane) for every pair with all flags of `have` and
    // none of `lack`; the workers take ranges of flag words, so each writes
    // the words of the pairs it is given only. A pair may lose a flag it was
    // swept for while its word is being visited: visits check again.
    template <class Visit>
    void sweep_all(uint8_t have, uint8_t lack, Visit& visit)
    {
        if (!share_fixpoint()) {
            flags_.sweep(have, lack, 0, 1, [&](uint64_t c) { visit.template operator()<false>(c, lanes_[0]); });
            return;
        }
        const size_t parts = workers() * 16;
        std::atomic<size_t> next{0};
        auto work = [&](size_t v) {
            for (size_t part; (part = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
                if (pool_->stopping())
                    return;
                flags_.sweep(have, lack, part, parts,
                             [&](uint64_t c) { visit.template operator()<true>(c, lanes_[v]); });
            }
        };
        pool_->run(work);
    }

    // Expand frontiers until none is left: the lanes' `out` lists hold the
    // first; step<Shared>(q, lane) expands q into lane.out.
    template <class Step>
    void propagate(Step& step)
    {
        for (;;) {
            size_t total = 0;
            for (lane& l : lanes_) {
                l.in.swap(l.out);
                l.out.clear();
                total += l.in.size();
            }
            if (total == 0)
                break;
            if (!share_fixpoint() || total < 2 * min_batch_) {
                for (lane& l : lanes_)
                    for (const Code q : l.in)
                        step.template operator()<false>(q, lanes_[0]);
                continue;
            }
            // Chunks of CHUNK entries over the lanes' lists in turn.
            std::vector<size_t> first_chunk(lanes_.size() + 1, 0);
            for (size_t u = 0; u < lanes_.size(); ++u)
                first_chunk[u + 1] = first_chunk[u] + (lanes_[u].in.size() + CHUNK - 1) / CHUNK;
            std::atomic<size_t> next{0};
            auto work = [&](size_t v) {
                size_t u = 0;
                for (size_t chunk; (chunk = next.fetch_add(1, std::memory_order_relaxed)) < first_chunk.back();) {
                    if (pool_->stopping())
                        return;
                    while (first_chunk[u + 1] <= chunk)
                        ++u;
                    const std::vector<Code>& in = lanes_[u].in;
                    const size_t lo = (chunk - first_chunk[u]) * CHUNK, hi = std::min(in.size(), lo + CHUNK);
                    for (size_t k = lo; k < hi; ++k)
                        step.template operator()<true>(in[k], lanes_[v]);
                }
            };
            pool_->run(work);
        }
        for (lane& l : lanes_)
            std::vector<Code>().swap(l.in);
    }

    // Call visit(p) for every predecessor p of pair c whose pair of operand
    // states is joined by one event (over uncontrollable events only when
    // `uncontrollable`); p may be unseen.
    template <class Visit>
    void predecessors(uint64_t c, bool uncontrollable, Visit visit) const
    {
        uint64_t y1, y2;
        split(c, y1, y2);
        const rows& back1 = uncontrollable ? o_.plant_back_u : o_.plant_back;
        if (o_.indexed()) {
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

    // Make every live pair with an uncontrollable transition into a pair of
    // the frontier bad, and so on from them (counted in the lanes, which
    // also note whether one was coreached).
    void spread_frontier()
    {
        auto step = [&]<bool Shared>(uint64_t q, lane& l) {
            predecessors(q, true, [&](uint64_t p) {
                const uint8_t f = flags_.template get<Shared>(p, SEEN | BAD | COREACHED);
                if ((f & (SEEN | BAD)) == SEEN && flags_.template claim<Shared>(p, BAD)) {
                    l.lost = l.lost || (f & COREACHED);
                    ++l.claimed;
                    l.out.push_back(static_cast<Code>(p));
                }
            });
        };
        propagate(step);
        bad_ += take_claimed();
    }

    // The pairs bad at once make bad every pair that can be driven to them
    // by uncontrollable events. From the bad pairs backwards when they are
    // fewer than the live ones; otherwise each live pair first looks for a
    // bad uncontrollable successor, and only the pairs found go backwards
    // (any pair that can be driven to a bad one passes a pair found so).
    void spread_first_bad()
    {
        if (bad_ <= codes_.size() - bad_) {
            auto seed = [&]<bool Shared>(uint64_t c, lane& l) { l.out.push_back(static_cast<Code>(c)); };
            sweep_all(BAD, 0, seed);
        } else {
            auto check = [&]<bool Shared>(uint64_t c, lane& l) {
                uint64_t x1, x2;
                split(c, x1, x2);
                bool bad = false;
                for_each_successor(
                    o_, x1, x2, true,
                    [&](uint64_t t, uint16_t) { bad = bad || flags_.template get<Shared>(t, BAD); },
                    [](uint16_t) {});
                if (bad && flags_.template claim<Shared>(c, BAD)) {
                    ++l.claimed;
                    l.out.push_back(static_cast<Code>(c));
                }
            };
            sweep_all(SEEN, BAD, check);
            bad_ += take_claimed();
        }
        spread_frontier();
        take_lost();
    }

    // One coreach over the live pairs; the live pairs that cannot reach
    // marking become bad, with their badness spread. True when the spread
    // reached a coreached pair, so that coreachability must be redone.
    bool drop_blocking()
    {
        auto seed = [&]<bool Shared>(uint64_t c, lane& l) {
            if (marked(c) && flags_.template claim<Shared>(c, COREACHED))
                l.out.push_back(static_cast<Code>(c));
        };
        sweep_all(SEEN, BAD | COREACHED, seed);
        auto step = [&]<bool Shared>(uint64_t q, lane& l) {
            predecessors(q, false, [&](uint64_t p) {
                if (flags_.template get<Shared>(p, SEEN | BAD | COREACHED) == SEEN &&
                    flags_.template claim<Shared>(p, COREACHED))
                    l.out.push_back(static_cast<Code>(p));
            });
        };
        propagate(step);
        auto block = [&]<bool Shared>(uint64_t c, lane& l) {
            if (flags_.template claim<Shared>(c, BAD)) {
                ++l.claimed;
                l.out.push_back(static_cast<Code>(c));
            }
        };
        sweep_all(SEEN, BAD | COREACHED, block);
        bad_ += take_claimed();
        spread_frontier();
        flags_.clear_all(COREACHED);
        return take_lost();
    }

    // REACHED on the live pairs reachable from (0, 0) through live pairs;
    // returns their number.
    size_t reach_good()
    {
        flags_.claim(0, REACHED);
        lanes_[0].out.push_back(0);
        auto step = [&]<bool Shared>(uint64_t c, lane& l) {
            uint64_t x1, x2;
            split(c, x1, x2);
            for_each_successor(
                o_, x1, x2, false,
                [&](uint64_t t, uint16_t) {
                    if (flags_.template get<Shared>(t, BAD | REACHED) == 0 &&
                        flags_.template claim<Shared>(t, REACHED)) {
                        ++l.claimed;
                        l.out.push_back(static_cast<Code>(t));
                    }
                },
                [](uint16_t) {});
        };
        propagate(step);
        return 1 + take_claimed();
    }

    // The reached pairs in product order become states 0, 1, ...
    void write_result(size_t count, des& result)
    {
        if (count >= NO_STATE)
            throw std::bad_alloc();
        std::vector<Code> kept;
        kept.reserve(count);
        for (size_t i = 0; i < codes_.size();) {
            size_t n;
            const Code* p = codes_.span(i, n);
            for (size_t j = 0; j < n; ++j)
                if (flags_.get(p[j], REACHED))
                    kept.push_back(p[j]);
            i += n;
        }
        codes_.clear();
        if constexpr (std::is_same_v<Flags, dense_flags>)
            write_states(kept, ranked_survivor_index(flags_, REACHED, kept.size()), result);
        else
            write_states(kept, survivor_index<Code>(kept.size()), result);
    }

    template <class Index>
    void write_states(const std::vector<Code>& kept, Index&& index, des& result) const
    {
        for (size_t j = 0; j < kept.size(); ++j)
            index.add(kept[j], static_cast<uint32_t>(j));
        result.resize(kept.size());
        std::vector<des_transition> list;
        for (size_t j = 0; j < kept.size(); ++j) {
            const uint64_t c = kept[j];
            uint64_t x1, x2;
            split(c, x1, x2);
            list.clear();
            for_each_successor(
                o_, x1, x2, false,
                [&](uint64_t t, uint16_t e) {
                    const uint32_t to = index.find(static_cast<Code>(t));
                    if (to != NO_STATE)
                        list.push_back({to, e});
                },
                [](uint16_t) {});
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
// One thread numbers about 10^7 pairs a second; below some 10^7 states the
// workers' hand-overs cost what they save.
constexpr size_t PARALLEL_START = size_t(1) << 24;
constexpr size_t PARALLEL_MIN_BATCH = 4096;

// The cores not already busy (by the last minute's load average): on a
// shared machine, workers beyond them only queue behind other processes and
// make the operation slower than one thread would. The workers' hand-overs
// add work, so fewer than MIN_WORKERS lose to one thread: then one.
constexpr size_t MIN_WORKERS = 4;
size_t idle_cores()
{
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    double load = 0;
    if (getloadavg(&load, 1) != 1 || load < 0)
        load = 0;
    const size_t busy = static_cast<size_t>(load);
    const size_t idle = busy >= cores ? 1 : cores - busy;
    return idle < MIN_WORKERS ? 1 : idle;
}

template <class Code>
int run_with_code(const operands& o, uint64_t pairs, const implicit_supcon_options& options, des& result)
{
    const bool dense = options.flags == pair_flags_kind::dense ||
                       (options.flags == pair_flags_kind::automatic && pairs <= DENSE_PAIR_LIMIT);
    const bool forced = options.threads > 0;
    const size_t threads = forced ? static_cast<size_t>(options.threads) : idle_cores();
    const size_t start = forced ? 1 : PARALLEL_START, min_batch = forced ? 256 : PARALLEL_MIN_BATCH;
    if (dense)
        return implicit_supcon<dense_flags, Code>(o, pairs, threads, start, min_batch).run(result);
    return implicit_supcon<hashed_flags, Code>(o, pairs, threads, start, min_batch).run(result);
}

}  // namespace

bool implicit_supcon_dense_pairs(uint64_t n1, uint64_t n2)
{
    uint64_t pairs = 0;
    return !__builtin_mul_overflow(n1, n2, &pairs) && pairs <= DENSE_PAIR_LIMIT;
}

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
