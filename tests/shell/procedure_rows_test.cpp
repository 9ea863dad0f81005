// What a new procedure must add by hand beside its code, checked: every
// choice of the procedures menu has its entry in the manual, and every
// writer of mola.prm declared with its code has its row in the writers'
// layout table and is run by a test of the child's handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shell/menus.h"
#include "test_support.h"

namespace {

std::string source(const std::string& path)
{
    return read_text_file(std::string(KAV_SOURCE_DIR) + "/" + path);
}

// A row's keys as the manual writes them: one apart, Enter by its name.
std::string manual_keys(const std::string& keys)
{
    std::string out;
    for (char c : keys) {
        if (!out.empty())
            out += ' ';
        out += c == '\r' ? std::string("Enter") : std::string(1, c);
    }
    return out;
}

// The keys that head the entries of the manual's procedures menu: each
// `.B "..."` line there names one or more choices ("S N  Supnorm, S S
// Supscop"), the keys before two blanks.
std::set<std::string> manual_entries()
{
    const std::string man = source("docs/KAV_Info.man");
    const size_t from = man.find(".SH THE PROCEDURES MENU");
    const size_t to = man.find("\n.SH ", from + 1);
    const std::string section = man.substr(from, to == std::string::npos ? std::string::npos : to - from);
    std::set<std::string> keys;
    const std::regex head("\n\\.B \"([^\"]*)\"");
    for (std::sregex_iterator it(section.begin(), section.end(), head), end; it != end; ++it) {
        const std::string line = (*it)[1];
        size_t start = 0;
        while (start <= line.size()) {
            size_t comma = line.find(", ", start);
            const std::string piece =
                line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            keys.insert(piece.substr(0, piece.find("  ")));
            if (comma == std::string::npos)
                break;
            start = comma + 2;
        }
    }
    return keys;
}

TEST(ProcedureRows, EveryChoiceOfTheProceduresMenuHasItsManualEntry)
{
    const std::set<std::string> entries = manual_entries();
    ASSERT_GT(entries.size(), 20u);
    for (const menu_row& row : menu_rows()) {
        if (std::string(row.menu) != "procedures" || !row.target)
            continue;
        EXPECT_TRUE(entries.count(manual_keys(row.keys)))
            << "keys " << manual_keys(row.keys)
            << ": no entry in THE PROCEDURES MENU of docs/KAV_Info.man";
    }
}

TEST(ProcedureRows, EveryWriterHasItsLayoutRowAndAHandlerTest)
{
    // The writers declared with their code as the trailing comment.
    const std::string header = source("src/services/child_protocol.h");
    const std::regex declared("prm_write_(\\w+)\\([^;]*\\);[ \\t]*//[ \\t]*(\\d+)");
    const std::string layout = source("tests/services/prm_writers_test.cpp");
    std::string handler_tests;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(KAV_SOURCE_DIR) + "/tests/runner"))
        if (entry.path().string().ends_with("_test.cpp"))
            handler_tests += read_text_file(entry.path().string());
    int writers = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), declared), end; it != end; ++it) {
        ++writers;
        const std::string call = "prm_write_" + (*it)[1].str() + "(";
        const std::string code = (*it)[2];
        SCOPED_TRACE(call + " code " + code);
        EXPECT_NE(layout.find(call), std::string::npos)
            << "no row of the Layout table in tests/services/prm_writers_test.cpp";
        EXPECT_NE(layout.find("\"0\\n1\\n" + code + "\\n"), std::string::npos)
            << "no layout of mola.prm with its code";
        EXPECT_NE(handler_tests.find(call), std::string::npos)
            << "no test under tests/runner runs its handler through the writer";
    }
    EXPECT_GT(writers, 20);
}

}  // namespace
