// The child's side of the procedure protocol, driven through the real
// `kav -cmdline` in a private program directory: the dispatcher's outcomes,
// the handler contract (mola.prm deleted, missing and unreadable arguments,
// inputs, outputs) and the Trim and Supcon handlers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "des/des.h"
#include "des/des_file.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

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
        return read_text_file(user.file("mola.rst"));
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
    const char* prm;                           // nullptr: no mola.prm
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
    EXPECT_EQ(run(c.prm), c.rst);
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

INSTANTIATE_TEST_SUITE_P(
    Cases, Outcomes,
    ::testing::Values(
        protocol_case{"no_prm", nullptr, nullptr, "1\n", false, {}, {}},
        protocol_case{"code_36_runs_nothing", plant_p, "0\n1\n36\nP\nQ\n", "0\n", true, {},
                      {"Q.DES"}},
        protocol_case{"code_minus_1_runs_nothing", plant_p, "0\n1\n-1\nP\nQ\n", "0\n", true,
                      {}, {"Q.DES"}},
        protocol_case{"code_without_handler_answers_nothing", plant_p,
                      "0\n1\n22\nP\nQ\nR\n", "", false, {}, {"R.DES", "mola.rst"}},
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
    EXPECT_TRUE(exists("Q.DES"));
    EXPECT_EQ(read_text_file(program.file("mola.ini")), user.path + "\nCLOCK 0\n");
}

}  // namespace
