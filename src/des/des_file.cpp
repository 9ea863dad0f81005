// Reader and writer of binary DES/DAT files (layout in des/des_file.h), and
// what the reader does with a file's labels: merge, control-status question,
// relabelling and the rewrite of the file read.
#include "des/des_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "base/files.h"
#include "base/oom.h"
#include "base/replace_file.h"
#include "des/binary_io.h"
#include "des/core_hooks.h"
#include "des/project.h"
#include "des/relabel.h"

static const char DES_FILE_HEADER[] = "KAV DES file. Version 1.0";
static constexpr unsigned char END_OF_HEADER = 0x1A;
static constexpr size_t TRANSITION_RECORD_BYTES = 16;
static constexpr size_t INDEXED_READ_BUFFER_SIZE = size_t(1) << 20;

static int64_t state_limit_override = 0;

int64_t des_file_state_limit()
{
    if (state_limit_override > 0)
        return state_limit_override;
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    int64_t bytes = (pages > 0 && page_size > 0)
                        ? static_cast<int64_t>(pages) * static_cast<int64_t>(page_size)
                        : (int64_t{1} << 34);
    return bytes / 2 / static_cast<int64_t>(sizeof(des_state));
}

void set_des_file_state_limit(int64_t limit)
{
    state_limit_override = limit > 0 ? limit : 0;
}

std::string des_file_path(const std::string& name, int64_t init)
{
    return core_directory_prefix() + name + (init == -1 ? ".DAT" : ".DES");
}

std::vector<event_label> select_labelled_events(const event_set& events)
{
    std::vector<event_label> chosen;
    for (const event_label& rec : event_label_table)
        if (find_event(events, rec.number))
            chosen.push_back(rec);
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const event_label& a, const event_label& b) { return a.number < b.number; });
    return chosen;
}

// ---------------------------------------------------------------------------
// Reading

size_t des_file_record_width(int version)
{
    return version == 1 ? 4 : TRANSITION_RECORD_BYTES;
}

des_transition decode_record(const unsigned char* p, int version)
{
    if (version == 1) {
        const uint32_t w = get_u32(p);
        return {static_cast<int64_t>(w & 0x3FFFFF), static_cast<uint16_t>(w >> 22)};
    }
    return {get_i64(p), get_u16(p + 8)};
}

namespace {

// The check of decode_transition_records alone: every target a state.
bool transition_records_valid(const unsigned char* records, uint16_t k, int version, int64_t count)
{
    const size_t width = des_file_record_width(version);
    for (size_t j = 0; j < k; ++j) {
        const int64_t target = decode_record(records + j * width, version).target;
        if (target < 0 || target >= count)
            return false;
    }
    return true;
}

}  // namespace

bool decode_transition_records(const unsigned char* records, uint16_t k, int version, int64_t count,
                               std::vector<des_transition>& list)
{
    const size_t width = des_file_record_width(version);
    list.resize(k);
    for (size_t j = 0; j < k; ++j) {
        list[j] = decode_record(records + j * width, version);
        if (list[j].target < 0 || list[j].target >= count)
            return false;
    }
    // Lists are usually stored in order already.
    auto less = [](const des_transition& a, const des_transition& b) { return transition_less(a, b); };
    if (!std::is_sorted(list.begin(), list.end(), less))
        std::sort(list.begin(), list.end(), less);
    list.erase(std::unique(list.begin(), list.end(),
                           [](const des_transition& a, const des_transition& b) { return transition_equal(a, b); }),
               list.end());
    return true;
}

// The mappings open now, for inside_mapped_des_file: a slot is free while its
// begin is 0, claimed while it is 1 (its end being set), and in use beyond.
namespace {

constexpr size_t MAPPED_RANGE_SLOTS = 64;
struct mapped_range {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free);
mapped_range mapped_ranges[MAPPED_RANGE_SLOTS];

void note_mapping(const unsigned char* data, size_t size)
{
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    for (mapped_range& r : mapped_ranges) {
        uintptr_t expected = 0;
        if (r.begin.compare_exchange_strong(expected, 1)) {
            r.end.store(begin + size);
            r.begin.store(begin);
            return;
        }
    }
}

void forget_mapping(const unsigned char* data)
{
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    for (mapped_range& r : mapped_ranges) {
        uintptr_t expected = begin;
        if (r.begin.compare_exchange_strong(expected, 0))
            return;
    }
}

}  // namespace

bool inside_mapped_des_file(const void* address)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    for (const mapped_range& r : mapped_ranges) {
        const uintptr_t begin = r.begin.load();
        if (begin > 1 && a >= begin && a < r.end.load())
            return true;
    }
    return false;
}

des_row_index::mapping::~mapping()
{
    if (data) {
        forget_mapping(data);
        munmap(const_cast<unsigned char*>(data), size);
    }
}

des_row_index::mapping& des_row_index::mapping::operator=(mapping&& other) noexcept
{
    std::swap(data, other.data);
    std::swap(size, other.size);
    return *this;
}

bool des_row_index::row(int64_t s, std::vector<des_transition>& list) const
{
    list.clear();
    const uint64_t at = rows[static_cast<size_t>(s)];
    if (at == 0)
        return true;
    // The file is checked already; these checks only keep a file changed
    // since from being read out of bounds.
    if (at + 2 > file.size)
        return false;
    const uint16_t k = get_u16(file.data + at);
    if (k == 0 || at + 2 + k * des_file_record_width(version) > file.size)
        return false;
    return decode_transition_records(file.data + at + 2, k, version, count, list);
}

bool des_row_index::expand(des& d) const
{
    des built(static_cast<size_t>(count));
    for (size_t s = 0; s < built.size(); ++s) {
        if (marked_states[s])
            built[s].flags |= STATE_MARKED;
        if (!row(static_cast<int64_t>(s), built[s].transitions))
            return false;
    }
    for (const auto& [s, output] : outputs)
        built[static_cast<size_t>(s)].vocal_output = output;
    if (!built.empty())
        built[0].flags |= STATE_REACHED;
    d = std::move(built);
    return true;
}

des_header_status read_des_file_header(des_file_cursor& r, int64_t& init)
{
    int c;
    do {
        c = std::getc(r.f);
    } while (c != EOF && c != END_OF_HEADER);
    char mark[7];
    if (c == EOF || !get_bytes(r.f, mark, sizeof mark))
        return des_header_status::bad_mark;
    if (std::memcmp(mark, DES_FILE_MARK_V1, 7) == 0)
        r.version = 1;
    else if (std::memcmp(mark, DES_FILE_MARK_V2, 7) == 0)
        r.version = 2;
    else
        return des_header_status::bad_mark;

    uint32_t tag;
    int32_t block_type, block_length;
    if (!get_u32(r.f, tag) || tag != DES_FILE_TAG)
        return des_header_status::bad_tag;
    if (!get_i32(r.f, block_type) || block_type != 0)
        return des_header_status::bad_block_type;
    if (!get_i32(r.f, block_length))
        return des_header_status::malformed;

    int64_t count;
    if (r.version == 1) {
        uint32_t c32;
        int32_t i32;
        if (!get_u32(r.f, c32) || !get_i32(r.f, i32))
            return des_header_status::malformed;
        count = c32;
        init = i32;
    } else if (!get_i64(r.f, count) || !get_i64(r.f, init)) {
        return des_header_status::malformed;
    }
    if (count < 0 || count > des_file_state_limit())
        return des_header_status::malformed;
    r.count = count;
    return des_header_status::ok;
}

namespace {

// The states array grows only as records name states, so a file that claims
// a huge count but fails later never makes the reader allocate for it.
void touch_state(des& d, int64_t s)
{
    if (static_cast<uint64_t>(s) >= d.size())
        d.resize(static_cast<size_t>(s) + 1);
}

// Markers into `d`, or into `index` when given (so do the outputs).
bool read_marker_section(des_file_cursor& r, des& d, des_row_index* index)
{
    return read_state_records(r, [&](int64_t s) {
        if (index) {
            index->marked.push_back(s);
        } else {
            touch_state(d, s);
            d[static_cast<size_t>(s)].flags |= STATE_MARKED;
        }
        return true;
    });
}

// The transition lists into `d`. With `index`, each list is checked as the
// full read checks it, then left in the file: index->rows gets where it lies.
bool read_transition_lists(des_file_cursor& r, des& d, des_row_index* index)
{
    const uint64_t number_width = r.version == 1 ? 4 : 8;
    const uint64_t width = des_file_record_width(r.version);
    // Only the index needs the position: one ftell, then the fields' widths.
    const long start = index ? std::ftell(r.f) : 0;
    if (start < 0)
        return false;
    uint64_t position = static_cast<uint64_t>(start);  // of the next record's state number
    return read_transition_section(r, [&](int64_t s, uint16_t k, const unsigned char* records) {
        const uint64_t row = position + number_width;
        position = row + 2 + k * width;
        if (k == 0)
            return true;
        if (!index) {
            touch_state(d, s);
            return decode_transition_records(records, k, r.version, r.count, d[s].transitions);
        }
        if (!transition_records_valid(records, k, r.version, r.count))
            return false;
        if (row > UINT32_MAX)
            return false;  // the caller keeps to files the index can address
        while (index->rows.size() < static_cast<size_t>(s))
            index->rows.push_back(0);
        index->rows.push_back(static_cast<uint32_t>(row));
        index->records += k;
        return true;
    });
}

bool read_vocal_section(des_file_cursor& r, des& d, des_row_index* index)
{
    return read_state_records(r, [&](int64_t s) {
        int16_t output;
        if (!get_i16(r.f, output))
            return false;
        if (index) {
            index->outputs.push_back({s, vocal_word(output)});
        } else {
            touch_state(d, s);
            d[static_cast<size_t>(s)].vocal_output = vocal_word(output);
        }
        return true;
    });
}

// The labels, when the file has a label section.
bool read_labels(des_file_cursor& r, std::vector<event_label>& labels)
{
    return read_label_section(r, [&](uint16_t number, std::string_view name) {
        // Labels are numbered from LABEL_EVENT_BASE up: a record for a
        // numeric event would make the merge renumber that event, so such a
        // file is damaged and nothing of it is taken (or rewritten).
        event_label rec{std::string(name), number};
        if (number < LABEL_EVENT_BASE || !valid_label_name(rec.name))
            return false;
        labels.push_back(std::move(rec));
        return true;
    });
}

// Parse the whole file into `d`, `init` and `labels` (the lists into
// `index` instead when given). False on any fault.
bool parse_des_stream(FILE* f, des& d, int64_t& init, std::vector<event_label>& labels,
                      des_row_index* index)
{
    des_file_cursor r{f, 0, 0};
    int64_t file_init = 0;
    if (read_des_file_header(r, file_init) != des_header_status::ok)
        return false;
    const int64_t count = r.count;
    if (index) {
        index->count = count;
        index->version = r.version;
    }
    // Every state that a section names takes at least 4 bytes of the file, so
    // room for that many states is what the data can actually fill.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0) {
        const size_t room = static_cast<size_t>(std::min<int64_t>(count, st.st_size / 4 + 1));
        if (index)
            index->rows.reserve(room);
        else
            d.reserve(room);
    }

    // A file that ends after the vocal section, or whose next field is not
    // the label marker (the reduction writer's files), has no labels.
    if (!read_marker_section(r, d, index) || !read_transition_lists(r, d, index) ||
        !read_vocal_section(r, d, index) || !read_labels(r, labels))
        return false;

    if (index) {
        index->rows.resize(static_cast<size_t>(count), 0);
        index->marked_states.assign(static_cast<size_t>(count), false);
        for (const int64_t m : index->marked)
            index->marked_states[static_cast<size_t>(m)] = true;
        std::vector<int64_t>().swap(index->marked);
    } else {
        d.resize(static_cast<size_t>(count));
    }
    init = file_init;
    return true;
}

bool write_des_path(const std::string& path, const des& d, int64_t init);

// The answers that settle_des_labels had given, by file, until
// forget_settled_labels: a later read of such a file in the same procedure
// takes the answer again instead of asking twice.
struct settled_answer {
    std::string path;
    std::vector<std::string> names;
    label_answer answer = label_answer::keep_global;
};
std::vector<settled_answer> settled_answers;
settled_answer* settling = nullptr;  // the file settle_des_labels reads now

// Whether every name of `names` is one of `answered`.
bool all_answered(const std::vector<std::string>& names, const std::vector<std::string>& answered)
{
    for (const std::string& n : names)
        if (std::find(answered.begin(), answered.end(), n) == answered.end())
            return false;
    return true;
}

// Merge the file's labels and relabel `d` when the merge asks for it, the
// relabelled generator written back to `path` (with the file's `file_init`).
// The merge, the relabelling and the write back are one label step
// (des/event_labels.h), computed from the table as EVENTLIST.TXT holds it
// then; the control-status question for file labels whose parity differs
// from the table's is asked between two steps, never inside one, and the
// step after it merges again and uses the answer for the labels it covers
// (a conflict that arose meanwhile is asked about in turn). Unanswered, the
// file's numbers are kept (as for "n") and `label_question_unanswered` is
// set; a relabelled generator that cannot be written back sets
// `rewrite_failed`.
// What is written back is never the copy read before the question, while
// the directory was free: the step that writes reads the file again
// (`reread`, into `d`, `labels` and `file_init`; false: it cannot be read)
// and, when its labels differ from those merged, settles it again as it is
// now. An answer holds for the labels it was asked about, by name.
// `relabelled` tells whether `d` was relabelled.
des_read_status apply_file_labels(des& d, std::vector<event_label>& labels, int64_t& file_init,
                                  const std::string& path, bool& relabelled,
                                  des_read_outcome& outcome, const std::function<bool()>& reread)
{
    relabelled = false;
    std::vector<std::string> answered;
    bool accepted = true;
    for (;;) {
        des_read_status status = des_read_status::ok;
        std::vector<std::string> ask;
        const bool stepped = eventlist_step([&] {
            bool grown_any = false;
            for (bool read_again = false;;) {
                if (labels.empty())
                    return grown_any;
                std::vector<state_pair> pairs;
                event_set conflicts;
                bool grown = false;
                const int merged = merge_labels_in_table(labels, pairs, conflicts, &grown);
                grown_any = grown_any || grown;
                if (merged != 1)
                    return grown_any;  // the table could not take the labels: the read goes on unchanged
                std::vector<std::string> names;
                names.reserve(conflicts.size());
                for (uint16_t i : conflicts)
                    names.push_back(labels[i].name);
                if (!all_answered(names, answered)) {
                    ask = std::move(names);
                    return grown_any;
                }
                if (pairs.empty() || (!names.empty() && !accepted))
                    return grown_any;
                if (!read_again) {
                    read_again = true;
                    const std::vector<event_label> merged_labels = labels;
                    if (!reread()) {
                        status = des_read_status::unreadable;
                        return grown_any;
                    }
                    const auto same = [](const event_label& a, const event_label& b) {
                        return a.name == b.name && a.number == b.number;
                    };
                    if (!std::equal(labels.begin(), labels.end(), merged_labels.begin(),
                                    merged_labels.end(), same))
                        continue;  // another file now: its own labels are merged
                }
                des result;
                event_set fresh;
                switch (relabel_des_events(d, result, pairs, fresh)) {
                case relabel_status::ok:
                    break;
                case relabel_status::fresh_events_exhausted:
                    status = des_read_status::fresh_events_exhausted;
                    return grown_any;
                case relabel_status::corrupted_target:
                    status = des_read_status::unreadable;  // the reader has checked every target
                    return grown_any;
                }
                if (!fresh.empty())
                    project_stepwise_minimize(result, fresh);
                d = std::move(result);
                relabelled = true;
                // The relabelled generator goes back to the very file it came
                // from while the table it was computed from is still the
                // shared one. A read stands whatever this write gives; a
                // caller whose child reads the file next learns that it failed.
                if (!write_des_path(path, d, file_init))
                    outcome.rewrite_failed = true;
                return grown_any;
            }
        });
        if (!stepped)
            return des_read_status::cancelled;  // the user gave up waiting for the directory
        if (ask.empty())
            return status;
        label_answer answer = label_answer::unanswered;
        auto earlier = std::find_if(settled_answers.begin(), settled_answers.end(),
                                    [&](const settled_answer& a) {
                                        return a.path == path && all_answered(ask, a.names);
                                    });
        if (earlier != settled_answers.end()) {
            answer = earlier->answer;
        } else {
            answer = core_ask_label_status(ask);
            // Only an answer is kept for a later read: Esc, or nobody to
            // ask, asks again the next time.
            if (settling && (answer == label_answer::keep_global || answer == label_answer::keep_file)) {
                settling->names = ask;
                settling->answer = answer;
            }
        }
        switch (answer) {
        case label_answer::keep_global:
            accepted = true;
            break;
        case label_answer::keep_file:
            accepted = false;
            break;
        case label_answer::cancelled:
            return des_read_status::cancelled;
        case label_answer::unanswered:
            accepted = false;
            outcome.label_question_unanswered = true;
            break;
        }
        answered = std::move(ask);
    }
}

}  // namespace

namespace {

// The whole file, mapped read-only for the lists the index points into;
// only the pages of the lists read are ever resident.
bool map_file(FILE* f, des_row_index& index)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size <= 0)
        return false;
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fileno(f), 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    index.file.data = static_cast<const unsigned char*>(p);
    index.file.size = static_cast<size_t>(st.st_size);
    note_mapping(index.file.data, index.file.size);
    return true;
}

// read_des and read_des_rows: with `index` the generator stays in the file,
// mapped there, unless a relabelling needs it whole.
des_read_outcome read_des_impl(const std::string& name, des& d, int64_t& init, des_row_index* index)
{
    std::string path = des_file_path(name, init);
    des_read_outcome outcome;
    bool guarded = run_guarded([&] {
        des built;
        int64_t file_init = 0;
        std::vector<event_label> labels;
        des_row_index rows;
        // The file as it is now into built, file_init and labels (the lists
        // into rows instead with `indexed`).
        auto load = [&](bool indexed) {
            built = des();
            labels.clear();
            rows = des_row_index();
            // The stream's buffer, given to it (without one, the C library
            // ignores the size); an indexed read only checks the lists, at a
            // rate where a larger one pays. Declared first: it outlives the stream.
            std::vector<char> buffer(indexed ? INDEXED_READ_BUFFER_SIZE : DES_FILE_BUFFER_SIZE);
            unique_file f = open_file(path, "rb");
            if (!f)
                return false;
            std::setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
            if (!parse_des_stream(f.get(), built, file_init, labels, indexed ? &rows : nullptr))
                return false;
            return !indexed || map_file(f.get(), rows);
        };
        if (!load(index != nullptr))
            return;
        bool rewrite = false;
        if (!labels.empty()) {
            des_read_status applied = apply_file_labels(built, labels, file_init, path, rewrite,
                                                        outcome, [&] { return load(false); });
            if (applied != des_read_status::ok) {
                outcome.status = applied;
                return;
            }
        }
        if (!built.empty())
            built[0].flags |= STATE_REACHED;
        init = file_init;
        d = std::move(built);
        if (index)
            *index = std::move(rows);
        outcome.status = des_read_status::ok;
    });
    if (!guarded)
        outcome.status = des_read_status::unreadable;
    if (outcome.status != des_read_status::ok) {
        free_des(d);
        if (index)
            *index = des_row_index();
    }
    return outcome;
}

}  // namespace

des_read_outcome read_des(const std::string& name, des& d, int64_t& init)
{
    return read_des_impl(name, d, init, nullptr);
}

des_read_outcome read_des_rows(const std::string& name, des& d, int64_t& init, des_row_index& index)
{
    index = des_row_index();
    return read_des_impl(name, d, init, &index);
}

bool des_file_state_count(const std::string& name, int64_t& count)
{
    unique_file f = open_file(des_file_path(name, 0), "rb");
    des_file_cursor r{f.get(), 0, 0};
    int64_t file_init = 0;
    if (!f || read_des_file_header(r, file_init) != des_header_status::ok)
        return false;
    count = r.count;
    return true;
}

des_read_status settle_des_labels(const std::string& name)
{
    const std::string path = des_file_path(name, 0);
    bool conflicting = false;
    try {
        // The sections are passed over, record by record, to the labels:
        // nothing is kept per state, so a file too large for this process
        // costs it no memory (the child reads it).
        std::vector<char> buffer(DES_FILE_BUFFER_SIZE);
        unique_file f = open_file(path, "rb");
        if (!f)
            return des_read_status::ok;
        std::setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
        des_file_cursor r{f.get(), 0, 0};
        int64_t file_init = 0;
        std::vector<event_label> labels;
        const bool read = read_des_file_header(r, file_init) == des_header_status::ok &&
                          read_state_records(r, [](int64_t) { return true; }) &&
                          read_transition_section(r, [](int64_t, uint16_t, const unsigned char*) {
                              return true;
                          }) &&
                          read_state_records(r, [&](int64_t) {
                              int16_t output;
                              return get_i16(r.f, output);
                          }) &&
                          read_labels(r, labels);
        f.reset();
        if (!read || labels.empty())
            return des_read_status::ok;
        eventlist_reload_now();
        for (const event_label& fl : labels)
            for (const event_label& rec : event_label_table)
                if (rec.name == fl.name) {
                    if ((rec.number ^ fl.number) & 1)
                        conflicting = true;
                    break;
                }
    } catch (const std::bad_alloc&) {
        return des_read_status::ok;  // the child reads it, and says what fails
    }
    if (!conflicting)
        return des_read_status::ok;
    // The read asks the question, then relabels and writes the file back.
    settled_answer noted;
    noted.path = path;
    settling = &noted;
    des d;
    des_row_index index;
    int64_t init = 0;
    const des_read_outcome outcome = read_des_rows(name, d, init, index);
    const des_read_status status = outcome.status;
    settling = nullptr;
    // Out of memory here, the question may have been answered but the file
    // not relabelled: the child would then keep the file's numbers against
    // the answer, so the procedure ends before it runs (and says why).
    if (out_of_memory_flag)
        return des_read_status::cancelled;
    if (outcome.rewrite_failed)
        return des_read_status::rewrite_failed;
    if (!noted.names.empty())
        run_guarded([&] { settled_answers.push_back(std::move(noted)); });
    return status == des_read_status::cancelled ? status : des_read_status::ok;
}

void forget_settled_labels()
{
    settled_answers.clear();
}

int read_des_file(const std::string& name, des& d, int64_t& init)
{
    return read_des(name, d, init).status == des_read_status::ok ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

bool put_block(FILE* f, const byte_buffer& b)
{
    return std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

// Write the whole of `d` to `f`; the init field as given. False when it
// cannot be written (a list too long for its count field, a failed write).
bool write_des_stream(FILE* f, const des& d, int64_t init)
{
    event_set events;
    collect_event_set(d, events);
    std::vector<event_label> labels = select_labelled_events(events);

    // Bytes from the state-count field to the end of the label section.
    uint64_t length = 16;
    uint64_t marked = 0, vocal = 0;
    for (const des_state& s : d) {
        if (s.flags & STATE_MARKED)
            ++marked;
        if (!s.transitions.empty()) {
            if (s.transitions.size() > MAX_TRANSITIONS_PER_STATE)
                return false;  // the count field cannot hold the list
            length += 10 + TRANSITION_RECORD_BYTES * s.transitions.size();
        }
        if (vocal_of(s) != 0)
            ++vocal;
    }
    if (labels.size() > 65535)
        return false;
    length += 8 * marked + 8 + 8 + 10 * vocal + 8 + 8 + 2;
    for (const event_label& l : labels)
        length += 4 + l.name.size();

    std::setvbuf(f, nullptr, _IOFBF, DES_FILE_BUFFER_SIZE);
    byte_buffer b;
    put_des_file_header(b, DES_FILE_HEADER, length, static_cast<int64_t>(d.size()), init);
    for (size_t i = 0; i < d.size(); ++i)
        if (d[i].flags & STATE_MARKED)
            put_i64(b, static_cast<int64_t>(i));
    put_i64(b, -1);
    if (!put_block(f, b))
        return false;

    // One block write per transition list.
    for (size_t i = 0; i < d.size(); ++i) {
        const std::vector<des_transition>& list = d[i].transitions;
        if (list.empty())
            continue;
        b.clear();
        put_i64(b, static_cast<int64_t>(i));
        put_u16(b, static_cast<uint16_t>(list.size()));
        for (const des_transition& t : list) {
            put_i64(b, t.target);
            put_u16(b, t.event);
            b.append(6, '\0');
        }
        if (!put_block(f, b))
            return false;
    }
    b.clear();
    put_i64(b, -1);
    for (size_t i = 0; i < d.size(); ++i) {
        int v = vocal_of(d[i]);
        if (v != 0) {
            put_i64(b, static_cast<int64_t>(i));
            put_i16(b, static_cast<int16_t>(v));
        }
    }
    put_i64(b, -1);
    if (!put_block(f, b) || std::ferror(f))
        return false;

    b.clear();
    put_i64(b, -1);
    put_u16(b, static_cast<uint16_t>(labels.size()));
    for (const event_label& l : labels) {
        put_u16(b, l.number);
        put_u16(b, static_cast<uint16_t>(l.name.size()));
        b.append(l.name);
    }
    put_i32(b, -1);
    put_i32(b, 8);
    put_i64(b, 0);
    put_i64(b, 0);
    return put_block(f, b);
}

// Write `d` to `path` through a temporary file; the init field as given.
bool write_des_path(const std::string& path, const des& d, int64_t init)
{
    replacement_file out;
    if (!out.open(path)) {
        core_message(-1, "Could not create file: %s\n", path.c_str());
        return false;
    }
    return write_des_stream(out.stream, d, init) && out.commit();
}

}  // namespace

void put_des_file_header(byte_buffer& b, const char* header_text, uint64_t length, int64_t count,
                         int64_t init)
{
    b.append(header_text);
    put_u8(b, END_OF_HEADER);
    b.append(DES_FILE_MARK_V2, 7);
    put_u32(b, DES_FILE_TAG);
    put_i32(b, 0);
    put_u32(b, static_cast<uint32_t>(length));  // kept modulo 2^32; never read
    put_i64(b, count);
    put_i64(b, init);
}

bool add_des_file(replacement_group& group, const std::string& name, const des& d, int64_t init)
{
    const std::string path = des_file_path(name, init);
    FILE* f = group.add(path);
    bool ok = false;
    if (f && !run_guarded([&] { ok = write_des_stream(f, d, init); }))
        ok = false;
    if (!ok)
        group.fail(path);
    return ok;
}

void des_files_filed()
{
    eventlist_step([] { return true; });
}

int write_des_file(const std::string& name, const des& d, int64_t init)
{
    bool ok = false;
    if (!run_guarded([&] { ok = write_des_path(des_file_path(name, init), d, init); }))
        return 1;
    if (!ok)
        return 1;
    // Records that an append could not file go in now; a step, so that what
    // other instances filed since this one last read the list stays there.
    eventlist_step([] { return true; });
    return 0;
}
