// A new label appended to an EVENTLIST.TXT that the user edited by hand: the
// file's own records and the new one must all reload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "des/core_hooks.h"
#include "des/event_labels.h"
#include "test_support.h"

namespace {

struct append_case {
    const char* name;
    std::string list;  // EVENTLIST.TXT as left by an editor
    std::vector<std::string> reloaded;
};

TEST(EventlistAppend, NewLabelKeepsTheLinesOfAnEditedList)
{
    std::vector<append_case> cases = {
        {"last line without a line feed", "        GO: 12001", {"GO", "NEW"}},
        {"a lone comment-like byte", "#", {"NEW"}},
        {"last line ended by a carriage return only", "        GO: 12001\r", {"GO", "NEW"}},
        {"complete lines", "        GO: 12001\n", {"GO", "NEW"}},
        {"empty file", "", {"NEW"}},
    };
    for (const append_case& c : cases) {
        scratch_dir dir;
        set_core_directory_prefix(dir.path + "/");
        write_text_file(dir.file("EVENTLIST.TXT"), c.list);
        eventlist_load();
        uint16_t index = 0;
        uint16_t number = eventlist_lookup_or_add("NEW", index);
        ASSERT_NE(number, EVENT_LOOKUP_FAILED) << c.name;
        eventlist_load();
        std::vector<std::string> names;
        for (const event_label& rec : event_label_table)
            names.push_back(rec.name);
        EXPECT_EQ(names, c.reloaded) << c.name;
        ASSERT_FALSE(event_label_table.empty()) << c.name;
        EXPECT_EQ(event_label_table.back().number, number) << c.name;
    }
    event_label_table.clear();
    set_core_directory_prefix("");
}

}  // namespace
