// The includes of the filing's units, read from the sources. They stand in
// layers, each including only what is below it: base's files, the journal
// (services/filing_record.h and the sources of its parts), the lock
// (services/directory_lock), the filing (services/filing, its state and its
// premises), then the prompts, the log (services/makeit) and the frames
// (dialogs/frame, dialogs/dev_frame). A unit is a header and its source
// together (services/filing = filing.h + filing.cpp), so that a source that
// includes a header of a unit above it closes a cycle as its header would.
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

// The filing's units: its class, its state (a header of its sources alone)
// and its premises (a source of its methods).
const char* const FILING[] = {"services/filing", "services/filing_state", "services/premises"};

const std::string FILING_UNIT = "the filing";

std::string unit_of(const std::string& name)
{
    for (const char* part : JOURNAL)
        if (name == part)
            return JOURNAL_UNIT;
    for (const char* part : FILING)
        if (name == part)
            return FILING_UNIT;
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

// The layers from the bottom up: no unit of a layer reaches one of a layer
// above it, and none stands in a cycle.
const std::vector<std::vector<std::string>> LAYERS = {
    {"base/files"},
    {JOURNAL_UNIT},
    {"services/directory_lock"},
    {FILING_UNIT},
    {"services/prompts", "services/makeit"},
    {"dialogs/frame", "dialogs/dev_frame"},
};

TEST(FilingLayers, EachLayerReachesNothingAboveItAndNoCycle)
{
    const unit_graph graph = read_units();
    // A reader that found nothing would let every check below pass.
    ASSERT_TRUE(graph.count(JOURNAL_UNIT));
    ASSERT_TRUE(graph.count(FILING_UNIT));
    ASSERT_TRUE(graph.at(FILING_UNIT).count(JOURNAL_UNIT));
    ASSERT_TRUE(graph.at(FILING_UNIT).count("services/directory_lock"));
    ASSERT_TRUE(reached(graph, "services/directory_lock").count("base/files"));
    ASSERT_TRUE(reached(graph, "dialogs/frame").count(FILING_UNIT));
    for (size_t layer = 0; layer < LAYERS.size(); ++layer)
        for (const std::string& unit : LAYERS[layer]) {
            ASSERT_TRUE(graph.count(unit)) << unit;
            const std::set<std::string> from = reached(graph, unit);
            EXPECT_FALSE(from.count(unit)) << unit << " stands in a cycle";
            for (size_t above = layer + 1; above < LAYERS.size(); ++above)
                for (const std::string& higher : LAYERS[above]) {
                    EXPECT_FALSE(from.count(higher)) << unit << " reaches " << higher;
                }
        }
}

// The filing's state is its own: no source but the filing's includes it.
TEST(FilingLayers, OnlyTheFilingsSourcesIncludeItsState)
{
    const fs::path src = fs::path(KAV_SOURCE_DIR) / "src";
    const std::regex state_include(R"re(^\s*#\s*include\s*"services/filing_state\.h")re");
    std::set<std::string> includers;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line))
            if (std::regex_search(line, state_include))
                includers.insert(fs::relative(e.path(), src).generic_string());
    }
    EXPECT_EQ(includers, (std::set<std::string>{"services/filing.cpp", "services/premises.cpp"}));
}

// No unit of the services stands in an include cycle with another.
TEST(FilingLayers, NoUnitOfTheServicesStandsInACycle)
{
    const unit_graph graph = read_units();
    size_t services = 0;
    for (const auto& [unit, includes] : graph) {
        if (unit.rfind("services/", 0) != 0 && unit != FILING_UNIT && unit != JOURNAL_UNIT)
            continue;
        ++services;
        EXPECT_FALSE(reached(graph, unit).count(unit)) << unit << " stands in a cycle";
    }
    EXPECT_GT(services, 20u);  // the reader found them
}

}  // namespace
