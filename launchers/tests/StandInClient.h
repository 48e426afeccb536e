// StandInClient: a temporary install folder whose "Marivolte" is a small script that records
// its one argument and its working directory, then stays until the test releases it, so
// that a test can see right after a launcher call whether a client was started. The folder
// is recorded in a private current-user hive (XDG_CONFIG_HOME of this process). One thread.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace launchertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StandInClient {
public:
    struct Record {
        std::string argument, folder;
    };

    StandInClient() {
        char tmpl[] = "/tmp/launcher-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        config_ = root_ / "config";
        install_ = root_ / "install dir";
        fs::create_directories(install_);
        std::ofstream(install_ / "Marivolte")
            << "#!/bin/sh\n"
               "dir=$(pwd -P)\n"
               "printf '%s\\n%s\\n' \"$1\" \"$dir\" > \"$dir/.record.$$\" && mv \"$dir/.record.$$\" \"$dir/record.$$\"\n"
               "i=0\n"
               "while [ ! -e \"$dir/release\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
        fs::permissions(install_ / "Marivolte", fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    ~StandInClient() {
        releaseAll();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    StandInClient(const StandInClient&) = delete;
    StandInClient& operator=(const StandInClient&) = delete;

    const fs::path& installFolder() const { return install_; }
    fs::path classesRoot() const { return config_ / "Quorventis" / "Registry" / "HKEY_CLASSES_ROOT.ini"; }

    // Records the install folder as the installation would (or another value, or none).
    void setInstallValue(const std::string& text) const {
        fs::create_directories(config_ / "Quorventis" / "Registry");
        std::ofstream(config_ / "Quorventis" / "Registry" / "HKEY_CURRENT_USER.ini")
            << "[Software\\Quorventis Marivolte Meeting 2008]\n@=" << text << "\n";
    }
    void registerInstallFolder() const { setInstallValue(install_.string()); }
    void clearInstallValue() const { fs::remove(config_ / "Quorventis" / "Registry" / "HKEY_CURRENT_USER.ini"); }

    // Started clients that are still there: children of this process running the stand-in.
    // A launch is synchronous, and the stand-in waits for its release, so right after a
    // launcher call this counts exactly the clients it started.
    std::vector<pid_t> running() const {
        std::vector<pid_t> found;
        DIR* proc = opendir("/proc");
        if (!proc) return found;
        while (dirent* e = readdir(proc)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            const auto open = line.find('(');
            if (close == std::string::npos || open == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == getpid() && state != 'Z' && line.substr(open + 1, close - open - 1) == "Marivolte")
                found.push_back(pid);
        }
        closedir(proc);
        return found;
    }

    // Waits until n records are there (each written once, whole); returns what it found.
    std::vector<Record> waitRecords(std::size_t n, std::chrono::milliseconds timeout = 20s) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::vector<Record> records;
        do {
            records.clear();
            for (const auto& entry : fs::directory_iterator(install_)) {
                if (entry.path().filename().string().rfind("record.", 0) != 0) continue;
                std::ifstream in(entry.path());
                Record r;
                std::getline(in, r.argument);
                std::getline(in, r.folder);
                records.push_back(r);
            }
            if (records.size() >= n) break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return records;
    }

    // Lets every stand-in end and waits until they are gone (the launcher reaps them).
    void releaseAll() const {
        std::ofstream(install_ / "release") << "";
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!running().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        for (pid_t pid : running()) kill(pid, SIGKILL);
    }

private:
    fs::path root_, config_, install_;
};

}  // namespace launchertest
