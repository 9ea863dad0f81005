// Supcon through the real `kav -cmdline` where the product is sparse beside
// its operands, so that the child checks the operand files whole but reads
// their lists only as the product reaches them: the result file is the one
// the stored product gives, and an operand file that is cut short or corrupt
// fails the operation with the result code that the fully read operands of a
// small product give for the same fault, writing no result.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "des/des.h"
#include "des/des_file.h"
#include "des/supcon.h"
#include "child_fixture.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

// A cycle of n states alternating the controllable 1 and the uncontrollable
// 2, marked every 100 states; with `refuse_every`, event 2 is missing now
// and then, which the supervisor must shave away.
des cycle(int64_t n, int64_t refuse_every)
{
    des d(static_cast<size_t>(n));
    for (int64_t s = 0; s < n; ++s) {
        const uint16_t e = (s % 2) ? 2 : 1;
        if (refuse_every == 0 || e != 2 || s % refuse_every != refuse_every - 1)
            d[static_cast<size_t>(s)].transitions.push_back({(s + 1) % n, e});
        if (s % 100 == 0)
            d[static_cast<size_t>(s)].flags = STATE_MARKED;
    }
    return d;
}

class SupconOperands : public ::testing::Test {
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
    // Supcon(P, E) into R; the text of mola.rst.
    std::string run_supcon()
    {
        write_text_file(user.file("mola.prm"), "0\n1\n5\nP\nE\nR\n");
        process_result r = run_process({kav, "-cmdline"}, user.path);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        const std::string rst = read_text_file(user.file("mola.rst"));
        file_results_of_answer(rst);
        return rst;
    }
    bool exists(const std::string& file) { return std::filesystem::exists(user.file(file)); }
};

// 60,000 x 50,000 pairs: beyond the dense pair space, so the child reads its
// operands lazily; 3,000 x 2,000 pairs: read whole, as every other handler.
struct operand_sizes {
    const char* name;
    int64_t n1, n2;
    bool sparse;
};
const operand_sizes sizes[] = {{"sparse product", 60000, 50000, true}, {"dense product", 3000, 2000, false}};

TEST_F(SupconOperands, ResultIsTheStoredProductsSupervisor)
{
    for (const operand_sizes& z : sizes) {
        SCOPED_TRACE(z.name);
        EXPECT_EQ(supcon_reads_sparse(z.n1, z.n2), z.sparse);
        const des plant = cycle(z.n1, 0), legal = cycle(z.n2, 700);
        ASSERT_EQ(write_des_file("P", plant, 0), 0);
        ASSERT_EQ(write_des_file("E", legal, 0), 0);
        des want;
        supcon_des_explicit(plant, legal, want);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(write_des_file("WANT", want, 0), 0);
        EXPECT_EQ(run_supcon(), "0\n");
        EXPECT_EQ(read_text_file(user.file("R.DES")), read_text_file(user.file("WANT.DES")));
    }
}

TEST_F(SupconOperands, BrokenOperandFailsAsAFullyReadOneDoes)
{
    // Offsets into a file of write_des_file: the header ends at 61, the
    // marker section of a cycle holds n/100 states and its terminator.
    struct fault {
        const char* name;
        bool in_plant;
        std::function<void(std::string&, int64_t n)> apply;
    };
    auto transitions_at = [](int64_t n) { return static_cast<size_t>(61 + 8 * ((n + 99) / 100) + 8); };
    const fault faults[] = {
        {"plant cut inside its transition section", true,
         [&](std::string& b, int64_t n) { b.resize(transitions_at(n) + 26 * (n / 2) + 5); }},
        {"specification cut inside its transition section", false,
         [&](std::string& b, int64_t n) { b.resize(transitions_at(n) + 26 * (n / 3)); }},
        {"specification cut before its vocal terminator", false,
         [&](std::string& b, int64_t) {
             const size_t vocal_end = b.find(std::string(16, '\xff'));
             b.resize(vocal_end + 12);
         }},
        {"plant target out of range in its last list", true,
         [&](std::string& b, int64_t n) {
             const size_t last_target = transitions_at(n) + 26 * static_cast<size_t>(n - 1) + 10;
             for (int k = 0; k < 8; ++k)  // the target n, one past the last state
                 b[last_target + static_cast<size_t>(k)] = static_cast<char>((n >> (8 * k)) & 0xFF);
         }},
        {"specification state records out of order", false,
         [&](std::string& b, int64_t n) {
             // The second record names state 0 again.
             const size_t second = transitions_at(n) + 26;
             for (int k = 0; k < 8; ++k)
                 b[second + static_cast<size_t>(k)] = 0;
         }},
    };
    std::string codes[2];
    for (const fault& f : faults) {
        for (size_t i = 0; i < 2; ++i) {
            const operand_sizes& z = sizes[i];
            SCOPED_TRACE(std::string(f.name) + ", " + z.name);
            ASSERT_EQ(write_des_file("P", cycle(z.n1, 0), 0), 0);
            ASSERT_EQ(write_des_file("E", cycle(z.n2, 700), 0), 0);
            const std::string file = user.file(f.in_plant ? "P.DES" : "E.DES");
            std::string bytes = read_text_file(file);
            f.apply(bytes, f.in_plant ? z.n1 : z.n2);
            write_text_file(file, bytes);
            std::filesystem::remove(user.file("R.DES"));
            codes[i] = run_supcon();
            EXPECT_FALSE(exists("R.DES"));
            EXPECT_FALSE(exists("mola.prm"));
        }
        EXPECT_EQ(codes[0], codes[1]) << f.name;
        EXPECT_EQ(codes[0], std::to_string(RESULT_INPUT_UNREADABLE) + "\n") << f.name;
    }
}

}  // namespace
