// Products of two generators: the meet (reachable product over common
// events), the synchronous product (a meet after selflooping each operand on
// the other's private events), the meet with reversed transitions, and the
// meet that returns 32/32-bit pair codes.
//
// Every product is built forward from the pair (0, 0) and numbers its states
// in discovery order: by increasing source state, and within one source state
// in increasing event order, each pair getting the next number when first
// seen. A product state is marked when both components are; state 0 carries
// STATE_REACHED; no outputs. Operands are assumed deterministic; transitions
// sharing an event are paired position by position.
//
// Cost: time O(sum over reachable pairs of |list1| + |list2|) expected;
// memory: the product, its map (8 bytes a state) and the pair lookup: a
// dense table of 4 bytes per pair of N1*N2 when that fits a sixteenth of the
// physical memory (committed only where pairs fall), else a hash of 16 bytes
// a slot over the reachable pairs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "des/des.h"
#include "des/sets.h"

// The hash of a pair code in the products' open-addressing tables (the
// splitmix64 finaliser: pair codes are highly regular, so all bits are mixed).
inline uint64_t mix_code(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// visit(t1, t2) for each pair of transitions of l1 and l2 on one event, in
// event order: both lists sorted by event, transitions sharing an event
// paired position by position (the pairing of every product).
template <class Visit>
inline void for_each_common_event(const std::vector<des_transition>& l1,
                                  const std::vector<des_transition>& l2, Visit visit)
{
    size_t a = 0, b = 0;
    while (a < l1.size() && b < l2.size()) {
        const uint16_t e1 = l1[a].event, e2 = l2[b].event;
        if (e1 == e2) {
            visit(l1[a], l2[b]);
            ++a;
            ++b;
        } else if (e1 < e2) {
            ++a;
        } else {
            ++b;
        }
    }
}

// Pair code of operand states (x1, x2): x1 + N1 * x2.
// product_state_map: per product state, its pair code.
using product_state_map = std::vector<int64_t>;

// An array of 32-bit entries that starts all zero, taken from calloc so
// that pages never written are never committed (a dense pair table of a
// sparse product costs only the pages its pairs fall on).
struct zeroed_u32_array {
    struct release {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], release> data;
    size_t count = 0;

    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    uint32_t& operator[](size_t i) { return data[i]; }
    uint32_t operator[](size_t i) const { return data[i]; }
    void reset(size_t n);  // n zero entries; std::bad_alloc when they cannot be had
};

// Lookup from pair code to product state (-1 when the pair is not a product
// state). Held densely (N1*N2 entries of product state + 1, 0 for none) when
// that fits a fixed share of the physical memory and the states fit 32 bits,
// otherwise as an open-addressing hash over the reachable pairs only.
struct pair_state_table {
    struct slot {
        int64_t code;   // -1: empty
        int64_t state;
    };
    int64_t n1 = 0;
    int64_t n2 = 0;
    zeroed_u32_array dense;   // N1*N2 entries, or empty in hashed form
    std::vector<slot> slots;  // power-of-two size, or empty in dense form
    int64_t used = 0;         // pairs stored in `slots`
};

// Product state of the pair (x1, x2), or -1.
int64_t pair_table_lookup(const pair_state_table& table, int64_t x1, int64_t x2);
// Product state of a pair code, or -1.
int64_t pair_table_lookup_code(const pair_state_table& table, int64_t code);

// hashed_pair_code: first operand's state in the low 32 bits, second's in the high 32.
inline int64_t hashed_pair_code(int64_t x1, int64_t x2)
{
    return static_cast<int64_t>((static_cast<uint64_t>(x2) << 32) | static_cast<uint32_t>(x1));
}
inline int64_t hashed_code_first(int64_t code) { return code & 0xFFFFFFFFLL; }
inline int64_t hashed_code_second(int64_t code) { return static_cast<int64_t>(static_cast<uint64_t>(code) >> 32); }

// The meet. `product` is replaced. When either operand is empty the product is
// empty and `table` and `map` are left untouched. `table` may be null when the
// caller does not need the pair lookup (it is then freed before returning).
void meet_product(const des& d1, const des& d2, des& product, pair_state_table* table,
                  product_state_map& map);

// The same product, numbering and marking, with every transition p -e-> q
// held as (e, p) in the list of q.
void meet_product_reversed(const des& d1, const des& d2, des& product);

// The meet with one hashed_pair_code per product state, in product order.
void meet_product_hashed(const des& d1, const des& d2, des& product, std::vector<int64_t>& codes);

// Synchronous product over the total event list `events`: unless
// `first_complete`, the first operand gets selfloops on the events of the list
// missing from its alphabet; the second likewise; then the meet. An empty
// second operand gives the empty product and leaves both operands unchanged.
// The selfloops stay in the caller's generators.
void sync_product_over_events(des& d1, des& d2, des& product, bool first_complete,
                              const std::vector<uint16_t>& events, pair_state_table* table,
                              product_state_map& map);

// Give each operand selfloops at every state on the events that only the
// other one uses (the alphabets are the events of the transitions).
void selfloop_private_events(des& d1, des& d2);

// Synchronous product over the union of the two alphabets, with pair codes.
// Each operand keeps the selfloops on the other's private events.
void sync_product_hashed(des& d1, des& d2, des& product, std::vector<int64_t>& codes);
