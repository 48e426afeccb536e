// JavaHost: loads the JDK's virtual machine into this process through the JNI invocation
// interface and calls the web site's entry point. Main thread only: the thread that creates
// the virtual machine stays attached to it.
#pragma once

#include <jni.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hosting {

// The class path entries, relative to the install folder, in order; the site's jar first.
const std::vector<std::string>& classPathEntries();

// "-Djava.class.path=" with the entries that exist under `install`, joined by ':'. Each entry
// that does not exist is named in `skipped`.
std::string classPathOption(const std::filesystem::path& install, std::vector<std::string>& skipped);

// libjvm.so under $JAVA_HOME, or under the JDK's standard location.
std::filesystem::path jvmLibrary();

class JavaHost {
public:
    static constexpr const char* kEntryClass = "com/quorventis/wps/ServiceWrapper";

    JavaHost() = default;
    JavaHost(const JavaHost&) = delete;
    JavaHost& operator=(const JavaHost&) = delete;

    // Each step returns false on failure with error() (an errno, a JNI result or 1 for a Java
    // exception, which is printed) and failedStep() naming what failed.
    bool load(const std::filesystem::path& library);
    bool create(const std::vector<std::string>& options);
    // Calls the static main(String[]) of the entry class with an empty array.
    bool callEntry(const char* className);
    // Ends the process through the virtual machine (its shutdown hooks run); returns only
    // when that is impossible.
    void exit(int code);

    int error() const { return error_; }
    const std::string& failedStep() const { return step_; }

private:
    bool fail(int error, std::string step);
    bool javaFailed(std::string step);

    void* library_ = nullptr;
    JavaVM* vm_ = nullptr;
    JNIEnv* env_ = nullptr;
    int error_ = 0;
    std::string step_;
};

}  // namespace hosting
