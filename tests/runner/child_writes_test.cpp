// A child of the program writes its results under their work names only,
// whatever its handler or core names: for every procedure code, run through
// the real `kav -cmdline` with this process as its parent, no file of the
// user directory but the work files (the result work names, mola.*, the
// reserved work names) changes while the child runs. The results' filing is
// refused here (the write hook turns down every result), so that whatever
// differs from the start afterwards was changed by the child itself. A child
// run by hand (no parent's variable) writes under the names it is given.
#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "des/supcon.h"
#include "services/child_protocol.h"
#include "services/child_results.h"
#include "services/directory_lock.h"
#include "services/input.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "child_fixture.h"
#include "e2e_support.h"
#include "test_support.h"

extern char** environ;

namespace {

using e2e::make_des;

// A work file of a procedure: never a file the user keeps.
bool work_name(const std::string& name)
{
    if (name.rfind("mola.", 0) == 0 || name.rfind(CHILD_RESULT_PREFIX, 0) == 0 ||
        is_replacement_temporary(name) || name == "TmpData")
        return true;
    const size_t dot = name.rfind('.');
    return !reserved_work_name(dot == std::string::npos ? name : name.substr(0, dot)).empty();
}

// Every file of the user directory but the work files: its bytes and its
// identity (a file rewritten with the same bytes is a change all the same).
struct kept_file {
    std::string bytes;
    file_identity id;
    bool operator==(const kept_file& o) const { return bytes == o.bytes && same_identity(id, o.id); }
};
std::map<std::string, kept_file> user_files(const std::string& dir)
{
    std::map<std::string, kept_file> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!work_name(name))
            files[name] = {read_text_file(e.path().string()), identify_file(e.path().string())};
    }
    return files;
}

// The results that the child left under their work names, as the filing
// finds them when it asks to put the first in place (and is refused).
std::vector<std::string> asked;
std::string user_prefix;
bool refuse_results(const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    if (path.rfind(user_prefix, 0) != 0 || work_name(name))
        return true;
    if (asked.empty())
        for (const auto& e : std::filesystem::directory_iterator(user_prefix)) {
            const std::string work = e.path().filename().string();
            if (work.rfind(CHILD_RESULT_PREFIX, 0) == 0)
                asked.push_back(work.substr(sizeof CHILD_RESULT_PREFIX - 1));
        }
    return false;
}

struct code_case {
    const char* name;
    int code;
    std::vector<std::string> body;         // mola.prm after the three header lines
    std::vector<std::string> results;      // the results the child makes
};

// Small inputs: two machines M1 (11, 12) and M2 (21, 22) with PLANT their
// shuffle, SPEC a one-slot buffer between them, SUPER the supervisor and
// CTRL its control data; A and B two small cycles. Every result is R (R2,
// R3 beside it for a second one), each there before with other content.
std::vector<code_case> code_cases()
{
    return {
        {"create", PROC_CREATE, {"R", "2", "0", "-1", "0 1 1"}, {"R.DES"}},
        {"selfloop", PROC_SELFLOOP, {"A", "R", "5"}, {"R.DES"}},
        {"trim", PROC_TRIM, {"A", "R"}, {"R.DES"}},
        {"sync", PROC_SYNC, {"R", "2", "A", "B"}, {"R.DES"}},
        {"meet", PROC_MEET, {"R", "2", "A", "B"}, {"R.DES"}},
        {"supcon", PROC_SUPCON, {"PLANT", "SPEC", "R"}, {"R.DES"}},
        {"mutex", PROC_MUTEX, {"A", "B", "R", "1 0"}, {"R.DES"}},
        {"condat", PROC_CONDAT, {"PLANT", "SUPER", "R"}, {"R.DAT"}},
        {"supreduce", PROC_SUPREDUCE, {"PLANT", "SUPER", "CTRL", "R", "1", "0"}, {"R.DES"}},
        {"minstate", PROC_MINSTATE, {"A", "R"}, {"R.DES"}},
        {"complement", PROC_COMPLEMENT, {"A", "R"}, {"R.DES"}},
        {"localize", PROC_LOCALIZE_OLD, {"PLANT", "SUPER", "2", "M1", "M2", "2", "R", "R2"},
         {"R.DES", "R2.DES"}},
        {"force", PROC_FORCE, {"A", "R", "9", "1", "-1", "2"}, {"R.DES"}},
        {"project", PROC_PROJECT, {"A", "R", "1"}, {"R.DES"}},
        {"relabel", PROC_RELABEL, {"A", "R", "1 7"}, {"R.DES"}},
        {"vocalize", PROC_VOCALIZE, {"A", "R", "0 1 1 10"}, {"R.DES"}},
        {"outconsis", PROC_OUTCONSIS, {"A", "R"}, {"R.DES"}},
        {"hiconsis", PROC_HICONSIS, {"A", "R", "1"}, {"R.DES"}},
        {"higen", PROC_HIGEN, {"A", "R"}, {"R.DES"}},
        {"allevents", PROC_ALLEVENTS, {"", "R", "3", "1", "2"}, {"R.DES"}},
        {"supnorm", PROC_SUPNORM, {"SPEC", "PLANT", "R", "12"}, {"R.DES"}},
        {"supscop", PROC_SUPSCOP, {"SPEC", "PLANT", "R", "12"}, {"R.DES"}},
        {"supconrobs", PROC_SUPCONROBS, {"PLANT", "SPEC", "R", "12"}, {"R.DES"}},
        {"supqc", PROC_SUPQC, {"1", "A", "R", "1"}, {"R.DES"}},
        {"isomorph", PROC_ISOMORPH, {"A", "B"}, {}},
        {"nonconflict", PROC_NONCONFLICT, {"A", "B"}, {}},
        {"observable", PROC_OBSERVABLE, {"1", "PLANT", "SPEC", "12"}, {}},
        {"natobs", PROC_NATOBS, {"A", "R", "R3", "1"}, {"R.DES", "R3.DES"}},
        {"suprobs", PROC_SUPROBS, {"PLANT", "SPEC", "R", "1", "12"}, {"R.DES"}},
        {"recode", PROC_RECODE, {"A", "R"}, {"R.DES"}},
        // Without dot on the PATH the child fails; the rule holds all the same.
        {"convert to GIF", PROC_CONVERT_GIF, {"A", "R"}, {"R.GIF"}},
        {"DES dump", PROC_DES_DUMP, {"A", "0"}, {}},
        {"uncertmod", PROC_UNCERTMOD, {"A", "R", "1"}, {"R.DES"}},
        {"DES text report", PROC_FILE_DES_TEXT, {"A", "R"}, {"R.TXT"}},
        {"DAT text report", PROC_FILE_DAT_TEXT, {"CTRL", "R"}, {"R.TXT"}},
        {"exlocalize", PROC_EXLOCALIZE, {"1", "2", "PLANT", "SUPER", "R", "11"}, {"R.DES"}},
    };
}

class ChildWrites : public child_test, public ::testing::WithParamInterface<code_case> {
protected:
    void SetUp() override
    {
        child_test::SetUp();
        des m1 = make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
        des m2 = make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
        des plant, super;
        std::vector<int64_t> codes;
        sync_product_hashed(m1, m2, plant, codes);
        des spec = make_des(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1}, {1, 21, 0}},
                        {0});
        supcon_des(plant, spec, super);
        put("M1", m1);
        put("M2", m2);
        put("PLANT", plant);
        put("SPEC", spec);
        put("SUPER", super);
        put("A", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
        put("B", make_des(2, {{0, 1, 1}, {1, 3, 0}}, {0}));
        // The control data of SUPER, filed as a parent files it.
        ASSERT_EQ(write_run(PROC_CONDAT, {"PLANT", "SUPER", "CTRL"}), RESULT_OK);
        for (const char* earlier : {"R.DES", "R2.DES", "R3.DES", "R.DAT", "R2.DAT", "R.TXT", "R.GIF"})
            write_text_file(user.file(earlier), std::string("earlier ") + earlier + "\n");
    }
    void TearDown() override { set_file_write_hook(nullptr); }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
};

TEST_P(ChildWrites, NoFileButWorkFilesChangesWhileTheChildRuns)
{
    const code_case& c = GetParam();
    const std::map<std::string, kept_file> before = user_files(user.path);
    asked.clear();
    user_prefix = user_directory_prefix;
    set_file_write_hook(refuse_results);
    write_run(c.code, c.body);
    set_file_write_hook(nullptr);
    const std::map<std::string, kept_file> after = user_files(user.path);
    for (const auto& [name, file] : after) {
        auto was = before.find(name);
        // The label list is the child's to write in place, as in any run
        // (each DES written saves it); with no new label it says the same.
        if (name == "EVENTLIST.TXT" && was != before.end()) {
            EXPECT_EQ(file.bytes, was->second.bytes);
        } else {
            EXPECT_TRUE(was != before.end() && was->second == file) << name << " changed";
        }
    }
    for (const auto& [name, file] : before) {
        EXPECT_TRUE(after.count(name)) << name << " is gone";
    }
    // The child did make its results, under their work names.
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> expected = c.results;
    if (c.code == PROC_CONVERT_GIF && !program_on_path("dot"))
        expected.clear();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
    // A refused filing deletes the work names.
    for (const auto& e : std::filesystem::directory_iterator(user.path)) {
        EXPECT_NE(e.path().filename().string().rfind(CHILD_RESULT_PREFIX, 0), 0u) << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCode, ChildWrites, ::testing::ValuesIn(code_cases()),
                         test_support::case_name());

// The label list is the one file of the user directory that a child writes
// in place: a label of an input that the list lacks is added to it as the
// input is read, while the result still goes to its work name.
TEST_F(ChildWrites, ANewLabelOfAnInputGoesIntoTheListInPlace)
{
    event_label_table = {{"GO", 12001}};
    put("L", make_des(2, {{0, 12001, 1}, {1, 1, 0}}, {0}));
    event_label_table.clear();
    write_text_file(user.file("EVENTLIST.TXT"), "");  // a list without GO
    const std::string earlier = read_text_file(user.file("R.DES"));
    const std::string input = read_text_file(user.file("L.DES"));
    asked.clear();
    user_prefix = user_directory_prefix;
    set_file_write_hook(refuse_results);
    write_run(PROC_TRIM, {"L", "R"});
    set_file_write_hook(nullptr);
    EXPECT_NE(read_text_file(user.file("EVENTLIST.TXT")).find("GO"), std::string::npos);
    EXPECT_EQ(read_text_file(user.file("R.DES")), earlier);
    EXPECT_EQ(read_text_file(user.file("L.DES")), input);
    // The input renumbered to the list's number of GO is written back under
    // its work name too, to be filed with the result.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"L.DES", "R.DES"}));
}

// Nor does a child of the program remove a file of the user's, whatever its
// core asks: the earlier file must stay until the parent's filing of the
// child's results commits. The test builds stop at such a removal;
// otherwise it is refused. The child's own work files go as they are.
TEST_F(ChildWrites, AChildRemovesNoFileOfTheUsers)
{
    const std::string parent = std::to_string(getpid());
    EXPECT_DEATH(
        {
            setenv(PARENT_PID_VARIABLE, parent.c_str(), 1);
            install_child_write_paths();
            delete_file(user.file("R.DES"));
        },
        "R.DES was removed by a child");
    EXPECT_EXIT(
        {
            unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
            setenv(PARENT_PID_VARIABLE, parent.c_str(), 1);
            install_child_write_paths();
            const std::string work = user.file(std::string(CHILD_RESULT_PREFIX) + "R.DES");
            write_text_file(work, "the child's R.DES");
            write_text_file(user.file("$$$.DES"), "a work DES");
            const bool refused = !delete_file(user.file("R.DES")) && errno == EPERM;
            const bool own_gone = delete_file(work) && delete_file(user.file("$$$.DES"));
            std::exit(refused && own_gone && read_text_file(user.file("R.DES")) == "earlier R.DES\n" &&
                              !file_exists(work) && !file_exists(user.file("$$$.DES"))
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// `kav -cmdline` started by hand, without the parent's variable: Force and
// Sup(s)qc, whose cores write the name they are given, write the result
// under its own name, as a run for an unattended computation wants.
TEST_F(ChildWrites, ARunByHandWritesUnderTheOwnNames)
{
    for (const code_case& c : {code_case{"force", PROC_FORCE, {"A", "R", "9", "1", "-1", "2"}, {}},
                               code_case{"supqc", PROC_SUPQC, {"1", "A", "R2", "1"}, {}}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(prm_write_file(c.code, c.body), RESULT_OK);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind(std::string(PARENT_PID_VARIABLE) + "=", 0) != 0)
                env.push_back(*e);
        env.push_back(user_directory_environment_entry());
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string arg0 = program_path, arg1 = "-cmdline";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program_path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string result = c.body[c.code == PROC_FORCE ? 1 : 2];
        des d;
        int64_t init = 0;
        EXPECT_EQ(read_des_file(result, d, init), 1);
        EXPECT_FALSE(exists(std::string(CHILD_RESULT_PREFIX) + result + ".DES"));
        delete_file(workfile_rst_path());
    }
}

}  // namespace
