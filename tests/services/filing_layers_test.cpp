// The includes of the filing's units, read from the sources: the journal
// (services/filing_record.h and the sources of its parts) sits below the
// filing, the lock, the frames and the log, and stands in no include cycle. A unit is a header and its
// source together (services/filing = filing.h + filing.cpp), so that a
// source that includes a header of a unit above it closes a cycle as its
// header would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using unit_graph = std::map<std::string, std::set<std::string>>;

// The journal's units: the record's header and format, the parts they
// share, the journal's steps, the recovery and the keeper in memory.
// They are one unit here: what they include of one another is no cycle.
const char* const JOURNAL[] = {
    "services/filing_record",  "services/filing_record_parts", "services/filing_journal",
    "services/filing_recovery", "services/filing_keeper",
};

const std::string JOURNAL_UNIT = "the journal";

std::string unit_of(const std::string& name)
{
    for (const char* part : JOURNAL)
        if (name == part)
            return JOURNAL_UNIT;
    return name;
}

// Every unit of src/ and the units its header and source include.
unit_graph read_units()
{
    const fs::path src = fs::path(KAV_SOURCE_DIR) / "src";
    const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)\.h")re");
    unit_graph graph;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
        const fs::path& p = e.path();
        if (p.extension() != ".h" && p.extension() != ".cpp")
            continue;
        const std::string unit = unit_of(fs::relative(p, src).replace_extension("").generic_string());
        std::set<std::string>& includes = graph[unit];
        std::ifstream in(p);
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, include_line) && unit_of(m[1]) != unit)
                includes.insert(unit_of(m[1]));
    }
    return graph;
}

// The units that `from` reaches through its includes, itself included
// only when it stands in a cycle.
std::set<std::string> reached(const unit_graph& graph, const std::string& from)
{
    std::set<std::string> seen;
    std::vector<std::string> todo{from};
    while (!todo.empty()) {
        const std::string unit = todo.back();
        todo.pop_back();
        const auto it = graph.find(unit);
        if (it == graph.end())
            continue;
        for (const std::string& next : it->second)
            if (seen.insert(next).second)
                todo.push_back(next);
    }
    return seen;
}

// The units above the journal: the filing and its state, the lock, the
// frames and the log.
const char* const ABOVE_THE_JOURNAL[] = {
    "services/filing", "services/filing_state", "services/directory_lock", "services/makeit",
    "services/input",  "services/premises",     "services/console",        "services/child_results",
    "dialogs/frame",   "dialogs/dev_frame",
};

TEST(FilingLayers, TheJournalReachesNothingAboveItAndNoCycle)
{
    const unit_graph graph = read_units();
    // A reader that found nothing would let every check below pass.
    ASSERT_TRUE(graph.count(JOURNAL_UNIT));
    ASSERT_TRUE(graph.at("services/filing").count(JOURNAL_UNIT));
    ASSERT_TRUE(reached(graph, "services/directory_lock").count("base/files"));
    const std::set<std::string> from_journal = reached(graph, JOURNAL_UNIT);
    EXPECT_FALSE(from_journal.count(JOURNAL_UNIT)) << "the journal stands in a cycle";
    for (const char* unit : ABOVE_THE_JOURNAL) {
        EXPECT_FALSE(from_journal.count(unit)) << "the journal reaches " << unit;
    }
}

}  // namespace
