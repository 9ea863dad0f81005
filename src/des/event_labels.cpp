// The event-label table, EVENTLIST.TXT and the merge of a file's labels.
// The control-status question after a merge is asked by the DES reader.
#include "des/event_labels.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/oom.h"
#include "base/replace_file.h"
#include "des/core_hooks.h"
#include "des/des.h"

std::vector<event_label> event_label_table;

// The table's count is a uint16 in the files that list labels.
static constexpr size_t MAX_TABLE_RECORDS = 65535;

std::string eventlist_path()
{
    return core_directory_prefix() + "EVENTLIST.TXT";
}

bool valid_label_name(const std::string& name)
{
    if (name.empty() || name.size() > static_cast<size_t>(MAX_LABEL_LENGTH) || name[0] == ' ')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

static std::string eventlist_line(uint16_t number, const std::string& name)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.10s: %d\n", name.c_str(), number);
    return buf;
}

// One line of EVENTLIST.TXT: the label is the text before the last ':' with
// its leading blanks removed, the number the decimal digits after it
// (blanks around them allowed). False for a line that gives no record.
static bool parse_eventlist_line(const std::string& line, event_label& rec)
{
    size_t colon = line.rfind(':');
    if (colon == std::string::npos)
        return false;
    size_t start = line.find_first_not_of(' ');
    if (start >= colon)
        return false;
    std::string name = line.substr(start, colon - start);
    if (!valid_label_name(name))
        return false;
    size_t p = colon + 1;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    long value = 0;
    size_t digits = 0;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) {
        value = value * 10 + (line[p] - '0');
        if (value >= LABEL_EVENT_LIMIT)
            return false;
        ++p;
        ++digits;
    }
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    if (digits == 0 || p != line.size())
        return false;
    rec.name = std::move(name);
    rec.number = static_cast<uint16_t>(value);
    return true;
}

// EVENTLIST.TXT as this process last read or wrote it, so that a reload
// happens only when another process has written it since.
namespace {
struct list_stamp {
    bool known = false;
    file_identity file;
};
list_stamp noted_stamp;

list_stamp current_stamp()
{
    return list_stamp{true, identify_file(eventlist_path())};
}

bool same_stamp(const list_stamp& a, const list_stamp& b)
{
    return a.known && b.known && same_identity(a.file, b.file);
}

void note_stamp()
{
    noted_stamp = current_stamp();
}
}  // namespace

void eventlist_load()
{
    event_label_table.clear();
    note_stamp();
    unique_file f = open_file(eventlist_path(), "rb");
    if (!f)
        return;
    try {
        std::string line;
        event_label rec;
        while (event_label_table.size() < MAX_TABLE_RECORDS && read_text_line(f.get(), line))
            if (parse_eventlist_line(line, rec))
                event_label_table.push_back(rec);
    } catch (const std::bad_alloc&) {
        // Loading stops with the records read so far.
        handle_out_of_memory();
    }
}

// The file's records replace the table; a record of the table that the
// file lacks stays behind them while its name and number are still free.
static void reload_list()
{
    std::vector<event_label> before;
    before.swap(event_label_table);
    eventlist_load();
    try {
        std::unordered_set<std::string> names;
        std::unordered_set<uint16_t> numbers;
        for (const event_label& rec : event_label_table) {
            names.insert(rec.name);
            numbers.insert(rec.number);
        }
        for (event_label& rec : before)
            if (event_label_table.size() < MAX_TABLE_RECORDS && !names.count(rec.name) &&
                !numbers.count(rec.number)) {
                names.insert(rec.name);
                numbers.insert(rec.number);
                event_label_table.push_back(std::move(rec));
            }
    } catch (const std::bad_alloc&) {
        handle_out_of_memory();
    }
}

// A new label's line could not be appended; a whole save makes up for it.
static bool labels_unsaved = false;

bool eventlist_labels_unsaved()
{
    return labels_unsaved;
}

void eventlist_reload()
{
    // Unchanged since this process read or wrote it: the table holds it all,
    // and maybe changes of its own not saved yet, which must stay.
    if (same_stamp(noted_stamp, current_stamp()))
        return;
    reload_list();
}

void eventlist_reload_now()
{
    // A file's stamp can come back after two quick rewrites (an inode freed
    // and given again, the same size within one clock tick), so a step
    // never trusts it.
    reload_list();
}

static eventlist_step_hooks step_hooks;
static int step_depth = 0;  // steps running in this process, one inside another

void set_eventlist_step_hooks(const eventlist_step_hooks& hooks)
{
    step_hooks = hooks;
}

bool eventlist_step(const std::function<bool()>& change)
{
    if (step_depth > 0) {
        // The outer step has the table as the file holds it, and maybe a
        // change of its own not saved yet: a reload here would drop it.
        if (change())
            eventlist_save();
        return true;
    }
    bool held_before = false;
    if (step_hooks.begin ? !step_hooks.begin(held_before) : !before_file_write(eventlist_path()))
        return false;
    // The step ends however `change` leaves it, an exception included: the
    // program's end gives the lock back.
    struct step_guard {
        bool held_before;
        explicit step_guard(bool before) : held_before(before) { ++step_depth; }
        ~step_guard()
        {
            --step_depth;
            if (step_hooks.end)
                step_hooks.end(held_before);
        }
        step_guard(const step_guard&) = delete;
        step_guard& operator=(const step_guard&) = delete;
    } guard(held_before);
    eventlist_reload_now();
    if (change())
        eventlist_save();
    return true;
}

bool eventlist_append(uint16_t number, const std::string& name)
{
    const std::string path = eventlist_path();
    std::string line = eventlist_line(number, name);
    // A list whose last line has no line feed (edited by hand) would take
    // the new line as the rest of its own, and both records would be lost.
    {
        unique_file f = open_file(path, "rb");
        if (f && std::fseek(f.get(), -1, SEEK_END) == 0 && std::fgetc(f.get()) != '\n')
            line.insert(line.begin(), '\n');
    }
    // A line that cannot be written whole is cut off again: no half record.
    const bool appended = append_whole(path, line);
    if (appended)
        note_stamp();
    return appended;
}

bool eventlist_save()
{
    // One list may serve several projects: the user's own link at its name
    // is followed, and the file it leads to rewritten beside it, so that
    // the link stays; another user's link is not written through.
    replacement_file out;
    out.through_own_link = true;
    if (!out.open(eventlist_path()))
        return false;
    for (const event_label& rec : event_label_table) {
        std::string line = eventlist_line(rec.number, rec.name);
        if (std::fwrite(line.data(), 1, line.size(), out.stream) != line.size())
            return false;  // the destructor removes the temporary file
    }
    if (!out.commit())
        return false;
    note_stamp();
    labels_unsaved = false;
    return true;
}

// The number that a new record at `index` gets, with the given parity bit;
// false when it would leave the label range.
static bool new_label_number(size_t index, unsigned parity, uint16_t& number)
{
    if (index >= MAX_TABLE_RECORDS)
        return false;
    uint64_t n = LABEL_EVENT_BASE + 2 * static_cast<uint64_t>(index) + (parity & 1);
    if (n >= LABEL_EVENT_LIMIT)
        return false;
    number = static_cast<uint16_t>(n);
    return true;
}

// The record of a label by exact name; false when the table has none.
static bool find_label(const std::string& text, uint16_t& index)
{
    for (size_t k = 0; k < event_label_table.size(); ++k)
        if (event_label_table[k].name == text) {
            index = static_cast<uint16_t>(k);
            return true;
        }
    return false;
}

uint16_t eventlist_lookup_or_add(const std::string& text, uint16_t& index, bool* appended)
{
    if (appended)
        *appended = false;
    if (text.size() <= 4) {
        bool digits = true;
        for (unsigned char c : text)
            if (!std::isdigit(c))
                digits = false;
        if (digits)
            return static_cast<uint16_t>(text.empty() ? 0 : std::atoi(text.c_str()));
    }
    if (find_label(text, index))
        return event_label_table[index].number;
    if (!valid_label_name(text))
        return EVENT_LOOKUP_FAILED;
    // A new number is given only in a step: another session may have added
    // this very label, or taken this index, meanwhile.
    uint16_t number = EVENT_LOOKUP_FAILED;
    bool added = false;
    const bool stepped = eventlist_step([&] {
        if (find_label(text, index)) {
            number = event_label_table[index].number;
            return false;
        }
        const size_t k = event_label_table.size();
        uint16_t given;
        if (!new_label_number(k, 1, given))
            return false;
        try {
            event_label_table.push_back(event_label{text, given});
        } catch (const std::bad_alloc&) {
            handle_out_of_memory();
            return false;
        }
        // One line appended, not the whole list saved: the list then
        // never loses what it had, even when this write fails.
        if (!eventlist_append(given, text))
            labels_unsaved = true;
        index = static_cast<uint16_t>(k);
        number = given;
        added = true;
        return false;
    });
    if (!stepped)
        return EVENT_LOOKUP_FAILED;
    if (appended)
        *appended = added;
    return number;
}

std::string event_text(uint16_t number)
{
    if (number >= LABEL_EVENT_BASE) {
        for (const event_label& rec : event_label_table)
            if (rec.number == number)
                return rec.name;
        return "";
    }
    if (number == EMPTY_EVENT)
        return "e";
    return std::to_string(number);
}

void print_event(FILE* stream, uint16_t number)
{
    std::string text = event_text(number);
    std::fputs(text.c_str(), stream);
}

int merge_labels_in_table(const std::vector<event_label>& file_labels,
                          std::vector<state_pair>& pairs, event_set& conflicts, bool* grown)
{
    if (grown)
        *grown = false;
    int result = 1;
    try {
        // First record of each name: the one a search of the table finds.
        std::unordered_map<std::string, size_t> by_name;
        by_name.reserve(event_label_table.size() + file_labels.size());
        for (size_t k = 0; k < event_label_table.size(); ++k)
            by_name.emplace(event_label_table[k].name, k);

        // Conflicts are judged against the table as it stood before the merge.
        for (size_t i = 0; i < file_labels.size(); ++i) {
            auto it = by_name.find(file_labels[i].name);
            if (it != by_name.end() &&
                ((event_label_table[it->second].number ^ file_labels[i].number) & 1))
                insert_event_sorted(conflicts, static_cast<uint16_t>(i));
        }

        for (const event_label& fl : file_labels) {
            auto it = by_name.find(fl.name);
            if (it == by_name.end()) {
                size_t k = event_label_table.size();
                uint16_t number;
                if (!new_label_number(k, fl.number & 1, number)) {
                    result = 255;
                    break;
                }
                event_label_table.push_back(event_label{fl.name, number});
                if (grown)
                    *grown = true;
                by_name.emplace(fl.name, k);
                insert_pair_sorted(pairs, fl.number, number);
            } else if (event_label_table[it->second].number != fl.number) {
                insert_pair_sorted(pairs, fl.number, event_label_table[it->second].number);
            }
        }
    } catch (const std::bad_alloc&) {
        handle_out_of_memory();
        result = 255;
    }
    return result;
}

int merge_file_labels(const std::vector<event_label>& file_labels,
                      std::vector<state_pair>& pairs, event_set& conflicts)
{
    int result = 0;
    eventlist_step([&] {
        pairs.clear();
        conflicts.clear();
        bool grown = false;
        result = merge_labels_in_table(file_labels, pairs, conflicts, &grown);
        return grown;
    });
    return result;
}
