// Wait lists in memory and in memory-mapped work files.
#include "reduction/waitlist.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/files.h"

// The 24-byte buffer holds the "%8lld" text of any long long plus its NUL; only the first 8
// characters reach the slot, so the slot carries no terminator. For example, 42 becomes six blanks
// followed by "42".
void waitlist_encode_slot(int64_t value, char* slot)
{
    char text[24];
    std::snprintf(text, sizeof text, "%8lld", static_cast<long long>(value));
    std::memcpy(slot, text, WAITLIST_SLOT_BYTES);
}

int64_t waitlist_decode_slot(const char* slot)
{
    // Leading blanks or zero bytes are skipped. A slot in a sparse file that was never written
    // reads as eight zero bytes, so it yields -1, as an all-blank slot does. For example, "
    // 42" skips 6 bytes and then builds 4, then 42.
    int i = 0;
    while (i < WAITLIST_SLOT_BYTES && (slot[i] == ' ' || slot[i] == '\0'))
        ++i;
    if (i == WAITLIST_SLOT_BYTES)
        return -1;
    int64_t v = 0;
    for (; i < WAITLIST_SLOT_BYTES; ++i) {
        if (slot[i] < '0' || slot[i] > '9')
            return -1;
        v = v * 10 + (slot[i] - '0');
    }
    return v;
}

// With file_slots 4, slot 6 lies in file 1 at byte offset (6 mod 4) * 8 = 16.
waitlist_slot_place waitlist_slot_location(int64_t slot, int64_t file_slots)
{
    return {slot / file_slots, (slot % file_slots) * WAITLIST_SLOT_BYTES};
}

// ---------------------------------------------------------------------------
// File store

waitlist_files::~waitlist_files() { release(); }

bool waitlist_files::open(const std::string& prefix, int64_t slots_per_file, int64_t max_files)
{
    // Releasing first lets a reused store drop the files and folder of its earlier use before
    // taking on new ones.
    release();
    folder = prefix + "TmpData";
    file_slots = slots_per_file;
    file_limit = max_files;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        if (mkdir(folder.c_str(), 0777) != 0)
            return false;
        // Recorded so that release removes the folder only when this store created it.
        made_folder = true;
    }
    // The folder is opened once and its files through it, so that a link
    // put at its name meanwhile sends no file elsewhere. The user's own
    // link to a folder elsewhere (a larger disk) is followed, another
    // user's is not (base/files.h).
    folder_fd = open_through_trusted_links(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder just created is removed again on failure, so a failed open leaves nothing behind.
    if (folder_fd < 0) {
        if (made_folder)
            rmdir(folder.c_str());
        made_folder = false;
        return false;
    }
    return true;
}

namespace {

std::string waitlist_file_name(size_t k)
{
    return "waitlist" + std::to_string(k) + ".dat";
}

// The file `name` of the folder `dir` opened with `flags`, never through a
// link and only when it is a regular file (a FIFO there would hold the
// open); -1 otherwise.
int open_regular_in(int dir, const std::string& name, int flags)
{
    struct stat st;
    // When lstat succeeds, anything but a regular file (a link, FIFO or folder) is refused. When
    // it fails, only a missing name may go on, which O_CREAT then makes.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return -1;
    // O_NONBLOCK keeps a FIFO swapped in after the check from holding the open. The fstat that
    // follows checks the object actually opened.
    const int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool waitlist_files::waitlist_map_file(int64_t k)
{
    const size_t bytes = static_cast<size_t>(file_slots * WAITLIST_SLOT_BYTES);
    if (view) {
        munmap(view, bytes);
        view = nullptr;
    }
    current_file = -1;
    // `failed` is sticky: after one failure, every later mapping returns false without retrying. A
    // file number at or beyond file_limit also sets it.
    if (failed || k < 0 || k >= file_limit) {
        failed = true;
        return false;
    }
    // Files are made in order as the list reaches them; an old file of the
    // same name (left by a run that was killed) is emptied and taken over.
    while (static_cast<int64_t>(made_files.size()) <= k) {
        const std::string name = waitlist_file_name(made_files.size());
        const std::string path = folder + "/" + name;
        int fd = open_regular_in(folder_fd, name, O_RDWR | O_CREAT | O_TRUNC);
        if (fd < 0) {
            failed = true;
            return false;
        }
        // The path is recorded before sizing, so release still removes a file whose ftruncate
        // failed.
        made_files.push_back(path);
        const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
        ::close(fd);
        if (!sized) {
            failed = true;
            return false;
        }
    }
    int fd = open_regular_in(folder_fd, waitlist_file_name(static_cast<size_t>(k)), O_RDWR);
    if (fd < 0) {
        failed = true;
        return false;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (p == MAP_FAILED) {
        failed = true;
        return false;
    }
    view = static_cast<char*>(p);
    current_file = k;
    return true;
}

char* waitlist_files::slot_bytes(int64_t s)
{
    const waitlist_slot_place place = waitlist_slot_location(s, file_slots);
    // A file is mapped again only when the slot lies in another file. The pointer stays valid only
    // until a call reaches a different file, because the old view is unmapped then.
    if (place.file != current_file && !waitlist_map_file(place.file))
        return nullptr;
    return view + place.offset;
}

void waitlist_files::release()
{
    if (view) {
        munmap(view, static_cast<size_t>(file_slots * WAITLIST_SLOT_BYTES));
        view = nullptr;
    }
    current_file = -1;
    // Removal goes by name through folder_fd, never through the folder path.
    for (size_t k = 0; k < made_files.size(); ++k)
        delete_file_at(folder_fd, waitlist_file_name(k));
    made_files.clear();
    if (folder_fd >= 0) {
        ::close(folder_fd);
        folder_fd = -1;
    }
    if (made_folder) {
        ::rmdir(folder.c_str());
        made_folder = false;
    }
}

// ---------------------------------------------------------------------------
// The list and its index

namespace {

uint64_t pair_key(int64_t x, int64_t y)
{
    // Ordering the pair makes the key independent of argument order: (7, 3) and (3, 7) both give
    // (3 << 32) | 7.
    if (x > y)
        std::swap(x, y);
    return (static_cast<uint64_t>(x) << 32) | static_cast<uint64_t>(y);
}

size_t key_hash(uint64_t key)
{
    // Mixing folds the high half (the smaller state) into the low bits that the table mask keeps.
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    return static_cast<size_t>(key);
}

void insert_key(wait_list& wl, uint64_t key)
{
    const size_t mask = wl.keys.size() - 1;
    size_t i = key_hash(key) & mask;
    // Linear probing: an entry is free when its stamp differs from the current stamp. The loop
    // ends because append keeps the table at most half full.
    while (wl.stamps[i] == wl.stamp)
        i = (i + 1) & mask;
    wl.keys[i] = key;
    wl.stamps[i] = wl.stamp;
}

void grow_keys(wait_list& wl)
{
    std::vector<uint64_t> old_keys;
    std::vector<uint32_t> old_stamps;
    old_keys.swap(wl.keys);
    old_stamps.swap(wl.stamps);
    // The table starts at 1024 entries and doubles, so its size stays a power of two for the mask.
    // The new stamps are all 0 and the live stamp restarts at 1, so only the reinserted keys are
    // in use.
    const size_t size = old_keys.empty() ? 1024 : old_keys.size() * 2;
    wl.keys.assign(size, 0);
    wl.stamps.assign(size, 0);
    const uint32_t live = wl.stamp;
    wl.stamp = 1;
    for (size_t i = 0; i < old_keys.size(); ++i)
        if (old_stamps[i] == live)
            insert_key(wl, old_keys[i]);
}

void store_slot(wait_list& wl, int64_t s, int64_t value, char* bytes)
{
    if (bytes)
        waitlist_encode_slot(value, bytes);
    else
        wl.slots[static_cast<size_t>(s)] = value;
}

void chain_slot(wait_list& wl, int64_t s, int64_t state)
{
    const size_t x = static_cast<size_t>(state);
    wl.next_slot[static_cast<size_t>(s)] = -1;
    // A state's first slot records it in `touched`, so wait_list_reset clears only the heads and
    // tails actually set.
    if (wl.head[x] < 0) {
        wl.head[x] = s;
        wl.touched.push_back(state);
    } else {
        wl.next_slot[static_cast<size_t>(wl.tail[x])] = s;
    }
    wl.tail[x] = s;
}

}  // namespace

void wait_list_init(wait_list& wl, int64_t n, int64_t capacity, waitlist_files* files)
{
    // The key table stays empty until the first append grows it.
    wl = wait_list{};
    wl.files = files;
    wl.capacity = capacity;
    wl.head.assign(static_cast<size_t>(n), -1);
    wl.tail.assign(static_cast<size_t>(n), -1);
}

void wait_list_reset(wait_list& wl)
{
    for (int64_t x : wl.touched) {
        wl.head[static_cast<size_t>(x)] = -1;
        wl.tail[static_cast<size_t>(x)] = -1;
    }
    wl.touched.clear();
    wl.used = 0;
    wl.key_count = 0;
    // Advancing the stamp empties the hash set in O(1). On wraparound to 0 every stamp is zeroed,
    // so entries from long ago cannot match the restarted stamp 1.
    if (++wl.stamp == 0) {
        std::fill(wl.stamps.begin(), wl.stamps.end(), 0);
        wl.stamp = 1;
    }
}

wait_append wait_list_append(wait_list& wl, int64_t x, int64_t y)
{
    if (wl.used + 2 > wl.capacity)
        return wait_append::full;
    char* bytes = nullptr;
    if (wl.files) {
        // `used` is always even and so is file_slots, so slot `used` and the slot after it lie in
        // one file and bytes + 8 is valid.
        bytes = wl.files->slot_bytes(wl.used);
        if (!bytes)
            return wait_append::failed;
    } else if (static_cast<int64_t>(wl.slots.size()) < wl.used + 2) {
        wl.slots.resize(static_cast<size_t>(wl.used + 2));
    }
    if (static_cast<int64_t>(wl.next_slot.size()) < wl.used + 2)
        wl.next_slot.resize(static_cast<size_t>(wl.used + 2));
    // The table grows when one more key would fill it past half. On an empty table, (0 + 1) * 2 >
    // 0 grows it to 1024.
    if ((wl.key_count + 1) * 2 > static_cast<int64_t>(wl.keys.size()))
        grow_keys(wl);
    const int64_t s = wl.used;
    store_slot(wl, s, x, bytes);
    store_slot(wl, s + 1, y, bytes ? bytes + WAITLIST_SLOT_BYTES : nullptr);
    chain_slot(wl, s, x);
    chain_slot(wl, s + 1, y);
    insert_key(wl, pair_key(x, y));
    ++wl.key_count;
    wl.used += 2;
    return wait_append::ok;
}

bool wait_list_contains(const wait_list& wl, int64_t x, int64_t y)
{
    // This check also keeps an empty table from being masked with size - 1.
    if (wl.key_count == 0)
        return false;
    const uint64_t key = pair_key(x, y);
    const size_t mask = wl.keys.size() - 1;
    for (size_t i = key_hash(key) & mask; wl.stamps[i] == wl.stamp; i = (i + 1) & mask)
        if (wl.keys[i] == key)
            return true;
    return false;
}

int64_t wait_list_pairs(const wait_list& wl) { return wl.used / 2; }

int64_t wait_list_slot(wait_list& wl, int64_t s)
{
    if (!wl.files)
        return wl.slots[static_cast<size_t>(s)];
    const char* bytes = wl.files->slot_bytes(s);
    // In file form the slot text is decoded; a failed mapping and text that is no slot value both
    // give -1.
    return bytes ? waitlist_decode_slot(bytes) : -1;
}
