// Wait lists of the merge tests: an ordered sequence of unordered state
// pairs, two slots per pair, held either in memory or in memory-mapped work
// files <user directory>TmpData/waitlist<k>.dat.
//
// File form: slot s lies in file s / file_slots at byte (s mod file_slots) * 8
// and holds the state number as 8 characters of right-aligned decimal text
// (no NUL), so state numbers must stay below 10^8. Files are sparse (sized
// with ftruncate, unwritten bytes read as zeros), made when a slot in them is
// first used, and only one is mapped at a time. The two slots of a pair
// always lie in one file (file_slots is even).
//
// Beside the ordered slots the list keeps, in memory, a hash set of its pairs
// (membership in either order without a scan) and, per state, the chain of
// the slots that hold it in list order (the state's partners without a scan).
// A chain is read lazily: a pair appended while a chain is walked is seen
// when the walk gets there. Memory: the slots (memory form) plus about 32
// bytes per pair for the index; nothing is allocated beyond what is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t WAITLIST_FILE_SLOTS = int64_t{1} << 22;
constexpr int64_t WAITLIST_FILE_BYTES = WAITLIST_FILE_SLOTS * 8;  // 2^25
constexpr int64_t WAITLIST_MEMORY_SLOTS = int64_t{1} << 27;
constexpr int64_t WAITLIST_SLOT_BYTES = 8;
constexpr int64_t WAITLIST_STATE_LIMIT = 100000000;  // 10^8: what 8 digits hold

// Slot text: "%8d" of the value (0 <= value < 10^8) into exactly 8 bytes.
void waitlist_encode_slot(int64_t value, char* slot);
// The value of exactly 8 slot bytes: blanks (or zero bytes) then digits;
// -1 for text that is no slot value.
int64_t waitlist_decode_slot(const char* slot);

struct waitlist_slot_place {
    int64_t file;
    int64_t offset;  // bytes
};
waitlist_slot_place waitlist_slot_location(int64_t slot, int64_t file_slots);

// The file store: the folder, the files this run made, the one mapped file.
// The destructor unmaps, removes every waitlist<k>.dat this store made and
// then the folder when this store made it (rmdir leaves a folder that holds
// anything else); it runs on every exit path, exceptions included.
struct waitlist_files {
    std::string folder;        // <prefix>TmpData
    int folder_fd = -1;        // the folder, opened once: its files are opened through it
    bool made_folder = false;
    int64_t file_slots = WAITLIST_FILE_SLOTS;
    int64_t file_limit = 0;    // files the list may use at most
    std::vector<std::string> made_files;  // waitlist0.dat, 1, ... as made
    int64_t current_file = -1;
    char* view = nullptr;
    bool failed = false;       // a file could not be made or mapped

    waitlist_files() = default;
    waitlist_files(const waitlist_files&) = delete;
    waitlist_files& operator=(const waitlist_files&) = delete;
    ~waitlist_files();

    // Make sure `prefix`TmpData exists and open it, following a link at
    // its name only when the link is this user's or root's (base/files.h);
    // false when it cannot be made or opened. Its files are made, opened
    // and removed through the folder opened, never through a link.
    bool open(const std::string& prefix, int64_t slots_per_file, int64_t max_files);
    // Make file k the mapped one (making files up to k first). False when
    // that fails (`failed` is then set).
    bool waitlist_map_file(int64_t k);
    // The 8 bytes of slot s, mapped; null when the mapping failed.
    char* slot_bytes(int64_t s);
    void release();
};

// Outcome of appending a pair.
enum class wait_append { ok, full, failed };

struct wait_list {
    // Store: memory slots, or a file store when `files` is set.
    std::vector<int64_t> slots;
    waitlist_files* files = nullptr;
    int64_t capacity = 0;  // slots the list may use
    int64_t used = 0;      // slots in use

    // Index of the pairs.
    std::vector<int64_t> next_slot;  // per slot: next slot holding the same state, -1
    std::vector<int64_t> head, tail; // per state: first and last slot holding it, -1
    std::vector<int64_t> touched;    // states whose chains are not empty
    std::vector<uint64_t> keys;      // hash of the pairs: packed (min, max)
    std::vector<uint32_t> stamps;    // an entry is in use when its stamp is `stamp`
    uint32_t stamp = 1;
    int64_t key_count = 0;
};

// A list over states 0..n-1: in memory with `capacity` slots, or in `files`.
void wait_list_init(wait_list& wl, int64_t n, int64_t capacity, waitlist_files* files);
void wait_list_reset(wait_list& wl);
// Append {x, y}; full when the first slot would be at or beyond the
// capacity, failed when a work file cannot be made or mapped.
wait_append wait_list_append(wait_list& wl, int64_t x, int64_t y);
bool wait_list_contains(const wait_list& wl, int64_t x, int64_t y);
int64_t wait_list_pairs(const wait_list& wl);
// The state in slot s (-1 when a file store cannot map it).
int64_t wait_list_slot(wait_list& wl, int64_t s);
// Chains: the first slot holding x, the next one after slot s; -1 at the end.
inline int64_t wait_list_first(const wait_list& wl, int64_t x) { return wl.head[static_cast<size_t>(x)]; }
inline int64_t wait_list_next(const wait_list& wl, int64_t s) { return wl.next_slot[static_cast<size_t>(s)]; }
