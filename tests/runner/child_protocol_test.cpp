// The child's side of the procedure protocol, driven through the real
// `kav -cmdline` in a private program directory: the dispatcher's outcomes,
// the handler contract (mola.prm deleted, missing and unreadable arguments,
// inputs, outputs) and the Trim and Supcon handlers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "des/des.h"
#include "des/des_file.h"
#include "child_fixture.h"
#include "runner/dispatch.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

// A generator from a list of (source, event, target) and the marked states.
des make_des(int64_t states, std::vector<std::array<int64_t, 3>> transitions,
             std::vector<int64_t> marked)
{
    des d(static_cast<size_t>(states));
    for (auto& t : transitions)
        add_transition_grow(d, t[0], static_cast<uint16_t>(t[1]), t[2]);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

struct des_shape {
    std::vector<uint8_t> marked;  // per state
    std::vector<std::vector<std::pair<uint16_t, int64_t>>> lists;
    bool operator==(const des_shape&) const = default;
};

des_shape shape_of(const des& d)
{
    des_shape s;
    for (const des_state& st : d) {
        s.marked.push_back(st.flags & STATE_MARKED);
        s.lists.emplace_back();
        for (const des_transition& t : st.transitions)
            s.lists.back().emplace_back(t.event, t.target);
    }
    return s;
}

class ChildProtocol : public ::testing::Test {
public:
    scratch_dir program;
    scratch_dir user;
    std::string kav;
    void SetUp() override
    {
        kav = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
    }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    bool exists(const std::string& file) { return std::filesystem::exists(user.file(file)); }
    // Run the child with `prm` as mola.prm (nullptr: none); the text of mola.rst.
    std::string run(const char* prm, int* status = nullptr)
    {
        if (prm)
            write_text_file(user.file("mola.prm"), prm);
        process_result r = run_process({kav, "-cmdline"}, user.path);
        if (status)
            *status = r.exit_status;
        else
            EXPECT_EQ(r.exit_status, 0) << r.out;
        const std::string rst = read_text_file(user.file("mola.rst"));
        file_results_of_answer(rst);
        return rst;
    }
    bool load(const std::string& name, des& d)
    {
        int64_t init = 0;
        d.clear();
        return read_des_file(name, d, init);
    }
};

struct protocol_case {
    const char* name;
    std::function<void(ChildProtocol&)> files;  // inputs in the user directory
    std::optional<std::string> prm;            // none: no mola.prm
    const char* rst;
    bool prm_remains;
    std::vector<std::string> present;  // files expected afterwards
    std::vector<std::string> absent;
};

class Outcomes : public ChildProtocol, public ::testing::WithParamInterface<protocol_case> {};

TEST_P(Outcomes, ResultAndFiles)
{
    const protocol_case& c = GetParam();
    if (c.files)
        c.files(*this);
    EXPECT_EQ(run(c.prm ? c.prm->c_str() : nullptr), c.rst);
    EXPECT_EQ(exists("mola.prm"), c.prm_remains);
    for (const std::string& f : c.present)
        EXPECT_TRUE(exists(f)) << f;
    for (const std::string& f : c.absent)
        EXPECT_FALSE(exists(f)) << f;
}

void plant_p(ChildProtocol& t)
{
    t.put("P", make_des(2, {{0, 1, 1}}, {1}));
}

// A header naming `code`, then the two name lines of a Trim of P into Q.
std::string prm_with_code(int code)
{
    return "0\n1\n" + std::to_string(code) + "\nP\nQ\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Outcomes,
    ::testing::Values(
        protocol_case{"no_prm", nullptr, std::nullopt, "1\n", false, {}, {}},
        // The first code past the table names no procedure, whichever
        // codes the table holds.
        protocol_case{"first_free_code_runs_nothing", plant_p, prm_with_code(PROC_CODE_COUNT),
                      "0\n", true, {}, {"Q.DES"}},
        protocol_case{"code_minus_1_runs_nothing", plant_p, prm_with_code(-1), "0\n", true, {},
                      {"Q.DES"}},
        protocol_case{"trim_one_name", plant_p, "0\n1\n2\nP\n", "2\n", false, {}, {}},
        protocol_case{"trim_no_names", plant_p, "0\n1\n2\n", "2\n", false, {}, {}},
        protocol_case{"header_cut_short", plant_p, "0\n1\n", "2\n", false, {}, {}},
        protocol_case{"header_not_numbers", plant_p, "0\n1\nx\nP\nQ\n", "2\n", false, {},
                      {"Q.DES"}},
        protocol_case{"trim", plant_p, "0\n1\n2\nP\nQ\n", "0\n", false, {"Q.DES"}, {}},
        protocol_case{"trim_crlf_names", plant_p, "0\r\n1\r\n2\r\nP\r\nQ\r\n", "0\n", false,
                      {"Q.DES"}, {}},
        protocol_case{"trim_last_line_unterminated", plant_p, "0\n1\n2\nP\nQ", "0\n", false,
                      {"Q.DES"}, {".DES"}},
        protocol_case{"trim_missing_input", nullptr, "0\n1\n2\nP\nQ\n", "7\n", false, {},
                      {"Q.DES"}},
        protocol_case{"supcon_missing_des2", plant_p, "0\n1\n5\nP\nE\nR\n", "7\n", false, {},
                      {"R.DES"}},
        protocol_case{"supcon_two_names", plant_p, "0\n1\n5\nP\nE\n", "2\n", false, {},
                      {"R.DES"}}),
    [](const ::testing::TestParamInfo<protocol_case>& info) { return info.param.name; });

// Every code below PROC_CODE_COUNT reaches a handler in the real child: with
// nothing behind the header, the handler reads mola.prm, deletes it and
// answers something else than the plain 0 of a code without a handler,
// which leaves the file (first_free_code_runs_nothing).
TEST_F(ChildProtocol, EveryCodeBelowTheCountRunsAHandler)
{
    plant_p(*this);
    for (int code = 0; code < PROC_CODE_COUNT; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        EXPECT_TRUE(procedure_code_handled(code));
        const std::string header = "0\n1\n" + std::to_string(code) + "\n";
        const std::string rst = run(header.c_str());
        EXPECT_FALSE(exists("mola.prm"));
        EXPECT_NE(rst, "0\n");
        std::filesystem::remove(user.file("mola.prm"));
    }
    EXPECT_FALSE(procedure_code_handled(PROC_CODE_COUNT));
    EXPECT_FALSE(procedure_code_handled(-1));
}

TEST_F(ChildProtocol, TrimKeepsTheTrimPartInOrder)
{
    // 0 -1-> 2 -3-> 4 (marked); 1 unreachable; 3 reachable but blocking.
    put("P", make_des(5, {{0, 1, 2}, {2, 3, 4}, {2, 5, 3}, {1, 7, 4}}, {4}));
    EXPECT_EQ(run("0\n1\n2\nP\nQ\n"), "0\n");
    des q;
    ASSERT_TRUE(load("Q", q));
    EXPECT_EQ(shape_of(q), shape_of(make_des(3, {{0, 1, 1}, {1, 3, 2}}, {2})));
}

TEST_F(ChildProtocol, SupconOfAnEmptyPlantIsEmpty)
{
    put("P", des{});
    put("E", make_des(1, {{0, 1, 0}}, {0}));
    EXPECT_EQ(run("0\n1\n5\nP\nE\nR\n"), "0\n");
    des r = make_des(1, {}, {});
    ASSERT_TRUE(load("R", r));
    EXPECT_TRUE(r.empty());
}

// Plant: 0 -1-> 1, 0 -7-> 0, 1 -3-> 0, 1 -2-> 2, 2 -5-> 0, state 0 marked.
// The specification forbids the uncontrollable 2 after 1, so state (1,1) of
// the meet must go, and with it the controllable 1 that leads there; what
// remains is state 0 with its selfloop on 7.
TEST_F(ChildProtocol, SupconWorkedByHand)
{
    put("P", make_des(3, {{0, 1, 1}, {0, 7, 0}, {1, 3, 0}, {1, 2, 2}, {2, 5, 0}}, {0}));
    put("E", make_des(2, {{0, 1, 1}, {0, 7, 0}, {1, 3, 0}}, {0}));
    EXPECT_EQ(run("0\n1\n5\nP\nE\nR\n"), "0\n");
    EXPECT_FALSE(exists("mola.prm"));
    des r;
    ASSERT_TRUE(load("R", r));
    EXPECT_EQ(shape_of(r), shape_of(make_des(1, {{0, 7, 0}}, {0})));
}

// A specification that allows everything the plant does but marks more: the
// supervisor is the plant's own trim part, with two states kept.
TEST_F(ChildProtocol, SupconKeepsWhatIsControllable)
{
    put("P", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    put("E", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0, 1}));
    EXPECT_EQ(run("0\n1\n5\nP\nE\nR\n"), "0\n");
    des r;
    ASSERT_TRUE(load("R", r));
    EXPECT_EQ(shape_of(r), shape_of(make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
}

// An output that cannot be written must not read as success.
TEST_F(ChildProtocol, UnwritableOutputGivesItsOwnCode)
{
    put("P", make_des(2, {{0, 1, 1}}, {1}));
    put("E", make_des(2, {{0, 1, 1}}, {1}));
    std::filesystem::create_directory(user.file("Q.DES"));
    std::filesystem::create_directory(user.file("R.DES"));
    EXPECT_EQ(run("0\n1\n2\nP\nQ\n"), "8\n");
    EXPECT_EQ(run("0\n1\n5\nP\nE\nR\n"), "8\n");
    EXPECT_FALSE(exists("mola.prm"));
}

// The text reports run by hand write <name>.TXT under its own name: one
// named after the log or the label list (in either case) is refused as a bad
// argument, said on standard output, and nothing is written; any other name
// is written.
TEST_F(ChildProtocol, ATextReportByHandNeverWritesOverTheLogOrTheLabels)
{
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(user.path))
            found.insert(e.path().filename().string());
        return found;
    };
    put("P", make_des(2, {{0, 1, 1}}, {1}));
    put("C", make_des(2, {{0, 1, 1}}, {1}));
    const std::string log = "P = Trim(P)  (2,1)\n\n";
    const std::string labels = "        GO: 12001\n";
    struct report_case {
        const char* code;
        const char* input;
        const char* name;
    };
    const report_case cases[] = {
        {"33", "P", "MAKEIT"}, {"33", "P", "EVENTLIST"}, {"34", "C", "MAKEIT"},
        {"34", "C", "eventlist"}, {"33", "P", "$$$"}, {"33", "P", "mola"},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.name);
        write_text_file(user.file("MAKEIT.TXT"), log);
        write_text_file(user.file("EVENTLIST.TXT"), labels);
        const std::set<std::string> before = names();
        write_text_file(user.file("mola.prm"),
                        std::string("0\n1\n") + c.code + "\n" + c.input + "\n" + c.name + "\n");
        process_result r = run_process({kav, "-cmdline"}, user.path);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, std::string("Name ") + c.name +
                             " is reserved for work files; please choose another.\n");
        EXPECT_EQ(read_text_file(user.file("mola.rst")), "2\n");
        std::filesystem::remove(user.file("mola.rst"));
        EXPECT_FALSE(exists("mola.prm"));
        EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), log);
        EXPECT_EQ(read_text_file(user.file("EVENTLIST.TXT")), labels);
        EXPECT_EQ(names(), before);  // no report, under its name or a work name
    }
    EXPECT_EQ(run("0\n1\n33\nP\nR\n"), "0\n");
    EXPECT_NE(read_text_file(user.file("R.TXT")), "");
}

// The child reads the same mola.ini as the parent: the user directory is
// the one named there, not the current directory.
TEST_F(ChildProtocol, UserDirectoryComesFromMolaIni)
{
    scratch_dir elsewhere;
    plant_p(*this);
    write_text_file(user.file("mola.prm"), "0\n1\n2\nP\nQ\n");
    process_result r = run_process({kav, "-cmdline"}, elsewhere.path);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_text_file(user.file("mola.rst")), "0\n");
    // Run by hand, with no program of ours to file it: under its own name.
    EXPECT_TRUE(exists("Q.DES"));
    EXPECT_FALSE(exists(std::string(CHILD_RESULT_PREFIX) + "Q.DES"));
    EXPECT_EQ(read_text_file(program.file("mola.ini")), user.path + "\nCLOCK 0\n");
}

// Names in mola.prm that would lead out of the user directory. The test's
// root holds the program folder, the user directory two levels down (so
// "../../X" still lands inside the root), a valid DES beside the user
// directory for the input cases, a folder A inside it and a folder abs: a
// child that took such a name would leave a trace somewhere in the tree.
class NamesOutside : public ::testing::Test {
public:
    scratch_dir root;
    std::string kav, user;
    void SetUp() override
    {
        std::filesystem::create_directories(root.file("program"));
        std::filesystem::create_directories(root.file("a/user/A"));
        std::filesystem::create_directories(root.file("abs"));
        user = root.file("a/user");
        kav = install_kav_binary(root.file("program"));
        write_text_file(root.file("program/mola.ini"), user + "\nCLOCK 0\n");
        user_directory = user;
        user_directory_prefix = user + "/";
        des p = make_des(2, {{0, 1, 1}}, {1});
        ASSERT_EQ(write_des_file("P", p, 0), 0);
        user_directory_prefix = root.file("a/");
        ASSERT_EQ(write_des_file("OUT", p, 0), 0);
        user_directory_prefix = user + "/";
    }
    // Every path under the root with the size and a hash of each file (the
    // program itself is megabytes: a failure must print a short tree).
    std::map<std::string, std::string> tree()
    {
        std::map<std::string, std::string> t;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root.path)) {
            std::string path = e.path().string();
            if (e.is_directory()) {
                t[path] = "<dir>";
                continue;
            }
            std::string content = read_text_file(path);
            t[path] = std::to_string(content.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>{}(content));
        }
        return t;
    }
};

struct outside_case {
    const char* name;
    std::string prm;  // "%R" stands for the test's root
};

class NamesOutsideCases : public NamesOutside,
                          public ::testing::WithParamInterface<outside_case> {};

TEST_P(NamesOutsideCases, AreMissingArgumentsAndLeaveNoTrace)
{
    std::string prm = GetParam().prm;
    for (size_t at; (at = prm.find("%R")) != std::string::npos;)
        prm.replace(at, 2, root.path);
    const auto before = tree();
    write_text_file(user + "/mola.prm", prm);
    process_result r = run_process({kav, "-cmdline"}, root.path);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read_text_file(user + "/mola.rst"), "2\n");
    std::filesystem::remove(user + "/mola.rst");
    EXPECT_EQ(tree(), before);  // mola.prm gone, nothing written or moved
}

const std::string NUL(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, NamesOutsideCases,
    ::testing::Values(
        outside_case{"trim_result_parent", "0\n1\n2\nP\n../X\n"},
        outside_case{"trim_result_two_parents", "0\n1\n2\nP\n../../X\n"},
        outside_case{"trim_result_absolute", "0\n1\n2\nP\n%R/abs/X\n"},
        outside_case{"trim_result_subfolder", "0\n1\n2\nP\nA/B\n"},
        outside_case{"trim_result_nul_inside", "0\n1\n2\nP\nX" + NUL + "Y\n"},
        outside_case{"trim_result_empty", "0\n1\n2\nP\n\n"},
        outside_case{"trim_input_parent", "0\n1\n2\n../OUT\nR\n"},
        outside_case{"trim_input_absolute", "0\n1\n2\n%R/a/OUT\nR\n"},
        outside_case{"sync_result_parent", "0\n1\n3\n../X\n2\nP\nP\n"},
        outside_case{"sync_second_input_parent", "0\n1\n3\nR\n2\nP\n../OUT\n"},
        outside_case{"meet_result_absolute", "0\n1\n4\n%R/abs/X\n2\nP\nP\n"},
        outside_case{"supcon_result_subfolder", "0\n1\n5\nP\nP\nA/B\n"},
        outside_case{"supcon_spec_empty", "0\n1\n5\nP\n\nR\n"},
        // Allevents reads DES1 only in modes 1 and 2: there it is required;
        // with a typed list (mode 3) it may be empty but never a way out.
        outside_case{"allevents_des_mode_empty_des1", "0\n1\n19\n\nR\n1\n"},
        outside_case{"allevents_list_des1_parent", "0\n1\n19\n../OUT\nR\n3\n1\n-1\n"},
        outside_case{"allevents_result_parent", "0\n1\n19\n\n../X\n3\n1\n-1\n"}),
    [](const ::testing::TestParamInfo<outside_case>& info) { return info.param.name; });

// Blanks and dots are part of a name, not a way out.
TEST_F(NamesOutside, NamesWithBlanksStayLegal)
{
    std::filesystem::copy_file(user + "/P.DES", user + "/MY PLANT.DES");
    write_text_file(user + "/mola.prm", "0\n1\n2\nMY PLANT\nMY RESULT\n");
    process_result r = run_process({kav, "-cmdline"}, root.path);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read_text_file(user + "/mola.rst"), "0\n");
    EXPECT_TRUE(std::filesystem::exists(user + "/MY RESULT.DES"));
}

// A NUL in mola.ini's directory line ends the line: the directory named
// before it is the user directory, whole and untouched, and the child's
// answer lands in it (an empty directory is what a cut-short path would
// have destroyed).
TEST(SettingsNul, DirectoryBeforeANulIsTheUserDirectory)
{
    scratch_dir program, user;
    std::string kav = install_kav_binary(program.path);
    write_text_file(program.file("mola.ini"), user.path + NUL + "junk\nCLOCK 1\n");
    process_result r = run_process({kav, "-cmdline"}, program.path);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(user.path));
    EXPECT_EQ(read_text_file(user.file("mola.rst")), "1\n");  // no mola.prm there
    EXPECT_EQ(read_text_file(program.file("mola.ini")), user.path + "\nCLOCK 1\n");
}

}  // namespace
