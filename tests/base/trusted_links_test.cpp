// Writes in place that follow only trusted links (base/files.h): an append
// (append_whole) and a whole rewrite that follows the user's own link
// (replacement_file::through_own_link) reach the file that this user's or
// root's links lead to, and nothing through another user's link, wherever
// it stands on the way. Another user's link is made by root (lchown).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "test_support.h"

namespace {

constexpr uid_t OTHER = 65534;  // nobody

std::vector<std::string> hidden_in(const std::string& dir)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] == '.' && std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

bool is_link(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void make_link(const std::string& target, const std::string& path, bool others)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    if (others) {
        ASSERT_EQ(lchown(path.c_str(), OTHER, OTHER), 0) << path;
    }
}

// A user directory `user` beside a folder `away` that holds the file
// `away/list` ("kept\n"); LIST in `user` is laid out by each case.
struct layout_case {
    const char* name;
    std::function<void(const std::string& user, const std::string& away)> lay;
    const char* reached;        // the file under `away` that the write reaches; nullptr: refused
    bool refused_at_name = false;  // the refused link is LIST itself
};

const std::vector<layout_case>& layout_cases()
{
    static const std::vector<layout_case> cases = {
        {"the user's own link, relative",
         [](const std::string&, const std::string&) {}, "list"},
        {"the user's own link to a name that is not there yet",
         [](const std::string& user, const std::string&) {
             ASSERT_EQ(unlink((user + "/LIST").c_str()), 0);
             make_link("../away/new", user + "/LIST", false);
         },
         "new"},
        {"the user's own link to the user's own link",
         [](const std::string& user, const std::string& away) {
             make_link("list", away + "/hop", false);
             ASSERT_EQ(unlink((user + "/LIST").c_str()), 0);
             make_link(away + "/hop", user + "/LIST", false);
         },
         "list"},
        {"another user's link",
         [](const std::string& user, const std::string&) {
             ASSERT_EQ(lchown((user + "/LIST").c_str(), OTHER, OTHER), 0);
         },
         nullptr, true},
        {"the user's own link to another user's link",
         [](const std::string& user, const std::string& away) {
             make_link("list", away + "/hop", true);
             ASSERT_EQ(unlink((user + "/LIST").c_str()), 0);
             make_link("../away/hop", user + "/LIST", false);
         },
         nullptr, false},
        // A folder on the way that is another user's link: the kernel
        // follows it for the name behind it.
        {"the user's own link through another user's link to a folder",
         [](const std::string& user, const std::string&) {
             make_link("../away", user + "/sub", true);
             ASSERT_EQ(unlink((user + "/LIST").c_str()), 0);
             make_link("sub/list", user + "/LIST", false);
         },
         nullptr, false},
        {"the user's own link through the user's own folder link to another user's folder link",
         [](const std::string& user, const std::string& away) {
             make_link(".", away + "/here", true);
             make_link("../away/here", user + "/sub", false);
             ASSERT_EQ(unlink((user + "/LIST").c_str()), 0);
             make_link("sub/list", user + "/LIST", false);
         },
         nullptr, false},
        {"another user's link to a name that is not there yet",
         [](const std::string& user, const std::string&) {
             ASSERT_EQ(unlink((user + "/LIST").c_str()), 0);
             make_link("../away/new", user + "/LIST", true);
         },
         nullptr, true},
    };
    return cases;
}

class TrustedLinks : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string user = dir.file("user"), away = dir.file("away");

    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "another user's link is made by root alone";
        }
    }
    // The layout of `c`, on LIST -> ../away/list to begin with.
    void lay(const layout_case& c)
    {
        ASSERT_EQ(mkdir(user.c_str(), 0777), 0);
        ASSERT_EQ(mkdir(away.c_str(), 0755), 0);
        write_text_file(away + "/list", "kept\n");
        make_link("../away/list", user + "/LIST", false);
        c.lay(user, away);
    }
    // Everything under `away` as it was, but `changed` (nullptr: none).
    void expect_away(const char* changed, const std::string& text)
    {
        EXPECT_EQ(read_text_file(away + "/list"), changed && std::string(changed) == "list" ? text : "kept\n");
        if (!changed || std::string(changed) != "new") {
            EXPECT_NE(access((away + "/new").c_str(), F_OK), 0) << "a file was made through the link";
        } else {
            EXPECT_EQ(read_text_file(away + "/new"), text);
        }
    }
};

TEST_F(TrustedLinks, AnAppendReachesOnlyWhatTrustedLinksLeadTo)
{
    for (const layout_case& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(lay(c));
        link_walk walk;
        const bool walked = walk_trusted_links(user + "/LIST", walk);
        EXPECT_EQ(walked, c.reached != nullptr);
        EXPECT_TRUE(walk.through_link);
        EXPECT_EQ(walk.refused, c.reached == nullptr);
        if (!c.reached) {
            EXPECT_EQ(walk.refused_at_name, c.refused_at_name);
            EXPECT_EQ(walk.refused_owner, OTHER);
        }
        errno = 0;
        const bool appended = append_whole(user + "/LIST", "added\n");
        EXPECT_EQ(appended, c.reached != nullptr);
        if (!appended) {
            EXPECT_EQ(errno, EACCES);
        }
        const std::string reached_text = c.reached && std::string(c.reached) == "list" ? "kept\nadded\n" : "added\n";
        expect_away(c.reached, reached_text);
        EXPECT_TRUE(is_link(user + "/LIST"));
        std::filesystem::remove_all(user);
        std::filesystem::remove_all(away);
    }
}

TEST_F(TrustedLinks, ARewriteThroughTheUsersOwnLinkReplacesTheFileItLeadsToAndKeepsTheLink)
{
    for (const layout_case& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(lay(c));
        const std::string link_before = std::filesystem::read_symlink(user + "/LIST").string();
        replacement_file out;
        out.through_own_link = true;
        const bool opened = out.open(user + "/LIST");
        EXPECT_EQ(opened, c.reached != nullptr);
        if (opened) {
            std::fputs("rewritten\n", out.stream);
            EXPECT_TRUE(out.commit());
        } else {
            EXPECT_EQ(errno, EACCES);
        }
        expect_away(c.reached, "rewritten\n");
        EXPECT_TRUE(is_link(user + "/LIST"));
        EXPECT_EQ(std::filesystem::read_symlink(user + "/LIST").string(), link_before);
        // The temporary was made beside the file the link leads to, and went.
        EXPECT_EQ(hidden_in(user), std::vector<std::string>{});
        EXPECT_EQ(hidden_in(away), std::vector<std::string>{});
        std::filesystem::remove_all(user);
        std::filesystem::remove_all(away);
    }
}

}  // namespace
