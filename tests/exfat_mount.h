// An exFAT for the tests that file where hard links are refused and inode
// numbers do not last: made in an image file, attached to a loop device and
// mounted with exfat-fuse (root, /dev/fuse, exfatprogs and exfat-fuse), all
// of it undone when the object goes, also when the test failed. Header-only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

// A run of the tool `argv` (found on the PATH by env, no shell): whether it
// succeeded.
inline bool run_exfat_tool(const std::vector<std::string>& argv)
{
    std::vector<std::string> full = argv;
    full.insert(full.begin(), {"/usr/bin/env", "--"});
    return run_process(full, "/").exit_status == 0;
}

struct exfat_mount {
    scratch_dir home;
    std::string image = home.file("exfat.img"), mount_point = home.file("mnt"), device;
    bool mounted = false;
    std::string why_not;  // why none could be had

    exfat_mount()
    {
        if (geteuid() != 0) {
            why_not = "a loop device and a FUSE mount need root";
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not = "there is no /dev/fuse";
            return;
        }
        for (const char* tool : {"losetup", "mkfs.exfat", "mount.exfat-fuse", "truncate"})
            if (!program_on_path(tool)) {
                why_not = std::string(tool) + " is not installed (exfatprogs, exfat-fuse)";
                return;
            }
        if (!run_exfat_tool({"truncate", "-s", "64M", image}) || !run_exfat_tool({"mkfs.exfat", image})) {
            why_not = "mkfs.exfat failed";
            return;
        }
        const process_result r = run_process({"/usr/bin/env", "--", "losetup", "-f", "--show", image}, "/");
        device = r.out.substr(0, r.out.find_last_not_of("\n") + 1);
        if (r.exit_status != 0 || device.empty()) {
            why_not = "no loop device could be attached";
            device.clear();
            return;
        }
        mkdir(mount_point.c_str(), 0755);
        mounted = run_exfat_tool({"mount.exfat-fuse", device, mount_point});
        if (!mounted)
            why_not = "mount.exfat-fuse failed on " + device;
    }
    // Unmounted and mounted again: every file gets a new inode number.
    bool mount_again()
    {
        mounted = !run_exfat_tool({"umount", mount_point});
        if (!mounted)
            mounted = run_exfat_tool({"mount.exfat-fuse", device, mount_point});
        return mounted;
    }
    ~exfat_mount()
    {
        if (mounted)
            run_exfat_tool({"umount", mount_point});
        if (!device.empty())
            run_exfat_tool({"losetup", "-d", device});
    }
    exfat_mount(const exfat_mount&) = delete;
    exfat_mount& operator=(const exfat_mount&) = delete;
};
