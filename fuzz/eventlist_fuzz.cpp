// libFuzzer target for EVENTLIST.TXT. Each input is stored as the list of a
// private user directory and loaded; every record loaded must be a label the
// table can hold, and the lookup must find each loaded name as its first
// record. A label taken from the input's first bytes is then looked up or
// added; an added one is appended to the file as the user left it, which
// must reload as the grown table. Last the table is saved, reloaded (it must
// come back as itself) and saved again (the same bytes).
#include <cstdint>
#include <string>
#include <vector>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/event_labels.h"
#include "fuzz_support.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dir = fuzz::make_work_dir("eventlist_fuzz");
    set_core_directory_prefix(dir + "/");
    return 0;
}

static bool same_table(const std::vector<event_label>& a, const std::vector<event_label>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].number != b[i].number)
            return false;
    return true;
}

static bool numeric_text(const std::string& text)
{
    if (text.size() > 4)
        return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = eventlist_path();
    fuzz::write_file(path, data, size);
    eventlist_load();
    const std::vector<event_label> loaded = event_label_table;
    for (const event_label& rec : loaded) {
        if (!valid_label_name(rec.name))
            fuzz::fail("a loaded label is no valid name");
        if (rec.number >= LABEL_EVENT_LIMIT)
            fuzz::fail("a loaded label reaches the pad events");
    }

    for (size_t k = 0; k < loaded.size(); ++k) {
        const std::string& name = loaded[k].name;
        if (numeric_text(name))
            continue;  // such a text is the event number it spells
        size_t first = 0;
        while (loaded[first].name != name)
            ++first;
        uint16_t index = 0xFFFF;
        if (eventlist_lookup_or_add(name, index) != loaded[first].number || index != first)
            fuzz::fail("a loaded label is not found as its first record");
    }
    if (!same_table(loaded, event_label_table))
        fuzz::fail("looking up known labels changed the table");

    // A label named by the input's first bytes: found or added, and what the
    // table then holds is what the file reloads.
    std::string text(reinterpret_cast<const char*>(data), size < 9 ? size : 9);
    uint16_t index = 0xFFFF;
    uint16_t number = eventlist_lookup_or_add(text, index);
    if (number != EVENT_LOOKUP_FAILED && !numeric_text(text)) {
        if (index >= event_label_table.size() || event_label_table[index].name != text ||
            event_label_table[index].number != number)
            fuzz::fail("the lookup's index does not name its record");
        const std::vector<event_label> grown = event_label_table;
        eventlist_load();
        if (!same_table(grown, event_label_table))
            fuzz::fail("an appended label does not reload with the table");
    }

    // The table, saved whole, reloads as itself and saves to the same bytes.
    const std::vector<event_label> table = event_label_table;
    if (!eventlist_save())
        fuzz::fail("eventlist_save fails");
    const std::string saved = fuzz::read_file(path);
    eventlist_load();
    if (!same_table(table, event_label_table))
        fuzz::fail("a saved list reloads as another table");
    if (!eventlist_save() || fuzz::read_file(path) != saved)
        fuzz::fail("saving a reloaded list changes its bytes");
    return 0;
}
